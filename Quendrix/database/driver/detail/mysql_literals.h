// Values written as MySQL literals, and the "%s"/"%(name)s" placeholders of a statement
// filled with them. Internal to the client layer.
//
// Text is escaped by the caller's escaper, so the same code runs with the session's
// mysql_real_escape_string (the connection) and without a server (the fuzz target). Text is
// UTF-8; a session in another character set converts it in its escaper (before escaping
// the converted bytes) and in its writer of the statement's own text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::mysql {

// Appends `text` escaped for use between single quotes to `out`.
using Escaper = std::function<void(std::string& out, std::string_view text)>;
// Appends `text`, the statement's own text around its placeholders, to `out` as the
// session reads it.
using StatementWriter = std::function<void(std::string& out, std::string_view text)>;

// The longest statement MySQL takes (its largest max_allowed_packet). Lists that share
// their items can stand for far longer text than they take memory, so the writing stops
// once the text passes the limit: the work stays in proportion to it.
inline constexpr std::size_t kMaxStatementLength = std::size_t{1} << 30;

// Appends `value` written as an SQL literal: none NULL, booleans 1 and 0, integers, exact
// decimals, floats that read back exactly, quoted escaped text, bytes as _binary X'...',
// quoted dates and date-times, lists, tuples and sets as (a,b). A map, an object, a float
// that is not finite, a date-time with a UTC offset or lists nested too deep (or holding
// themselves) raise TypeError or ValueError, and so does `out` growing beyond `maxLength`.
void appendLiteral(std::string& out, const Value& value, const Escaper& escape,
                   std::size_t maxLength = kMaxStatementLength);

// `sql` with its placeholders filled from `args`: "%s" takes the next item of a list or
// tuple (any other value but a map is one item), "%(name)s" the entry `name` of a map, and
// "%%" is "%". One left-to-right pass: inserted values are never scanned again. A count
// that does not match raises TypeError, a missing name KeyError, any other "%" sequence
// ValueError, and so does a statement that would be longer than `maxLength`. The text
// around the placeholders goes through `write` when it is given, else as it is.
std::string interpolate(std::string_view sql, const Value& args, const Escaper& escape,
                        std::size_t maxLength = kMaxStatementLength, const StatementWriter& write = {});

}  // namespace Quendrix::detail::mysql
