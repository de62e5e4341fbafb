// What kind of statement an SQL text is, as far as read/write splitting needs to know:
// whether a replica may run it. Compiled into link_core; not part of the public API.
#pragma once

#include <optional>
#include <string_view>

namespace Quendrix::detail {

// How a MySQL session reads quoted text.
struct SqlQuoting {
    // A backslash escapes the character after it in '...' and "..." strings (off under
    // NO_BACKSLASH_ESCAPES).
    bool backslashEscapes = true;
    // "..." is a quoted name, in which a backslash is an ordinary character (ANSI_QUOTES).
    bool ansiQuotes = false;
};

// The quoting of a session whose sql_mode is `modes` (a comma-separated list of mode names,
// letter case and blanks around the names ignored; empty: the server's default quoting).
// nullopt when a mode is one the classifier does not model: a mode that changes how the
// server reads statements in other ways (ORACLE, MSSQL, DB2, POSTGRESQL, MAXDB, MYSQL323,
// MYSQL40), a number, or a name it does not know.
std::optional<SqlQuoting> quotingOfSqlMode(std::string_view modes) noexcept;

// Whether a client character set keeps quotes and backslashes what they are: false for
// the sets whose multi-byte characters may end in the byte of a backslash or a quote
// (big5, cp932, gb18030, gbk, sjis), where the server reads a string's end elsewhere.
bool charsetKeepsQuoting(std::string_view charset) noexcept;

// Whether a session's initial command leaves its quoting as configured: false when it
// names, in any letter case, sql_mode or a character set (SQL_MODE, NAMES, CHARACTER,
// CHARSET), so it may change either.
bool initCommandKeepsQuoting(std::string_view command) noexcept;

// Whether `sql` is certainly a plain read, which a read replica may run: it changes no data
// and no session state and takes no lock. After leading white space and ordinary comments
// ("-- " or "#" to the end of the line, "/* ... */"), the first word is SELECT, SHOW,
// DESCRIBE, DESC or EXPLAIN, or WITH whose list of named subqueries is followed by SELECT
// (letter case ignored), and nowhere outside quoted text and comments (WITH bodies and
// subqueries included) does the text hold:
// - an executable comment ("/*!", "/*M!"), which may hide anything;
// - a locking clause (FOR UPDATE, FOR SHARE, LOCK IN SHARE MODE);
// - INTO (SELECT ... INTO a variable, OUTFILE or DUMPFILE) or ":=" (a variable set);
// - anything but blanks and comments after a ";" (a second statement);
// - the named-lock functions GET_LOCK, RELEASE_LOCK, RELEASE_ALL_LOCKS, or the sequence
//   operations NEXTVAL, SETVAL, NEXT VALUE FOR (also as quoted names);
// - ANALYZE (EXPLAIN ANALYZE runs the statement it explains).
// Quoted text is read as `quoting` says. A text with an unterminated string, name or
// comment is not a read either. When in doubt the answer is false: the statement then
// goes to the write server, which is always correct. Runs in time linear in the text's
// length.
bool isReadStatement(std::string_view sql, SqlQuoting quoting = {}) noexcept;

}  // namespace Quendrix::detail
