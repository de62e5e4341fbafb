// Human: values rendered for people. Byte counts as "1.50 KB", containers as indented
// JSON text, and a print of those to standard output.
//
// Human is a namespace of class-level operations in HumanOps<Cls>; `pprint` formats each
// value through Cls::pformat, so a class `MyHuman : HumanOps<MyHuman>` that redefines
// `pformat` changes what `pprint` writes.
#pragma once

#include <string>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix {

namespace humankit {
std::string diskUsage(const Value& val, const Value& unit, const Value& precision);
Value pformat(const Value& obj);
// Writes `parts` (none as "None") separated by `sep` and followed by `end` (none means
// " " and "\n"; any other kind but text raises TypeError) to standard output.
void write(const std::vector<Value>& parts, const Value& sep, const Value& end);
}  // namespace humankit

template <class Cls>
struct HumanOps {
    // `val` bytes as text in a 1024-based unit: "KB", "MB", "GB" or "Bytes". `unit` names
    // the unit in any letter case ("kb", "B"); anything else (none, a number, "TB") picks
    // the largest unit not above `val`, and for "Bytes" picked that way shows no decimals.
    // `precision` decimals (an integer, a bool, a number truncated toward zero, or text
    // holding a whole number); 0 or less shows the truncated whole number.
    //   diskUsage(1536) == "1.50 KB", diskUsage(1048575) == "1024.00 KB",
    //   diskUsage(100) == "100 Bytes", diskUsage(100, "b") == "100.00 Bytes".
    // A `val` that is not a number, or a `precision` of another kind, raises TypeError;
    // text that holds no whole number ValueError; a list, set or map `unit` TypeError.
    static std::string diskUsage(const Value& val, const Value& unit = Value(), const Value& precision = 2) {
        return humankit::diskUsage(val, unit, precision);
    }

    // Writes Cls::pformat of every value, separated by `sep` and followed by `end`, to
    // standard output; all values are formatted before anything is written, so a failure
    // writes nothing.
    static void pprint(const std::vector<Value>& values = {}, const Value& sep = Value(), const Value& end = Value()) {
        std::vector<Value> parts;
        parts.reserve(values.size());
        for (const Value& v : values) parts.push_back(Cls::pformat(v));
        humankit::write(parts, sep, end);
    }

    // A map, list, tuple or set as JSON text (Json::encode, four spaces per level, one
    // member per line, non-ASCII characters kept); text as it is; none as none. Any other
    // kind raises TypeError "Expected unicode, got <kind>". Nesting too deep for Json, or a
    // container that holds itself, raises Json's RuntimeError.
    static Value pformat(const Value& obj) { return humankit::pformat(obj); }
};

struct Human : HumanOps<Human> {};

extern template struct HumanOps<Human>;

}  // namespace Quendrix
