// A plug-in for the loader's tests that lacks the init function.
extern "C" int quendrix_test_noinit() { return 1; }
