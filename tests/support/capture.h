// Captures what the code under test writes to standard output or standard error.
#pragma once

#include <functional>
#include <string>

namespace Quendrix::test {

struct Captured {
    std::string out;
    std::string err;
};

// Runs `fn` with file descriptors 1 and 2 redirected and returns what was written.
// Exceptions from `fn` are rethrown after the descriptors are restored.
Captured capture(const std::function<void()>& fn);

// The same for standard output alone: standard error stays where it is, so that a
// sanitizer's report that ends the process is seen.
std::string captureOut(const std::function<void()>& fn);

}  // namespace Quendrix::test
