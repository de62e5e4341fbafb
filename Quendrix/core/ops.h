// Operations on Values with the usual rules of the dynamic value model: the sum of two
// Values, the negation of one, and iteration.
//
// add: two integers (booleans count as 0 and 1) give an integer; an integer and a float,
// or two floats, give a float; a decimal and an integer, or two decimals, give a decimal
// (Decimal::add); texts, bytes, lists and tuples of one kind concatenate into a new value
// (list and tuple items are shared, not copied). Any other pair raises TypeError, a decimal
// and a float included. An integer sum outside 64 bits raises ValueError.
//
// negate: integers (and booleans) give an integer, floats a float, decimals a decimal.
// Any other kind raises TypeError; negating the smallest 64-bit integer raises ValueError.
//
// iterate: what a Value yields when iterated: the items of a list, tuple or set, the keys
// of a map, the characters of a text (each a text of one code point), the bytes of a
// bytes value (each an integer). Any other kind raises TypeError "'int' object is not
// iterable".
//
// forEachPair: visits the pairs of a map in order until the visitor returns false;
// whether every pair was visited. The visitor may change the map: a change of its size
// stops the visit with RuntimeError "dictionary changed size during iteration".
#pragma once

#include <functional>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix {

Value add(const Value& a, const Value& b);
Value negate(const Value& v);

std::vector<Value> iterate(const Value& v);
bool forEachPair(const Map& map, const std::function<bool(const Value& key, const Value& value)>& visit);

}  // namespace Quendrix
