/*
 * Implements the arithmetic and iteration rules of the dynamic value model. add and negate first
 * test integer and float kinds, then decimals, and report any other pair through unsupported;
 * every integer result passes a checked add or subtract. iterate turns each container, text or
 * bytes value into a vector of Values. forEachPair visits map entries by index and checks the
 * map's size before each entry and after the last.
 */
#include "Quendrix/core/ops.h"

#include <cstdint>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

namespace {

// Booleans count as integers here, so asInt on a bool gives its 0 or 1.
bool isIntegral(const Value& v) noexcept { return v.isBool() || v.isInt(); }

[[noreturn]] void overflow() { throw ValueError("integer result out of the 64-bit range"); }

[[noreturn]] void unsupported(const Value& a, const Value& b) {
    using K = Value::Kind;
    K k = a.kind();
    // Sequence kinds get the "can only concatenate" message because a sum of two of the same kind
    // is allowed; every other left operand gets the generic operand message.
    if (k == K::Text || k == K::Bytes || k == K::List || k == K::Tuple)
        throw TypeError("can only concatenate " + a.typeName() + " (not \"" + b.typeName() + "\") to " +
                        a.typeName());
    throw TypeError("unsupported operand type(s) for +: '" + a.typeName() + "' and '" + b.typeName() + "'");
}

template <class Seq>
Seq concat(const Seq& a, const Seq& b) {
    // The size is reserved up front, so at most one allocation is made before both halves are
    // appended.
    Seq out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

Value add(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (isIntegral(a) && isIntegral(b)) {
        std::int64_t r;
        // The builtin reports wraparound instead of wrapping: INT64_MAX + 1 sets the flag and
        // raises ValueError.
        if (__builtin_add_overflow(a.asInt(), b.asInt(), &r)) overflow();
        return r;
    }
    if ((a.isFloat() && (isIntegral(b) || b.isFloat())) || (isIntegral(a) && b.isFloat()))
        return a.asFloat() + b.asFloat();
    if (a.isDecimal() || b.isDecimal()) {
        // A decimal mixed with a float or a non-number is refused, so the asInt calls below only
        // ever see an int or a bool.
        if (a.isFloat() || b.isFloat() || !a.isNumber() || !b.isNumber()) unsupported(a, b);
        Decimal x = a.isDecimal() ? a.asDecimal() : Decimal::fromInt(a.asInt());
        Decimal y = b.isDecimal() ? b.asDecimal() : Decimal::fromInt(b.asInt());
        return x + y;
    }
    // From here on, only same-kind texts, bytes, lists and tuples concatenate.
    if (a.kind() != b.kind()) unsupported(a, b);
    switch (a.kind()) {
        case K::Text: return trustedText(a.asText() + b.asText());
        case K::Bytes: return Bytes(a.asBytes().data + b.asBytes().data);
        case K::List: return concat(a.asList(), b.asList());
        case K::Tuple: return concat(a.asTuple(), b.asTuple());
        default: unsupported(a, b);
    }
}

Value negate(const Value& v) {
    if (isIntegral(v)) {
        std::int64_t r;
        // Negation is computed as 0 - v so that 0 - INT64_MIN, which has no 64-bit result, is
        // caught.
        if (__builtin_sub_overflow(std::int64_t{0}, v.asInt(), &r)) overflow();
        return r;
    }
    if (v.isFloat()) return -v.asFloat();
    if (v.isDecimal()) return v.asDecimal().negated();
    throw TypeError("bad operand type for unary -: '" + v.typeName() + "'");
}

std::vector<Value> iterate(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::List:
        case Value::Kind::Tuple:
        case Value::Kind::Set: return v.items();
        case Value::Kind::Map: {
            std::vector<Value> keys;
            keys.reserve(v.asMap().size());
            for (const auto& [key, value] : v.asMap()) keys.push_back(key);
            return keys;
        }
        case Value::Kind::Text: {
            const std::string& text = v.asText();
            std::vector<Value> chars;
            // decode moves pos past one code point, so the substring from start to pos holds its 1
            // to 4 bytes.
            for (std::size_t pos = 0; pos < text.size();) {
                std::size_t start = pos;
                unicode::decode(text, pos);
                chars.push_back(trustedText(text.substr(start, pos - start)));
            }
            return chars;
        }
        case Value::Kind::Bytes: {
            std::vector<Value> bytes;
            // The cast through unsigned char makes byte 0xFF yield 255 rather than -1.
            for (char c : v.asBytes().data) bytes.emplace_back(static_cast<int>(static_cast<unsigned char>(c)));
            return bytes;
        }
        default: throw TypeError("'" + v.typeName() + "' object is not iterable");
    }
}

bool forEachPair(const Map& map, const std::function<bool(const Value& key, const Value& value)>& visit) {
    const std::size_t size = map.size();
    for (std::size_t i = 0; i < size; ++i) {
        // Entries are fetched by position, so a size change from the previous visit is caught
        // before nth reads a shifted or missing slot.
        if (map.size() != size) throw RuntimeError("dictionary changed size during iteration");
        auto it = map.nth(i);
        // Copies: the visitor may change the map and so move its entries.
        Value key = it->first, value = it->second;
        if (!visit(key, value)) return false;
    }
    // This repeats the check to catch a size change made during the last visit.
    if (map.size() != size) throw RuntimeError("dictionary changed size during iteration");
    return true;
}

}  // namespace Quendrix
