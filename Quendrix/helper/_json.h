// Json: turns any Value into one that a JSON writer accepts, and writes it.
#pragma once

#include <string>

#include "Quendrix/core/value.h"

namespace Quendrix {

class Json {
public:
    // A JSON-writable copy of `obj`: maps, lists, text, numbers, booleans and none.
    // Tuples and sets become lists; map keys that are not text become their text form;
    // decimals become floating-point numbers; dates and date-times their text form;
    // bytes become text (invalid UTF-8 sequences replaced by U+FFFD); objects their
    // printed form. Non-finite numbers (floats, and decimals beyond the float range) become
    // none. Containers nested more than 1000 deep, or holding themselves, raise
    // RuntimeError "maximum recursion depth exceeded while encoding JSON".
    static Value encode(const Value& obj);
    // `obj` encoded and written as JSON text: compact when `indent` is negative, else with
    // `indent` spaces per level. Non-ASCII characters are written as themselves. Fails as
    // `encode` does.
    static std::string dumps(const Value& obj, int indent = -1);
};

}  // namespace Quendrix
