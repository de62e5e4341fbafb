/*
 * Checks a value against a declared kind, letting none through, and builds the TypeError message
 * with each kind name cut by `truncated`, which never splits a UTF-8 sequence.
 */
#include "Quendrix/core/typecheck.h"

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"

namespace Quendrix {

std::string truncated(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // A lead byte within three bytes before the cut whose sequence runs past it.
    for (std::size_t back = 1; back <= 3 && back <= n && (byte(n - back + 1) & 0xC0) == 0x80; ++back) {
        // Worked case: "aé" is 61 C3 A9. With n = 2 the first dropped byte, A9, is a continuation
        // byte. The lead byte C3 at n - 1 starts a two-byte sequence, longer than back = 1, so n
        // becomes 1 and the result is "a".
        const unsigned lead = byte(n - back);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > back) n -= back;
        break;
    }
    return std::string(s.substr(0, n));
}

const Value& checkArg(const Value& arg, std::string_view name, Value::Kind expected) {
    if (arg.kind() != expected && !arg.isNone())
        throw TypeError("Argument " + quoteForMessage(name) + " has incorrect type (expected " +
                        truncated(Value::kindName(expected), 200) + ", got " + truncated(arg.typeName(), 200) + ")");
    return arg;
}

const Value& checkResult(const Value& result, Value::Kind expected) {
    if (result.kind() != expected && !result.isNone())
        throw TypeError("Expected " + truncated(Value::kindName(expected), 16) + ", got " +
                        truncated(result.typeName(), 200));
    return result;
}

Value checkResult(Value&& result, Value::Kind expected) {
    // Checks the value through the const overload, then moves it out rather than copying it.
    checkResult(static_cast<const Value&>(result), expected);
    return std::move(result);
}

}  // namespace Quendrix
