// The two ways the library reports to people: diagnostic lines on standard output and
// stack traces on standard error.
#pragma once

#include <exception>
#include <string_view>

namespace Quendrix {

// Prints "[<module> -> <function>] <phrase>\n" to standard output as one write.
void diag(std::string_view module, std::string_view function, std::string_view phrase);
// Prints `text` and a line break to standard output as one write.
void printLine(std::string_view text);

// Prints the error's kind, message and the place it was raised to standard error.
void printTrace(const std::exception& error);
void printTrace(std::exception_ptr error);
// Prints the failure being handled (std::current_exception()) as a trace, from inside a
// catch block; a failure of the printing itself is dropped, so a clean-up runs to its end.
void printHandledTrace() noexcept;

}  // namespace Quendrix
