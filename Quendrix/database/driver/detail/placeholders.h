// The placeholder scanner of the driver base: the "?" and ":name" marks of SQL text, found
// and replaced in one pass, for the MySQL client's placeholder form and for the literal
// SQL of a statement (getRealSql). Compiled into link_core; not part of the public API.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::placeholders {

// Renders the value bound to one placeholder: the bind map's key, its value, and the
// name as it stood in the text.
using RenderNamed = std::function<std::string(const Value& key, const Value& value, const std::string& name)>;

// Every ":name" of `sql` whose whole name is the text form of a key of `bind`, replaced by
// render(key, value, name), in one pass: nothing inserted is scanned again. A name is
// whole when no name character (ASCII letter, digit, "_", or a byte of a multi-byte
// UTF-8 character) follows it, so ":id" is never found inside ":id2". The first key of a
// text form wins, the longest name at a place wins, and an empty name is no placeholder.
std::string replaceNamed(std::string_view sql, const Map& bind, const RenderNamed& render);

// `text` with every `from` replaced by `to`.
std::string replaceAll(std::string_view text, char from, std::string_view to);

// `sql` with every "?" and every "%s" filled, left to right, with the next of `values`
// rendered by `render`; "%%" is "%", any other "%" stays. A count that does not match
// raises TypeError ("not enough arguments for format string", "not all arguments
// converted during string formatting").
std::string fillPositional(std::string_view sql, std::span<const Value> values,
                           const std::function<std::string(const Value&)>& render);

}  // namespace Quendrix::detail::placeholders
