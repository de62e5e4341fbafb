// How deep the recursive walks over a Value go: comparison, JSON encoding, flattening.
// A walk that meets more than kMaxNesting levels of nested containers, or a container that
// holds itself (which never ends), raises RuntimeError "maximum recursion depth exceeded
// ..." instead of exhausting the stack. Values read from cache payloads nest far less.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"

namespace Quendrix::detail {

inline constexpr std::size_t kMaxNesting = 1000;

// Raises the RuntimeError of a walk that went too deep; `walk` says which, as in
// "in comparison" or "while encoding JSON".
[[noreturn]] inline void nestingTooDeep(std::string_view walk,
                                        std::source_location where = std::source_location::current()) {
    std::string message = "maximum recursion depth exceeded ";
    message += walk;
    throw RuntimeError(message, where);
}

}  // namespace Quendrix::detail
