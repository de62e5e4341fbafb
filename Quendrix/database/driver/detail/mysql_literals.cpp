/*
 * Writes Values as MySQL literal text and fills a statement's placeholders with them. interpolate
 * scans the SQL once, left to right. It hands the text between placeholders to the writer and each
 * argument to writeLiteral, which dispatches on the Value kind in writeValue and checks the
 * accumulated length after each value. Lists, tuples and sets recurse through writeLiteral with a
 * depth counter, so the length limit and the nesting limit both apply at every level. Text goes
 * through the caller's Escaper; numbers, bytes and dates are written by the helpers here.
 */
#include "Quendrix/database/driver/detail/mysql_literals.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"

namespace Quendrix::detail::mysql {

namespace {

// Literals nest (a list of lists) only this deep, so a list that holds itself fails
// cleanly instead of recursing without end.
constexpr int kMaxLiteralDepth = 64;
// A decimal whose exponent is beyond this (in either direction) is written in E notation
// rather than as a plain number of that many digits: no DECIMAL column holds it anyway.
constexpr int kMaxPlainExponent = 100;

// Writes coefficient and exponent as a plain number. Coefficient "12345" with exponent -2 gives
// "123.45", "5" with -3 gives "0.005", and "7" with 2 gives "700". An exponent beyond plus or
// minus 100 gives E notation, such as "7E150".
std::string decimalLiteral(const Decimal& d) {
    const std::string& digits = d.coefficient();
    const int exponent = d.exponent();
    std::string out = d.negative() ? "-" : "";
    if (exponent > kMaxPlainExponent || exponent < -kMaxPlainExponent)
        return out + digits + "E" + std::to_string(exponent);
    if (exponent >= 0) {
        out += digits;
        // A zero coefficient gets no trailing zeros, so zero with any exponent is written "0".
        if (digits != "0") out.append(static_cast<std::size_t>(exponent), '0');
        return out;
    }
    const auto scale = static_cast<std::size_t>(-exponent);
    if (digits.size() > scale) {
        out.append(digits, 0, digits.size() - scale);
        out += '.';
        out.append(digits, digits.size() - scale, std::string::npos);
    } else {
        out += "0.";
        out.append(scale - digits.size(), '0');
        out += digits;
    }
    return out;
}

std::string floatLiteral(double d) {
    if (!std::isfinite(d)) throw ValueError("a float that is not finite cannot be written as a MySQL literal");
    std::array<char, 64> buf{};
    // Without a format argument, to_chars writes the shortest form that reads back to the same
    // double, e.g. 0.1 as "0.1" and 100.0 as "100"; 64 bytes hold any such form.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    std::string out(buf.data(), end);
    // Plain digits would read back as an exact integer; the exponent keeps it a DOUBLE.
    if (out.find_first_of(".e") == std::string::npos) out += "e0";
    return out;
}

// Each byte becomes two uppercase hex digits, high nibble first, so byte 0x0A gives "0A" and empty
// data gives _binary X''. The reserve covers two digits per byte plus the closing quote.
std::string hexLiteral(const std::string& data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "_binary X'";
    out.reserve(out.size() + data.size() * 2 + 1);
    for (unsigned char c : data) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    out += '\'';
    return out;
}

void checkLength(const std::string& out, std::size_t maxLength) {
    if (out.size() > maxLength)
        throw ValueError("the statement with its values filled in would be longer than " +
                         std::to_string(maxLength) + " bytes");
}

// Declared ahead because writeValue and writeLiteral call each other for nested lists.
void writeValue(std::string& out, const Value& v, const Escaper& escape, std::size_t maxLength, int depth);

// Writes `v` and checks the length after every value, so that lists whose items are
// shared stop as soon as their text is too long.
void writeLiteral(std::string& out, const Value& v, const Escaper& escape, std::size_t maxLength, int depth) {
    writeValue(out, v, escape, maxLength, depth);
    checkLength(out, maxLength);
}

void writeValue(std::string& out, const Value& v, const Escaper& escape, std::size_t maxLength, int depth) {
    switch (v.kind()) {
    case Value::Kind::None:
        out += "NULL";
        return;
    case Value::Kind::Bool:
        // Booleans become 1 and 0.
        out += v.asBool() ? '1' : '0';
        return;
    case Value::Kind::Int: {
        // 24 bytes hold any int64 in decimal, sign included (at most 20 characters).
        std::array<char, 24> buf{};
        auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v.asInt());
        out.append(buf.data(), end);
        return;
    }
    case Value::Kind::Float:
        out += floatLiteral(v.asFloat());
        return;
    case Value::Kind::Decimal:
        out += decimalLiteral(v.asDecimal());
        return;
    case Value::Kind::Text:
        out += '\'';
        escape(out, v.asText());
        out += '\'';
        return;
    case Value::Kind::Bytes:
        out += hexLiteral(v.asBytes().data);
        return;
    case Value::Kind::Date:
        out += '\'' + v.asDate().str() + '\'';
        return;
    case Value::Kind::DateTime:
        if (v.asDateTime().utcOffset())
            throw ValueError("a date-time with a UTC offset cannot be written as a MySQL literal: " + v.str());
        out += '\'' + v.asDateTime().str() + '\'';
        return;
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Set: {
        // depth counts enclosing lists, so a list that contains itself stops at 64 instead of
        // recursing without end.
        if (depth >= kMaxLiteralDepth)
            throw ValueError("a list nested more than " + std::to_string(kMaxLiteralDepth) +
                             " deep (or holding itself) cannot be written as a MySQL literal");
        out += '(';
        bool first = true;
        // Puts a comma before every item but the first, so an empty list is written "()".
        auto each = [&](const Value& item) {
            if (!first) out += ',';
            first = false;
            writeLiteral(out, item, escape, maxLength, depth + 1);
        };
        if (v.isList())
            for (const Value& item : v.asList()) each(item);
        else if (v.isTuple())
            for (const Value& item : v.asTuple()) each(item);
        else
            for (const Value& item : v.asSet()) each(item);
        out += ')';
        return;
    }
    // Maps and objects fall out of the switch to the TypeError below.
    case Value::Kind::Map:
    case Value::Kind::Object:
        break;
    }
    throw TypeError("a " + v.typeName() + " cannot be written as a MySQL literal");
}

// Tries the text key first. Failing that, it accepts a key that is neither text nor tuple whose
// text form equals the name; the first such key in iteration order wins.
const Value* namedArgument(const Map& args, const std::string& name) {
    if (const Value* v = args.lookup(Value(name))) return v;
    // A tuple's text form ends in ")", which no name holds: it is never printed (a tuple that
    // shares its items prints exponentially large).
    for (const auto& [key, value] : args)
        if (!key.isText() && !key.isTuple() && key.str() == name) return &value;
    return nullptr;
}

}  // namespace

void appendLiteral(std::string& out, const Value& value, const Escaper& escape, std::size_t maxLength) {
    writeLiteral(out, value, escape, maxLength, 0);
}

std::string interpolate(std::string_view sql, const Value& args, const Escaper& escape, std::size_t maxLength,
                        const StatementWriter& write) {
    // A map allows only named placeholders and a list or tuple only positional ones. None means
    // zero positional arguments, so a statement without %s takes None; any other value is the
    // single positional argument.
    const Map* named = args.isMap() ? &args.asMap() : nullptr;
    // Positional arguments: a list or tuple item by item, any other value but a map as one.
    std::optional<std::span<const Value>> positional;
    if (args.isList() || args.isTuple()) positional = args.sequence();
    else if (!named) positional = args.isNone() ? std::span<const Value>() : std::span<const Value>(&args, 1);

    std::string out;
    out.reserve(sql.size() + 16);
    // Statement text goes through write when one is given, so a session in another character set
    // can convert it; inserted literals never go through it.
    auto text = [&](std::string_view piece) {
        if (write) write(out, piece);
        else out.append(piece);
    };
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t pct = sql.find('%', i);
        if (pct == std::string_view::npos) {
            text(sql.substr(i));
            break;
        }
        text(sql.substr(i, pct - i));
        // A lone '%' at the very end is rejected rather than copied.
        if (pct + 1 >= sql.size()) throw ValueError("incomplete format: the statement ends with '%'");
        const char c = sql[pct + 1];
        if (c == '%') {
            // The escaped percent sign is appended to out directly.
            out += '%';
            i = pct + 2;
        } else if (c == 's') {
            if (!positional) throw TypeError("a map of arguments fills only %(name)s placeholders, not %s");
            if (used >= positional->size()) throw TypeError("not enough arguments for format string");
            // used counts the positional arguments taken so far; the check after the loop rejects
            // any left over.
            writeLiteral(out, (*positional)[used++], escape, maxLength, 0);
            i = pct + 2;
        } else if (c == '(') {
            // The name ends at the first ')' after "%(", so a name cannot contain ')'.
            const std::size_t close = sql.find(')', pct + 2);
            if (close == std::string_view::npos) throw ValueError("incomplete format key");
            if (close + 1 >= sql.size() || sql[close + 1] != 's')
                throw ValueError("unsupported format after '%(" + std::string(sql.substr(pct + 2, close - pct - 2)) +
                                 ")': only %(name)s is allowed");
            if (!named) throw TypeError("format requires a mapping");
            const std::string name(sql.substr(pct + 2, close - pct - 2));
            const Value* v = namedArgument(*named, name);
            if (!v) throw KeyError("no argument named " + quoteForMessage(name));
            writeLiteral(out, *v, escape, maxLength, 0);
            // Skips past ")s".
            i = close + 2;
        } else {
            // The message shows a printable ASCII character quoted with its hex code and any other
            // byte as hex only; 8 bytes hold "0x" plus two digits and the terminator.
            const auto byte = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", byte);
            throw ValueError(std::string("unsupported format character ") +
                             (byte < 0x80 ? std::string("'") + c + "' (" + hex + ")" : std::string(hex)) +
                             " at index " + std::to_string(pct + 1));
        }
    }
    if (positional && used < positional->size())
        throw TypeError("not all arguments converted during string formatting");
    // writeLiteral checks only after each value, so this final check also covers the statement
    // text after the last placeholder.
    checkLength(out, maxLength);
    return out;
}

}  // namespace Quendrix::detail::mysql
