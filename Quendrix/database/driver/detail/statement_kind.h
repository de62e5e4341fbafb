// What kind of statement an SQL text is, as far as read/write splitting needs to know:
// whether a replica may run it. Compiled into link_core; not part of the public API.
#pragma once

#include <string_view>

namespace Quendrix::detail {

// Whether `sql` is recognisably a read that changes nothing and takes no lock, so a read
// replica may run it. After leading white space and comments ("-- " to the end of the
// line, "#" to the end of the line, "/* ... */"), the first word is SELECT, SHOW, DESCRIBE,
// DESC or EXPLAIN, or WITH whose list of named subqueries is followed by SELECT; letter
// case is ignored. Anything else is not a read, and neither is:
// - a statement that holds a locking clause outside strings and comments (FOR UPDATE,
//   FOR SHARE, LOCK IN SHARE MODE), also inside an executable comment "/*! ... */";
// - EXPLAIN ANALYZE, which runs the statement it explains;
// - a text that begins with an executable comment ("/*!", "/*M!"), with an unterminated
//   comment, or with anything unrecognised (a parenthesis, a word such as CALL or SET).
// When in doubt the answer is false: the statement then goes to the write server, which
// is always correct. Runs in time linear in the text's length.
bool isReadStatement(std::string_view sql) noexcept;

}  // namespace Quendrix::detail
