// Standard output goes to /dev/null while a Silenced lives, for benchmarks of operations
// that print (debug lines, the builder's trace).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quendrix_bench {

class Silenced {
public:
    Silenced() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Silenced() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    int saved_;
};

}  // namespace quendrix_bench
