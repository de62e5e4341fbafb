/*
 * Writes diagnostic lines to standard output and error traces to standard error under one
 * process-wide mutex. Each function builds its whole text first and holds the lock only for the
 * write, so output from different threads never interleaves within a message. The exception_ptr
 * overload rethrows to reach the std::exception overload, and printHandledTrace feeds it the
 * exception being handled.
 */
#include "Quendrix/core/diag.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "Quendrix/core/errors.h"

namespace Quendrix {

namespace {
std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void diag(std::string_view module, std::string_view function, std::string_view phrase) {
    std::string line;
    line.reserve(module.size() + function.size() + phrase.size() + 8);
    line += '[';
    line += module;
    line += " -> ";
    line += function;
    line += "] ";
    line += phrase;
    line += '\n';
    std::lock_guard lock(outputMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void printLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    std::lock_guard lock(outputMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void printTrace(const std::exception& error) {
    std::string text = "Traceback (most recent call last):\n";
    // Only Quendrix errors carry a raise site and a kind name; any other exception prints just its
    // what() text.
    if (const auto* e = dynamic_cast<const Error*>(&error)) {
        const auto& w = e->where();
        text += "  File \"" + std::string(w.file_name()) + "\", line " + std::to_string(w.line()) + ", in " +
                w.function_name() + "\n";
        text += std::string(e->kind()) + ": " + e->what() + "\n";
    } else {
        text += std::string("std::exception: ") + error.what() + "\n";
    }
    std::lock_guard lock(outputMutex());
    // Flushing stdout first makes buffered output appear before the trace when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void printTrace(std::exception_ptr error) {
    // A null pointer prints nothing.
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        printTrace(e);
    } catch (...) {
        std::lock_guard lock(outputMutex());
        std::fputs("Traceback (most recent call last):\nunknown exception\n", stderr);
    }
}

void printHandledTrace() noexcept {
    try {
        // Any exception thrown while printing is dropped here, which keeps the function noexcept.
        printTrace(std::current_exception());
    } catch (...) {
    }
}

}  // namespace Quendrix
