/*
 * Renders values for people: byte counts scaled to a 1024-based unit, containers as indented JSON,
 * and a print of values to standard output. diskUsage checks unit, precision and value, picks a
 * unit by name or by scanning the table from largest down, then formats the quotient with fixed
 * decimals or as a truncated whole number. pprint in HumanOps calls pformat on each value before
 * write joins the results and prints them in one go.
 */
#include "Quendrix/helper/_human.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_json.h"

namespace Quendrix {

// Explicit instantiation, paired with the header's extern template so other translation units do
// not instantiate HumanOps<Human> themselves.
template struct HumanOps<Human>;

namespace humankit {

namespace {

struct Unit {
    std::string_view key;
    std::int64_t factor;
    std::string_view shown;
};
// From the largest down: the automatic choice takes the first unit not above the size.
constexpr Unit units[] = {
    {"GB", 1073741824, "GB"},
    {"MB", 1048576, "MB"},
    {"KB", 1024, "KB"},
    {"B", 1, "Bytes"},
};
// The fallback of the automatic scan, matched by address. It is the only unit that then shows no
// decimals.
constexpr const Unit& bytesUnit = units[3];

// The unit `unit` names (text in any letter case), or nullptr when it names none.
const Unit* namedUnit(const Value& unit) {
    if (!unit.isText()) {
        (void)unit.hash();  // a list, set or map cannot name a unit: TypeError
        return nullptr;
    }
    // Upper-cased, so "kb", "Kb" and "KB" all match. "b" matches key "B", which is shown as
    // "Bytes".
    const std::string key = unicode::upper(unit.asText());
    for (const Unit& u : units)
        if (u.key == key) return &u;
    return nullptr;
}

// Strips surrounding whitespace, takes one optional sign, then only ASCII digits. " -12 " gives
// -12, while "1.5", "" or "+" raise ValueError.
std::int64_t parseWholeNumber(const std::string& text) {
    std::string_view digits = unicode::strip(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    auto invalid = [&] { return ValueError("precision must be a whole number, got " + quoteForMessage(text)); };
    if (digits.empty()) throw invalid();
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw invalid();
        // Tested before multiplying, so value * 10 + digit never passes INT64_MAX.
        // "9223372036854775807" parses and one more raises, so negatives stop at -INT64_MAX.
        if (value > (INT64_MAX - (c - '0')) / 10) throw ValueError("precision out of range: " + quoteForMessage(text));
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::int64_t toPrecision(const Value& precision) {
    switch (precision.kind()) {
        case Value::Kind::Bool:
        case Value::Kind::Int: return precision.asInt();
        case Value::Kind::Float: {
            // Truncates toward zero: 2.9 gives 2 and -0.5 gives 0. The bounds -2^63 and 2^63 frame
            // the int64 range exactly, so the cast cannot overflow; inf and nan are refused.
            double p = std::trunc(precision.asFloat());
            if (!std::isfinite(p) || p < -9223372036854775808.0 || p >= 9223372036854775808.0)
                throw ValueError("precision out of range: " + precision.repr());
            return static_cast<std::int64_t>(p);
        }
        case Value::Kind::Decimal: return precision.asDecimal().truncToInt64();
        case Value::Kind::Text: return parseWholeNumber(precision.asText());
        default: throw TypeError("precision must be a number or text holding one, got " + precision.typeName());
    }
}

// Whether the size `val` is at least `factor` bytes, compared exactly.
bool atLeast(const Value& val, std::int64_t factor) {
    // Decimals compare exactly against the factor as a decimal. Floats compare as doubles, which
    // is exact because every factor is a power of two.
    if (val.isDecimal()) return Decimal::compare(val.asDecimal(), Decimal::fromInt(factor)) >= 0;
    if (val.isFloat()) return val.asFloat() >= static_cast<double>(factor);
    return val.asInt() >= factor;
}

// `x` with `decimals` digits after the point, rounded as C formatting rounds.
std::string fixed(int decimals, double x) {
    // The first call only measures. The +1 on the second call lets snprintf write its terminating
    // NUL onto the one std::string keeps past size().
    int size = std::snprintf(nullptr, 0, "%.*f", decimals, x);
    std::string out(static_cast<std::size_t>(size), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, x);
    return out;
}

// `val` / `factor` truncated toward zero, as whole-number text.
std::string wholeQuotient(const Value& val, std::int64_t factor) {
    if (val.isDecimal()) {
        // Exact for decimals: trunc(trunc(v) / f) == trunc(v / f) for a whole f > 0.
        try {
            // Integer division truncates toward zero: 2047.9 bytes in KB gives 2047 / 1024 = 1.
            return std::to_string(val.asDecimal().truncToInt64() / factor);
        } catch (const ValueError&) {
            // Beyond 64 bits: the floating-point quotient below.
        }
    }
    double x = std::trunc(val.asFloat() / static_cast<double>(factor));
    if (!std::isfinite(x)) throw ValueError("cannot show " + val.repr() + " as a whole number");
    // -0.0 compares equal to 0, so -0.3 KB, truncated to -0.0, is printed as "0".
    if (x == 0) x = 0;  // no "-0"
    return fixed(0, x);
}

const std::string& textOr(const Value& v, const std::string& fallback, const char* name) {
    if (v.isNone()) return fallback;
    if (!v.isText()) throw TypeError(std::string(name) + " must be None or text, not " + v.typeName());
    return v.asText();
}

}  // namespace

std::string diskUsage(const Value& val, const Value& unit, const Value& precision) {
    // Unit and precision are checked before the value, so a bad precision raises even when `val`
    // is not a number.
    const Unit* chosen = namedUnit(unit);
    std::int64_t digits = toPrecision(precision);
    if (!val.isNumber()) throw TypeError("diskUsage() needs a number of bytes, got " + val.typeName());
    if (!chosen) {
        for (const Unit& u : units) {
            // Scans from GB down and stops at the first factor not above the value: 1536 passes KB
            // and, at precision 2, gives "1.50 KB". Values below 1, negatives included, stop at
            // Bytes.
            if (atLeast(val, u.factor) || &u == &bytesUnit) {
                chosen = &u;
                break;
            }
        }
        // Only a Bytes unit picked automatically drops its decimals; a "B" given by name keeps
        // them.
        if (chosen == &bytesUnit) digits = 0;
    }

    std::string number;
    if (digits > 0) {
        // snprintf takes its precision as an int.
        if (digits > INT_MAX) throw ValueError("precision too large: " + std::to_string(digits));
        // Divides as a double, so 1048575 / 1024 = 1023.999... rounds to "1024.00 KB".
        double x = val.asFloat() / static_cast<double>(chosen->factor);
        // Clears a NaN's sign bit, which would otherwise print as "-nan".
        if (std::isnan(x)) x = std::fabs(x);  // "nan", never "-nan"
        number = fixed(static_cast<int>(digits), x);
    } else {
        number = wholeQuotient(val, chosen->factor);
    }
    number += ' ';
    number += chosen->shown;
    return number;
}

Value pformat(const Value& obj) {
    switch (obj.kind()) {
        case Value::Kind::Map:
        case Value::Kind::List:
        case Value::Kind::Tuple:
        // Containers are written through Json::dumps with four spaces per level. Any other kind
        // goes to checkResult against the Text kind.
        case Value::Kind::Set: return trustedText(Json::dumps(obj, 4));
        default: return checkResult(obj, Value::Kind::Text);
    }
}

void write(const std::vector<Value>& parts, const Value& sep, const Value& end) {
    // Static, so that textOr may return references to these defaults after the call ends.
    static const std::string space = " ", newline = "\n";
    const std::string& separator = textOr(sep, space, "sep");
    const std::string& ending = textOr(end, newline, "end");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i].str();
    }
    out += ending;
    // The whole output is built first and written with one fwrite. The flush makes it appear at
    // once even when stdout is buffered.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace humankit

}  // namespace Quendrix
