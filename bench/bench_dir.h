// A directory of a benchmark's own in the temporary directory, removed with what it holds
// when it goes (normally at the end of the program, as a function-local static).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quendrix_bench {

struct BenchDir {
    // "<temporary directory>/quendrix_bench_<name>_<process id>".
    explicit BenchDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("quendrix_bench_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    // The path of the file `name` in it.
    std::string file(const std::string& name) const { return (path / name).string(); }

    const std::filesystem::path path;
};

}  // namespace quendrix_bench
