// What kind of statement an SQL text is, as far as read/write splitting needs to know:
// whether a replica may run it, whether it reads what its session's previous statement
// left, and whether it may change its session. Compiled into link_core; not part of the
// public API.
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

// Whether `text` (an initial command) holds, as a word anywhere (letter case ignored), the
// name of an SQL mode that changes how the server reads statements beyond quoting (ORACLE,
// MSSQL, DB2, POSTGRESQL, MAXDB, MYSQL323, MYSQL40): a session it sets up may read
// statements as the classifier does not model.
bool namesUnmodelledSqlMode(std::string_view text) noexcept;

// How a session reads the statements of a client that writes them in the character set
// `clientCharset`, by what the session says of itself: its SQL mode `sqlMode`
// (@@SESSION.sql_mode) and the character set it reads statements in, `sessionCharset`
// (@@SESSION.character_set_client); names in any letter case. nullopt when the classifier
// does not model that reading: a mode quotingOfSqlMode does not model, a session set other
// than the client's, or a set other than utf8mb4, ascii and latin1 (in big5, cp932,
// gb18030, gbk and sjis a character may end in the byte of a quote or a backslash).
std::optional<SqlReading> sessionReading(std::string_view sqlMode, std::string_view sessionCharset,
                                         std::string_view clientCharset) noexcept;

// How the classifier reads the bytes of statements in the character set `charset` (letter
// case ignored): utf8mb4 and ascii as UTF-8, latin1 as latin1; nullopt for any other set,
// which it does not model.
std::optional<SqlCharset> charsetBytes(std::string_view charset) noexcept;

// Executable comments. The server reads "/*!" and "/*M!" (M in capitals), each followed by
// a version (five digits, or six when a sixth follows; fewer digits are no version and are
// read as code), as the opener of text it runs as code up to the "*/", when its own version
// is at least that one (MariaDB skips "/*!" with versions from 50700 to 99999, MySQL's);
// else the comment is an ordinary one. Every check here reads the opener so, version
// included: as code where every MariaDB server from 10.0 on runs it (no version, a version
// up to 100000), and both ways where that depends on the server's version (a higher one,
// "/*!" from 50700 to 99999), or where the marker is "/*m!" (an ordinary comment, which the
// checks read as one that may be code).

// What a statement is to read/write splitting.
enum class ReadKind : unsigned char {
    // Not certainly a read that another session may answer: it may change data or state,
    // lock, or read what belongs to its own session.
    Other,
    // Certainly a plain read, which a read replica may run.
    Read,
    // A plain read but for what it reads of the session's previous statement (its warnings,
    // errors, found rows or changed rows): it answers for the session that ran that statement.
    Diagnostics,
};

// What `sql`, the bytes of a statement as a session reading them as `reading` says
// receives them, is. After leading white space and ordinary comments ("-- " or "#" to the
// end of the line, "/* ... */"), the first word is SELECT, SHOW, DESCRIBE, DESC or EXPLAIN,
// or WITH whose list of named subqueries is followed by SELECT, or the words are GET
// [CURRENT | STACKED] DIAGNOSTICS (letter case ignored), and nowhere outside quoted text and
// comments (WITH bodies and subqueries included) does the text hold:
// - an executable comment ("/*!", "/*M!", and "/*m!" too), which may hide anything;
// - a locking clause (FOR UPDATE, FOR SHARE, LOCK IN SHARE MODE);
// - INTO (SELECT ... INTO a variable, OUTFILE or DUMPFILE) or ":=" (a variable set);
// - "@": a user variable ("@n", read or set) or a system variable ("@@x"): the caller's
//   session, on the write server, is the one whose variables it means (in GET DIAGNOSTICS,
//   "@n" followed by "=" is where an item is stored, and allowed);
// - anything but blanks and comments after a ";" (a second statement);
// - the named-lock functions GET_LOCK, RELEASE_LOCK, RELEASE_ALL_LOCKS, IS_USED_LOCK,
//   IS_FREE_LOCK, the sequence operations NEXTVAL, SETVAL, LASTVAL, NEXT VALUE FOR,
//   PREVIOUS VALUE FOR, LAST_INSERT_ID and SQL_CALC_FOUND_ROWS (these also as quoted names);
// - what tells who or where the session is, or reads its variables, status or profiles, or
//   the ids of the server's sessions: CONNECTION_ID, CURRENT_ROLE, CURRENT_USER,
//   SESSION_USER, SYSTEM_USER, the tables SESSION_VARIABLES, SESSION_STATUS,
//   GLOBAL_VARIABLES, GLOBAL_STATUS, PROFILING, ENABLED_ROLES, USER_VARIABLES and
//   PROCESSLIST (these also as quoted names), DATABASE, SCHEMA and USER
//   followed by "(" (a call; so quoted too); after SHOW (and GLOBAL, SESSION or LOCAL), the
//   word VARIABLES, STATUS, PROFILE, PROFILES, GRANTS or EXPLAIN;
// - ANALYZE (EXPLAIN ANALYZE runs the statement it explains).
// Such a text is a Read, unless it holds what reads the session's previous statement:
// FOUND_ROWS or ROW_COUNT (also as quoted names), WARNINGS or ERRORS after SHOW (SHOW
// WARNINGS, SHOW COUNT(*) ERRORS, ...), or it is GET DIAGNOSTICS: then it is Diagnostics.
// Words are found as the server finds them: a number ends where the server's number ends,
// so a keyword may follow it at once ("1.e0FOR UPDATE" is 1.e0, then FOR UPDATE). Quoted
// text is read as `reading` says. A text with an unterminated string, name or comment is
// Other. When in doubt the answer is Other: the statement then goes to the write server,
// which is always correct. Runs in time linear in the text's length.
ReadKind readKind(std::string_view sql, SqlReading reading = {}) noexcept;

// Whether readKind says Read.
bool isReadStatement(std::string_view sql, SqlReading reading = {}) noexcept;

// The kinds of read the UTF-8 text `sql` is under the quotings an SQL mode gives: the cheap
// first test of a statement, before a read session is asked how it reads statements. A text
// that is neither under any goes to the write server at once.
struct PossibleReads {
    bool read = false, diagnostics = false;
};
PossibleReads possibleReads(std::string_view sql) noexcept;

// Whether `sql` is a Read under every reading the classifier models (each quoting, in
// utf8mb4 and in latin1), what reads the session's information (DATABASE(), SHOW
// VARIABLES, PROCESSLIST ...; it changes nothing) counted as read: certainly a read that
// changes nothing whatever the session that runs it, whose reading is not asked.
bool isReadUnderEveryReading(std::string_view sql) noexcept;

// Whether the first word of `sql`, after blanks and ordinary comments, is INSERT, UPDATE,
// DELETE or REPLACE (letter case ignored), found as a MySQL session finds it (the same under
// every quoting). A text that starts otherwise (an executable comment, a symbol, an
// unterminated comment) is not.
bool leadsWithWrite(std::string_view sql) noexcept;

// Whether `sql` only controls a transaction, changing no data itself: every statement in it
// (up to each ";" outside quoted text and comments; at least one) is, by its first words,
// BEGIN (but not an anonymous block, BEGIN NOT ATOMIC), START TRANSACTION, COMMIT, ROLLBACK,
// SAVEPOINT, RELEASE, END (SQLite's COMMIT), an XA statement, or SET TRANSACTION with no
// scope word, which sets the characteristics of the next transaction (SET SESSION
// TRANSACTION and SET GLOBAL TRANSACTION are session changes). Read as a MySQL session reads
// it under every quoting and in utf8mb4 and latin1: false when any reading finds a statement
// that is not such, an executable comment (which may hide anything), or a text that cannot be
// read to its end. Runs in time linear in the text's length.
bool controlsTransaction(std::string_view sql) noexcept;

// Whether `sql`, the bytes of statements as a MySQL session receives them (`bytes`: how it
// reads bytes from 0x80 on; for gbk, big5 and gb18030 pass the UTF-8 form, whose characters
// the server reads as letters too), may change the character sets of a session that reads,
// converts and answers text in `sessionCharset`: a SET statement that assigns NAMES,
// CHARACTER SET or CHARSET, character_set_client, character_set_connection,
// character_set_results or collation_connection, at any scope, unless it names
// `sessionCharset` itself (or one of its collations), plainly. An assignment to a qualified
// name (NEW.x, t.x) or to a user variable changes nothing of the session. A SET counts where
// the server reads a statement: at the start, after a ";", and inside a compound statement
// (BEGIN ... END, IF, CASE, WHILE, LOOP, REPEAT, a label, a handler) or a stored program's
// definition (CREATE or ALTER of a PROCEDURE, FUNCTION, TRIGGER, EVENT or PACKAGE) also
// after BEGIN, ATOMIC, THEN, ELSE, DO, LOOP and REPEAT, which elsewhere are names
// (`UPDATE atomic SET names = 'x'` assigns a column). An executable comment is read as code
// (see above); one that may be either is read both ways: a statement starts after it where
// one starts after its text or before it, a SET whose assignments run into or out of it
// counts as a change, and so does a text that reads otherwise when it is a comment (a quote,
// a comment or a parenthesis of its text running past its first "*/"). Read under both ANSI
// quote readings, with backslash escapes as `backslashEscapes` says (both when unknown): true
// when any reading finds one. Runs in time linear in the text's length.
bool mayChangeSessionCharset(std::string_view sql, SqlCharset bytes, std::optional<bool> backslashEscapes,
                             std::string_view sessionCharset) noexcept;

// Whether `sql`, the bytes of a statement as a session reading them as `reading` says
// receives them, certainly leaves that session as a plain read on another session finds
// its own: it sets no variable of the session, changes no default database, creates or
// drops no temporary table, takes no table lock, prepares no statement and begins no
// transaction. After leading white space and ordinary comments, its first word is SELECT,
// WITH, SHOW, DESCRIBE, DESC, EXPLAIN, GET, INSERT, UPDATE, DELETE, REPLACE, LOAD, CREATE,
// ALTER, DROP, TRUNCATE or RENAME (after any "(" of a parenthesised query), and nowhere
// outside quoted text and ordinary comments (the text of an executable comment is code, its
// opener's version left out) does the text hold anything but blanks and comments after a
// ";", or, after CREATE or DROP, the word TEMPORARY. A comment that may be code or not (see
// above) must leave the session alone both ways: its first word may be the statement's, so
// it must be one of those words too, and its text, read as code, must end at its first "*/"
// (else reading it as a comment reads the rest otherwise); a text that is nothing without it
// is an empty statement, which the server refuses. Every other statement (SET, USE, LOCK TABLES, PREPARE,
// EXECUTE, CALL, DO, START TRANSACTION, HANDLER ...) may change its session, and so may a
// text that cannot be read to its end. What the statement leaves in user variables, named
// locks, sequences and its own results is not counted: a plain read never sees them (it
// holds no "@" and none of those functions). Runs in time linear in the text's length.
bool leavesSessionAlone(std::string_view sql, SqlReading reading = {}) noexcept;

// What leavesSessionAlone answers for `sql` under every reading the classifier models, when
// they all give the same answer; nullopt when they differ (then the session's own reading
// decides).
std::optional<bool> leavesSessionAloneUnderEveryReading(std::string_view sql) noexcept;

}  // namespace Quendrix::detail
