// Runs the built quendra program and compares everything it prints and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Quendrix/version.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

const char* const kQuendra = QUENDRIX_BUILD_DIR "/Quendrix/bin/quendra";

using Result = Quendrix::test::ProcessResult;

// The names Env reads for its attributes: left out of the program's environment, so its
// defaults show.
const std::vector<std::string> kDropped = {
    "APP_NAME",  "VERSION",     "PROJECT_NAME", "ROOT_PATH",  "SOURCE_PATH", "HOME_PATH",       "CONFIG_PATH",
    "RUNTIME_PATH", "STORAGE_PATH", "CACHE_PATH", "LOG_PATH", "TMP_PATH", "QUENDRA_CLI_TEST"};

// Runs `argv` (argv[0] is the program's path) in `cwd` and collects both streams.
Result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
           const std::vector<std::string>& extraEnv = {}) {
    return Quendrix::test::runProcess(argv, extraEnv, kDropped, cwd);
}

Result quendra(const std::vector<std::string>& args, const std::filesystem::path& cwd,
               const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv{kQuendra};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd, extraEnv);
}

const std::string kVersion = "Quendra: v" QUENDRIX_VERSION "\n";

const std::string kMainHelp =
    "Usage: quendra [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  -V,--version                Display program version information and exit\n"
    "\n"
    "Subcommands:\n"
    "  envinfo                     查看环境信息\n"
    "  build                       构建发布包\n"
    "\n";

const std::string kEnvinfoHelp =
    "查看环境信息\n"
    "Usage: quendra envinfo [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "\n";

const std::string kBuildHelp =
    "构建发布包\n"
    "Usage: quendra build [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  -d,--dev                    开发模式\n"
    "\n";

std::string usageError(const std::string& message) {
    return message + "\nRun with --help for more information.\n";
}

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

std::string describe(const std::vector<std::string>& args) {
    std::string line = "quendra";
    for (const std::string& a : args) line += " " + a;
    return line;
}

TEST(Quendra, OptionsAndCommands) {
    const Case cases[] = {
        // The version line names the program Quendra, whatever it was started as, and
        // ends the program before any command.
        {{"-V"}, kVersion, "", 0},
        {{"--version"}, kVersion, "", 0},
        {{"-V", "envinfo"}, kVersion, "", 0},
        {{"--version", "build", "-d"}, kVersion, "", 0},
        // Help of the group and of each command; a command's help runs no action.
        {{"-h"}, kMainHelp, "", 0},
        {{"--help"}, kMainHelp, "", 0},
        {{"-h", "envinfo"}, kMainHelp, "", 0},
        {{"-h", "build", "-h"}, kMainHelp, "", 0},
        {{"envinfo", "-h"}, kEnvinfoHelp, "", 0},
        {{"envinfo", "--help"}, kEnvinfoHelp, "", 0},
        {{"build", "--help"}, kBuildHelp, "", 0},
        {{"build", "-d", "-h"}, kBuildHelp, "", 0},
        // The dev flag: off unless given, on however often and in whichever spelling.
        {{"build"}, "Dev is : False\n", "", 0},
        {{"build", "-d"}, "Dev is : True\n", "", 0},
        {{"build", "--dev"}, "Dev is : True\n", "", 0},
        {{"build", "-d", "--dev"}, "Dev is : True\n", "", 0},
        {{"build", "--dev", "--dev"}, "Dev is : True\n", "", 0},
        {{"build", "-dd"}, "Dev is : True\n", "", 0},
        // Usage errors: nothing on standard output, no action, status 2.
        {{}, "", usageError("A subcommand is required"), 2},
        {{"nosuch"}, "", usageError("The following argument was not expected: nosuch"), 2},
        {{"--nope"}, "", usageError("The following argument was not expected: --nope"), 2},
        {{"envinfo", "extra"}, "", usageError("The following argument was not expected: extra"), 2},
        {{"envinfo", "build"}, "", usageError("The following argument was not expected: build"), 2},
        {{"envinfo", "-V"}, "", usageError("The following argument was not expected: -V"), 2},
        {{"-d", "build"}, "", usageError("The following argument was not expected: -d"), 2},
        {{"build", "--dev=false"}, "", usageError("dev was given a disallowed flag override"), 2},
        {{"build", "-x"}, "", usageError("The following argument was not expected: -x"), 2},
    };
    Quendrix::test::TempDir dir;
    for (const Case& c : cases) {
        Result r = quendra(c.args, dir.path());
        EXPECT_EQ(r.out, c.out) << describe(c.args);
        EXPECT_EQ(r.err, c.err) << describe(c.args);
        EXPECT_EQ(r.status, c.status) << describe(c.args);
    }
}

// At start-up the tool points ROOT_PATH and SOURCE_PATH at the working directory, over
// what the process environment says; the other values keep coming from Env.
TEST(Quendra, EnvinfoReportsTheWorkingDirectory) {
    Quendrix::test::TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    Result r = quendra({"envinfo"}, dir.path(),
                       {"ROOT_PATH=/elsewhere", "SOURCE_PATH=/elsewhere/src", "APP_NAME=demo", "LOG_PATH=/var/log/demo"});
    EXPECT_EQ(r.out, "<< Quendra开发脚手架v" QUENDRIX_VERSION ">>\n"
                     "应用信息：\n"
                     "APP_NAME =  demo\n"
                     "APP_VERSION =  " QUENDRIX_VERSION "\n"
                     "PROJECT_NAME =  Quendrix\n"
                     "路径信息：\n"
                     "ROOT_PATH =  " + root + "\n"
                     "SOURCE_PATH =  " + root + "\n"
                     "HOME_PATH =  " + root + "\n"
                     "CONFIG_PATH =  " + root + "/config\n"
                     "RUNTIME_PATH =  " + root + "/runtime\n"
                     "STORAGE_PATH =  " + root + "/storage\n"
                     "CACHE_PATH =  " + root + "/runtime/cache\n"
                     "LOG_PATH =  /var/log/demo\n"
                     "TMP_PATH =  " + root + "/runtime/tmp\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the report creates no directory";
}

// A failure while the tool starts (here: the working directory is gone, so its path
// cannot be read) ends it with the trace on standard error and status 1.
TEST(Quendra, AFailureAtStartUpPrintsATrace) {
    Quendrix::test::TempDir dir;
    const std::filesystem::path gone = dir.path() / "gone";
    std::filesystem::create_directory(gone);
    Result r = run({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" build", kQuendra, gone.string()},
                   dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Traceback (most recent call last):\n"
                     "std::exception: filesystem error: cannot get current path: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

// Output that cannot be written is a failure: the trace on standard error, status 1.
TEST(Quendra, OutputThatCannotBeWrittenFails) {
    Quendrix::test::TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"envinfo"}, {"-V"}, {"-h"}, {"build", "-h"}, {"build"}}) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kQuendra};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = run(argv, dir.path());
        EXPECT_EQ(r.status, 1) << describe(args);
        EXPECT_TRUE(r.err.starts_with("Traceback (most recent call last):\n  File \"")) << describe(args) << r.err;
        EXPECT_TRUE(r.err.ends_with("FileSystemError: cannot write " +
                                    std::string(args[0] == "envinfo" ? "the report " : "") +
                                    "to standard output: No space left on device\n"))
            << describe(args) << r.err;
    }
}

}  // namespace
