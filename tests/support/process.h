// Runs a program in a process of its own and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace Quendrix::test {

struct ProcessResult {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 + the signal that ended the program
};

// Runs `argv` (argv[0] is the program's path) with this process's environment, minus the
// names in `unset`, plus the entries of `extraEnv` ("NAME=value").
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const std::vector<std::string>& unset = {});

}  // namespace Quendrix::test
