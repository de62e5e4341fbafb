#include "tests/support/capture.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace Quendrix::test {

namespace {
std::string slurp(std::FILE* f) {
    std::string data;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    return data;
}
}  // namespace

Captured capture(const std::function<void()>& fn) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    int savedOut = dup(1), savedErr = dup(2);
    dup2(fileno(outFile), 1);
    dup2(fileno(errFile), 2);
    std::exception_ptr failure;
    try {
        fn();
    } catch (...) {
        failure = std::current_exception();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    Captured result{slurp(outFile), slurp(errFile)};
    std::fclose(outFile);
    std::fclose(errFile);
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace Quendrix::test
