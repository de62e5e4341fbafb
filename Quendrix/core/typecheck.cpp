#include "Quendrix/core/typecheck.h"

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"

namespace Quendrix {

std::string truncated(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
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
    checkResult(static_cast<const Value&>(result), expected);
    return std::move(result);
}

}  // namespace Quendrix
