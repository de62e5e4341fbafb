// Quendrix's typed-argument and typed-result checks.
//
// An argument declared as text or map accepts exactly that kind or none; anything else
// raises TypeError "Argument '<name>' has incorrect type (expected <kind>, got <kind>)".
// A result declared as text, list or map is checked the same way and raises
// TypeError "Expected <kind>, got <kind>".
#pragma once

#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

// Returns `arg` unchanged when it is of kind `expected` or none.
const Value& checkArg(const Value& arg, std::string_view name, Value::Kind expected);
// Returns `result` unchanged when it is of kind `expected` or none.
const Value& checkResult(const Value& result, Value::Kind expected);
Value checkResult(Value&& result, Value::Kind expected);

// printf-style "%.Ns": at most `n` bytes of `s`, never cutting a UTF-8 sequence. Where the
// cut would fall inside a sequence, it moves back to the sequence's lead byte, at most
// three bytes back; bytes that belong to no sequence (stray continuation bytes) are cut at
// `n` itself.
std::string truncated(std::string_view s, std::size_t n);

}  // namespace Quendrix
