/*
 * Runs a callable with standard output, and optionally standard error, pointed at temporary files,
 * then reads those files back into a Captured result. capture takes both streams and captureOut
 * only standard output, and both go through redirected.
 */
#include "tests/support/capture.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace Quendrix::test {

namespace {
std::string slurp(std::FILE* f) {
    std::string data;
    // Writing left the file position at the end, so reading starts over from the beginning.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    return data;
}

// Runs `fn` with standard output, and when `withErr` standard error too, redirected.
Captured redirected(const std::function<void()>& fn, bool withErr) {
    // Flushing first keeps output buffered before the call out of the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = withErr ? std::tmpfile() : nullptr;
    // Copies of the original descriptors let them be put back afterwards.
    int savedOut = dup(1), savedErr = withErr ? dup(2) : -1;
    dup2(fileno(outFile), 1);
    if (withErr) dup2(fileno(errFile), 2);
    // The exception is held until the descriptors are restored and the files read, then rethrown.
    std::exception_ptr failure;
    try {
        fn();
    } catch (...) {
        failure = std::current_exception();
    }
    // Flushing here moves what fn left in stdio buffers into the files before the descriptors
    // change back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    close(savedOut);
    if (withErr) {
        dup2(savedErr, 2);
        close(savedErr);
    }
    Captured result{slurp(outFile), withErr ? slurp(errFile) : std::string()};
    std::fclose(outFile);
    if (withErr) std::fclose(errFile);
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace

Captured capture(const std::function<void()>& fn) { return redirected(fn, true); }

std::string captureOut(const std::function<void()>& fn) { return redirected(fn, false).out; }

}  // namespace Quendrix::test
