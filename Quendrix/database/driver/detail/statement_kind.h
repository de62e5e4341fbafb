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

// The character sets whose bytes the classifier reads as the server does. In both,
// quotes, backslashes and every other ASCII byte are what they are, and blanks are tab,
// line feed, vertical tab, form feed, carriage return and space.
enum class SqlCharset : unsigned char {
    // utf8mb4 (and ascii): every byte from 0x80 on belongs to a multi-byte character, which
    // the server reads as a letter.
    Utf8,
    // latin1 (the server's is Windows-1252): 0xA0 is a blank too; the bytes of letters
    // (0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xC0 to 0xFF but 0xD7 and 0xF7) are
    // letters, and the other bytes from 0x80 on are symbols, which end a word.
    Latin1,
};

// How a session reads the bytes of a statement.
struct SqlReading {
    SqlQuoting quoting;
    SqlCharset charset = SqlCharset::Utf8;
};

// The quoting of a session whose sql_mode is `modes` (a comma-separated list of mode names,
// letter case and blanks around the names ignored; empty: the server's default quoting).
// nullopt when a mode is one the classifier does not model: a mode that changes how the
// server reads statements in other ways (ORACLE, MSSQL, DB2, POSTGRESQL, MAXDB, MYSQL323,
// MYSQL40), a number, or a name it does not know.
std::optional<SqlQuoting> quotingOfSqlMode(std::string_view modes) noexcept;

// How a session reads the statements of a client that writes them in the character set
// `clientCharset`, by what the session says of itself: its SQL mode `sqlMode`
// (@@SESSION.sql_mode) and the character set it reads statements in, `sessionCharset`
// (@@SESSION.character_set_client); names in any letter case. nullopt when the classifier
// does not model that reading: a mode quotingOfSqlMode does not model, a session set other
// than the client's, or a set other than utf8mb4, ascii and latin1 (in big5, cp932,
// gb18030, gbk and sjis a character may end in the byte of a quote or a backslash).
std::optional<SqlReading> sessionReading(std::string_view sqlMode, std::string_view sessionCharset,
                                         std::string_view clientCharset) noexcept;

// Whether `sql`, the bytes of a statement as a session reading them as `reading` says
// receives them, is certainly a plain read, which a read replica may run: it changes no
// data, sets or reads no state of its session and takes no lock. After leading white space
// and ordinary comments ("-- " or "#" to the end of the line, "/* ... */"), the first word
// is SELECT, SHOW, DESCRIBE, DESC or EXPLAIN, or WITH whose list of named subqueries is
// followed by SELECT (letter case ignored), and nowhere outside quoted text and comments
// (WITH bodies and subqueries included) does the text hold:
// - an executable comment ("/*!", "/*M!"), which may hide anything;
// - a locking clause (FOR UPDATE, FOR SHARE, LOCK IN SHARE MODE);
// - INTO (SELECT ... INTO a variable, OUTFILE or DUMPFILE) or ":=" (a variable set);
// - "@": a user variable ("@n", read or set) or a system variable ("@@x"): the caller's
//   session, on the write server, is the one whose variables it means;
// - anything but blanks and comments after a ";" (a second statement);
// - the named-lock functions GET_LOCK, RELEASE_LOCK, RELEASE_ALL_LOCKS, IS_USED_LOCK,
//   IS_FREE_LOCK, the sequence operations NEXTVAL, SETVAL, LASTVAL, NEXT VALUE FOR,
//   PREVIOUS VALUE FOR, or what reads or sets the results of the session's last statements:
//   LAST_INSERT_ID, FOUND_ROWS, ROW_COUNT, SQL_CALC_FOUND_ROWS (these also as quoted names);
// - after SHOW, WARNINGS or ERRORS (SHOW WARNINGS, SHOW COUNT(*) ERRORS, ...);
// - ANALYZE (EXPLAIN ANALYZE runs the statement it explains).
// Words are found as the server finds them: a number ends where the server's number ends,
// so a keyword may follow it at once ("1.e0FOR UPDATE" is 1.e0, then FOR UPDATE). Quoted
// text is read as `reading` says. A text with an unterminated string, name or comment is
// not a read either. When in doubt the answer is false: the statement then goes to the
// write server, which is always correct. Runs in time linear in the text's length.
bool isReadStatement(std::string_view sql, SqlReading reading = {}) noexcept;

// Whether the UTF-8 text `sql` is a read under one of the quotings an SQL mode gives: the
// cheap first test of a statement, before a read session is asked how it reads statements.
// A text it refuses goes to the write server at once.
bool mayBeReadStatement(std::string_view sql) noexcept;

// Whether `sql` is a read under every reading the classifier models (each quoting, in
// utf8mb4 and in latin1): certainly a read whatever the session that runs it, whose
// reading is not asked.
bool isReadUnderEveryReading(std::string_view sql) noexcept;

// Whether the first word of `sql`, after blanks and ordinary comments, is INSERT, UPDATE,
// DELETE or REPLACE (letter case ignored), found as a MySQL session finds it (the same under
// every quoting). A text that starts otherwise (an executable comment, a symbol, an
// unterminated comment) is not.
bool leadsWithWrite(std::string_view sql) noexcept;

// Whether `sql` only controls a transaction, changing no data itself: BEGIN (but not an
// anonymous block, BEGIN NOT ATOMIC), START TRANSACTION, COMMIT, ROLLBACK, SAVEPOINT,
// RELEASE, END (SQLite's COMMIT) or an XA statement, by its first words.
bool controlsTransaction(std::string_view sql) noexcept;

// Whether `sql`, the bytes of statements as a MySQL session receives them (`bytes`: how it
// reads bytes from 0x80 on; for gbk, big5 and gb18030 pass the UTF-8 form, whose characters
// the server reads as letters too), may change the character sets of a session that reads,
// converts and answers text in `sessionCharset`: a SET statement (at the start, after a
// ";", inside an executable comment, which is read as code, or inside a compound statement)
// that assigns NAMES, CHARACTER SET or CHARSET, character_set_client,
// character_set_connection, character_set_results or collation_connection, at any scope,
// unless it names `sessionCharset` itself (or one of its collations), plainly. Read under
// both ANSI quote readings, with backslash escapes as `backslashEscapes` says (both when
// unknown): true when any reading finds one. Runs in time linear in the text's length.
bool mayChangeSessionCharset(std::string_view sql, SqlCharset bytes, std::optional<bool> backslashEscapes,
                             std::string_view sessionCharset) noexcept;

}  // namespace Quendrix::detail
