// Runs a program in a process of its own and collects what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Quendrix::test {

struct ProcessResult {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 + the signal that ended the program
};

// Runs `argv` (argv[0] is the program's path) with this process's environment, minus the
// names in `unset`, plus the entries of `extraEnv` ("NAME=value"), in `cwd` (empty: this
// process's working directory).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const std::vector<std::string>& unset = {}, const std::filesystem::path& cwd = {});

// A program that runs beside the test (a server of the test's own). Its standard input is
// a pipe that the object holds, so a program that ends with its input ends with the object
// (and with the test, however that ends); its standard output is a pipe the test reads.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    // Closes the program's input and waits for it to end; kills it after 10 s.
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The next line the program prints, without its newline. Raises std::runtime_error
    // when it ends, or prints no line within `timeoutMs`.
    std::string readLine(int timeoutMs = 10000);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace Quendrix::test
