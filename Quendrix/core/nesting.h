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
#include "Quendrix/core/value.h"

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

// The container `v` is (its list, tuple, set or map), which tells containers apart in a
// walk that tracks those it met; nullptr for any other value.
inline const void* containerAddress(const Value& v) noexcept {
    if (v.isList()) return &v.asList();
    if (v.isMap()) return &v.asMap();
    if (v.isSet()) return &v.asSet();
    if (v.isTuple()) return &v.asTuple();
    return nullptr;
}

// Calls `f` with each value the container `v` holds directly: a map's keys and values, the
// items of a list, tuple or set. Nothing for any other value.
template <class F>
void forEachHeld(const Value& v, F&& f) {
    if (v.isMap()) {
        for (const auto& [key, val] : v.asMap()) {
            f(key);
            f(val);
        }
    } else if (v.isList()) {
        for (const Value& item : v.asList()) f(item);
    } else if (v.isTuple()) {
        for (const Value& item : v.asTuple()) f(item);
    } else if (v.isSet()) {
        for (const Value& item : v.asSet()) f(item);
    }
}

}  // namespace Quendrix::detail
