// Quendrix's MySQL client layer over MariaDB Connector/C: a connection opened from keyword
// options, dictionary cursors, value literals and placeholder interpolation.
//
// A statement with arguments is sent as text: its "%s" and "%(name)s" placeholders are
// filled in one left-to-right pass with the arguments written as SQL literals (text
// through mysql_real_escape_string), so an argument can never change the statement. Text
// goes in and comes out in the session's character set (mysql_charset.h): UTF-8 as it is,
// any other converted, the converted bytes escaped. Every
// result is read completely while the statement runs (pending result sets included), so a
// cursor holds only Values and the connection is ready for the next statement at once.
//
// Connector/C is loaded with dlopen on first use (mysql_api.h), so the library (and the
// mysql_link plug-in) loads without it. Used by the mysql_link plug-in, its tests,
// benchmark and fuzz target; not part of the public API. The layer's parts, each with a
// header beside this one: the bound library (mysql_api.h), the options (mysql_options.h),
// literals and placeholders (mysql_literals.h), result columns (mysql_columns.h); this
// header's own unit holds the connection and the cursor.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/handle.h"
#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/detail/mysql_literals.h"

struct st_mysql;
struct st_mysql_res;

namespace Quendrix::detail::mysql {

// Loads MariaDB Connector/C (libmariadb.so.3); opening a connection does it too. Returns
// the loader's message when the library itself is not installed (a connection then raises
// ImportError), nothing when it is loaded. Any other failure to load it (a library that
// is there but needs one that is not, a broken file, a library without the functions
// needed) raises ImportError. Once loaded it stays for the life of the process; until then
// every call (and every connection) tries again, so a library installed later is used.
std::optional<std::string> loadClientLibrary();
// The same check for another library file, which is not kept: for tests.
std::optional<std::string> probeClientLibrary(const char* soname);

// A Connector/C session (MYSQL*), closed with mysql_close.
struct MysqlTraits {
    using type = st_mysql*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type m) noexcept;
};
using MysqlHandle = UniqueHandle<MysqlTraits>;

// The option names a connection accepts, in the order the driver's allow-list gives them.
const std::vector<std::string>& optionNames();

// The dictionary cursor class: the value of the `cursorclass` option, the only cursor
// class this client offers (every row is a map from column name to value).
const Value& dictCursorClass();

class Cursor;
class SessionText;
class ConnectAttempt;
struct Settings;

// A statement's bytes as its session will read them.
struct StatementBytes {
    // The bytes; in a session whose set is gbk, big5 or gb18030, their UTF-8 form (the same
    // characters, each of which the server reads as a letter).
    std::string_view text;
    bool latin1 = false;  // the bytes are latin1's (0xA0 is a blank)
    // Whether a backslash escapes in the session's strings, as its last status said
    // (NO_BACKSLASH_ESCAPES); unknown before the session opens.
    std::optional<bool> backslashEscapes;
    std::string_view charset;  // the session's character set, as the server names it
};
// Whether a statement may change the session's character sets (the driver's statement
// classifier answers it: this layer does not read statements).
using CharsetChangeTest = std::function<bool(const StatementBytes&)>;

class Connection : public Object, public std::enable_shared_from_this<Connection> {
public:
    // Opens a connection. `options` maps option names (optionNames()) to values; an unknown
    // name or a value of the wrong kind raises TypeError or ValueError, a refused or failed
    // connection raises DatabaseError. Autocommit is on unless the `autocommit` option
    // says otherwise; local infile is off unless `local_infile` turns it on. The session's
    // character set is the one `charset` names (mysql_charset.h: utf8 and utf8mb3 are
    // utf8mb4, as is none); one whose text cannot be converted raises ValueError before
    // anything is sent, and one the server does not know DatabaseError. The attempt (TCP,
    // the server's greeting, TLS, the login, `init_command` and the session's settings)
    // ends within `connect_timeout` seconds, or kDefaultConnectTimeout when that is not set
    // or 0: ConnectionLostError when the server has not answered by then.
    // Text is converted for that set only, so the session's character sets must stay it.
    // With `charsetChange`, a statement that may change them is refused before it is sent
    // (DatabaseError), and so is, before anything is sent, an `init_command` that may
    // (ValueError); both point to `charset`. Whatever way they change all the same (a CALL,
    // an EXECUTE), the server reports it with the statement's answer: the session is set
    // back to its set and the statement raises DatabaseError saying so.
    static std::shared_ptr<Connection> open(const Map& options, CharsetChangeTest charsetChange = {});

    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string typeName() const override;
    std::string repr() const override;

    // A new cursor on this connection.
    Cursor cursor();

    // Starts a transaction ("START TRANSACTION"), commits or rolls it back.
    void begin();
    void commit();
    void rollback();

    // Liveness check. Without `reconnect`, a round trip (COM_PING); DatabaseError when the
    // server does not answer. With `reconnect` (the check before every statement), a
    // session whose socket the server has not closed counts as alive without a round trip;
    // otherwise it is pinged, and one that does not answer is opened again with the same
    // options (within the same bound as open), except while a transaction or XA branch is open (the last server status
    // says so, or the caller does with `transactionOpen`): then it raises
    // TransactionLostError, and so does every statement and commit until rollback()
    // acknowledges the loss (the server rolled the transaction back).
    void ping(bool reconnect, bool transactionOpen = false);

    // Closes the connection; later calls raise ConnectionLostError (nothing is sent).
    // Closing twice is harmless. A connection that breaks (the server ends the session, or
    // an answer does not come within `read_timeout`) closes itself at once, so the server
    // ends the session too (unless the network between them is split): with a transaction
    // open, a statement then raises TransactionLostError and the connection is lost (see
    // ping); COMMIT and ROLLBACK, which end the transaction either way, raise
    // ConnectionLostError. The next ping(true) opens it again.
    void close() noexcept;
    bool isOpen() const noexcept;
    // Whether the session was lost with a transaction open and rollback() has not
    // acknowledged that yet.
    bool lost() const noexcept { return lost_; }

    // Whether the server reports an open transaction (plain or XA) on this connection.
    bool inTransaction() const noexcept;
    // Whether a transaction may be open on the session: the server's last status says one
    // is, or the last command failed (an error answer carries no status) with autocommit off.
    bool transactionMayBeOpen() const noexcept;

    // The server's id of this session (its CONNECTION_ID()).
    std::uint64_t threadId() const;

    // How the session reads statements, by its own word: its SQL mode and the character set
    // it reads statements in. The server reports both when the session opens (in the answer
    // to kSessionSetup) and again whenever a statement changes them, so nothing is asked
    // between two statements. A server that keeps no such reports is asked once per session
    // (SELECT @@SESSION.sql_mode, @@SESSION.character_set_client), raising as a statement
    // does when the session cannot answer.
    struct SessionModes {
        std::string sqlMode, charset;
    };
    const SessionModes& sessionModes();
    // Whether the server reports the changes of this session's state (the session's tracking
    // was accepted when it opened).
    bool tracksSession() const noexcept { return tracking_; }
    // The character set this connection writes statements in, as the server names it.
    const std::string& charsetName() const noexcept;
    // The bytes a cursor sends to run `sql` with `args` (none: as it stands): the arguments
    // filled in, in the session's character set. Raises as the cursor would before sending.
    std::string sent(std::string_view sql, const Value& args) const { return statement(sql, args); }
    // Makes sure that no session this connection let go of with a transaction open (its
    // answer never came, or its socket was found closed) lives on on the server, where it
    // could still carry out what it was sent (a network split keeps it alive). An id names a
    // session only within one run of one server, so each such session is judged by what the
    // server said of it before it opened an XA branch (Identity, below) beside what it says
    // of this session:
    // - a session that never opened one held no branch another session could finish: it is
    //   forgotten; nothing is sent.
    // - another run of the same server (it has restarted since): the session ended with its
    //   run. It is forgotten; nothing is sent.
    // - the same run: when the server lists the id with the session's client address and
    //   user, this session sends it KILL (the server lists it no more, or no longer knows
    //   it: it has ended) and waits, at most kSessionEndWait, until the server no longer
    //   lists it; when it lists nothing under the id, the session has ended.
    // - anything else (another server behind the address, a session listed under the id with
    //   another address or user, a server or session that could not say who it is): it
    //   cannot be told, and nothing is sent.
    // Returns whether there was any. DatabaseError, naming the session, when one cannot be
    // told or ended, or is still listed at the end of the wait (it is kept for the next
    // call); the failure of this session's own statements as they come. The connection
    // remembers the last kLostSessionsKept such sessions until they are seen to end.
    bool endLostSessions();
    // Asks the server, once per session, who this session is (Identity, below), for
    // endLostSessions; asked before the session opens an XA branch (the transactions finished
    // from another session after a loss) rather than at every connection, which it would
    // cost a round trip. A server that cannot say leaves it unknown; a failure of the session
    // raises as a statement's would.
    void identify();

    // The next three give UTF-8 text, made as it is sent in the session's character set.
    // `text` escaped for use between single quotes (mysql_real_escape_string).
    std::string escape(std::string_view text) const;
    // `value` written as an SQL literal, text escaped for this session (mysql_literals.h):
    // none NULL, booleans 1 and 0, integers, exact decimals, floats that read back exactly,
    // quoted escaped text, bytes as _binary X'...', quoted dates and date-times, lists,
    // tuples and sets as (a,b). A map, an object, a float that is not finite or a
    // date-time with a UTC offset raises TypeError or ValueError.
    std::string literal(const Value& value) const;
    // `sql` with its placeholders filled from `args`, text escaped for this session: "%s"
    // takes the next item of a list or tuple (any other value but a map is one item),
    // "%(name)s" the entry `name` of a map, and "%%" is "%". Inserted values are never
    // scanned again. A count that does not match raises TypeError, a missing name KeyError,
    // any other "%" sequence ValueError. A character the session's character set has no
    // form for raises EncodingError.
    std::string interpolate(std::string_view sql, const Value& args) const;

private:
    friend class Cursor;
    Connection(const Map& options, CharsetChangeTest charsetChange);
    st_mysql* live() const;  // the handle, or DatabaseError when closed or lost
    void connectHandle();    // opens mysql_ with options_
    void query(std::string_view sql, std::string_view shown);
    void noteStatus() noexcept;
    bool socketQuiet() const noexcept;
    Escaper escaper() const;  // escape() for the literal writer
    // `sql` with `args` filled in (none: as it stands), as sent: in the session's
    // character set.
    std::string statement(std::string_view sql, const Value& args) const;
    std::string textOf(std::string bytes) const;  // the session's bytes as UTF-8
    // Whether the statement `utf8`, sent as the bytes `sent`, may change the session's
    // character sets.
    bool mayChangeCharset(std::string_view utf8, std::string_view sent, std::optional<bool> backslashEscapes) const;
    // Sets up a session just logged in: autocommit, the server's reports of the session
    // (kSessionSetup; the plain settings on a server that keeps no such reports) and the
    // configured SQL mode, each bounded by `attempt`.
    void setUpSession(const Settings& settings, const ConnectAttempt& attempt);
    // After each answer of a command (`ok`: an OK packet, which carries the server's reports;
    // the end of a result set carries only the status): notes the status and what the
    // server reports of the session in `reported_`.
    void noteAnswer(bool ok);
    // Reads and frees every result set still pending, noting each answer; false when the
    // server reported an error in one of them (left for mysql_error to tell).
    bool drainPending() noexcept;
    // After a command that ran: when the server reported a character set of the session
    // other than its own, or that it no longer reports what this connection reads, sets the
    // session back and raises DatabaseError for `statement`. `sent`, the bytes sent, tells
    // whether a change the server did not name may have been to its reports; then they are
    // asked for.
    void keepSession(std::string_view statement, std::string_view sent = {});
    // After a command that failed: sets back what it reported changed, as keepSession does,
    // without raising; a session that cannot be set back is closed (a new one opens at the
    // next statement).
    void settleSession() noexcept;
    // Sets the session's character sets and its reports back as `reported_` asks.
    void setBack();
    // Raises the session's last error, or `error`, for `statement`. One that means the
    // connection broke closes it; with a transaction open (and `endsTransaction` false: not
    // the COMMIT or ROLLBACK) the connection is then lost and TransactionLostError raised.
    [[noreturn]] void raiseError(std::string_view statement, bool endsTransaction = false);
    [[noreturn]] void raise(std::exception_ptr error, bool endsTransaction = false);
    // Closes the connection and marks it lost; the TransactionLostError saying `why`.
    TransactionLostError loseTransaction(const std::string& why, int code, const std::string& sqlstate = {},
                                         const std::string& statement = {});
    // Closes the session after a break with a transaction open, remembering its id
    // (endLostSessions).
    void letGoOfLost() noexcept;

    Map options_;
    CharsetChangeTest charsetChange_;
    std::unique_ptr<SessionText> text_;  // the session's character set, when it is not UTF-8
    MysqlHandle mysql_;
    unsigned int status_ = 0;  // the server status after the latest command
    bool statusFresh_ = false; // status_ is the answer to the latest command (not an error)
    bool lost_ = false;        // lost while a transaction was open; see ping()
    bool tracking_ = false;    // the server reports the session's changes (kSessionSetup)
    SessionModes modes_;       // of the present session, as last reported or answered
    unsigned modesKnown_ = 0;  // which of them are: 1 the SQL mode, 2 the character set
    // What the server reported of the session in its answers to the present command.
    struct Reported {
        bool stateChanged = false;  // the status said the session's state changed
        bool stateNamed = false;    // an OK packet named a change (the state or a variable)
        bool reportsNamed = false;  // it named session_track_state_change or _system_variables
        bool unnamed = false;       // an OK packet said the state changed and named nothing
        std::string charset;        // the first character set not the session's: "<variable> to '<value>'"
        std::string reports;        // the first change that stops a report this connection reads
    };
    Reported reported_;
    // What identifies a session on its server (identify): the server's run
    // (its @@server_id, @@hostname and @@port, and the moment it started, in whole seconds on
    // its own clock: runStarted) and the session's client address (host:port, as the server
    // lists it) and user.
    struct Identity {
        std::string serverId, hostname, port;
        std::int64_t started = 0;
        std::string host, user;
    };
    // The present session's, once asked (identify), or none when the server could not say.
    std::optional<Identity> identity_;
    bool identityAsked_ = false;
    // The identity a result of kIdentityQuery holds, or none when it holds none.
    std::optional<Identity> identityOf(st_mysql_res* result) const;
    // Sessions let go of with a transaction open, oldest first: the server's id, and who it was.
    struct LostSession {
        std::uint64_t id;
        bool openedBranch;  // whether it asked who it was, as a session does before XA START
        std::optional<Identity> identity;
    };
    std::vector<LostSession> lostSessions_;
    // Whether `lost` was a session of another run of the server this session is on (true),
    // or of the same run (false); DatabaseError, naming it as `session`, when it cannot be told.
    bool ofAnotherRun(const LostSession& lost, const std::string& session) const;
};

// The session's variables whose changes the server reports to a connection: its character
// sets, which text is converted for, its SQL mode, which tells how it reads statements, and
// the two settings of the reports themselves.
inline constexpr std::string_view kTrackedVariables =
    "character_set_client,character_set_connection,character_set_results,collation_connection,"
    "session_track_state_change,session_track_system_variables,sql_mode";

// The statement that has the server report the session's changes as a connection reads them
// (SESSION_TRACK_STATE_CHANGE, and SESSION_TRACK_SYSTEM_VARIABLES for kTrackedVariables):
// the start of sessionSetup, and sent alone to set the reports back.
inline std::string sessionTracking() {
    return "SET SESSION session_track_system_variables = '" + std::string(kTrackedVariables) +
           "', session_track_state_change = ON";
}

// The statement that sets up every session after its login (Connection::open): the server
// is to report each change of the session's state and of the variables in it
// (sessionTracking), autocommit is set as configured (`autocommit`), and each watched
// variable is assigned its own value, so that the answer reports what the session holds
// after `init_command` (the SQL mode only when `sqlMode` is false: a configured one is set
// next, and reported then).
inline std::string sessionSetup(bool autocommit, bool sqlMode = false) {
    std::string sql = sessionTracking();
    sql += ", autocommit = ";
    sql += autocommit ? "1" : "0";
    for (const std::string_view name : {"character_set_client", "character_set_connection", "character_set_results",
                                        "collation_connection", "sql_mode"}) {
        if (sqlMode && name == "sql_mode") continue;
        sql.append(", ").append(name).append(" = @@SESSION.").append(name);
    }
    return sql;
}

// The statement a connection sends to learn who its session is (Connection::identify): one
// statement, so that the session's clock and the server's uptime are read at one moment, the
// statement's start. The two come back as the server gives them, for runStarted.
inline constexpr std::string_view kIdentityQuery =
    "SELECT @@server_id, @@hostname, @@port, UNIX_TIMESTAMP(), s.VARIABLE_VALUE, p.HOST, p.USER "
    "FROM information_schema.SESSION_STATUS s, information_schema.PROCESSLIST p "
    "WHERE s.VARIABLE_NAME = 'UPTIME' AND p.ID = CONNECTION_ID()";

// The moment the server's run started, in whole seconds since 1970 on the server's clock,
// from the readings of kIdentityQuery: `clock`, the statement's UNIX_TIMESTAMP(), and
// `uptime`, its Uptime. A session may set its own clock (SET timestamp), which moves both:
// the server counts Uptime from that clock, as the session's clock less the start, in a
// 64-bit word that wraps (a clock set before the start gives an Uptime near 2^64). The start
// itself no session can set, and the two readings give it exactly: the clock less the uptime,
// modulo 2^64. None when it cannot be trusted: a reading that is not a plain decimal number,
// or a start outside the years 1970 to 2106 (the range of the server's clock).
std::optional<std::int64_t> runStarted(std::string_view clock, std::string_view uptime) noexcept;

// How long endLostSessions waits for a session it ended to leave the server's list.
inline constexpr std::chrono::seconds kSessionEndWait{10};
// How many sessions let go of with a transaction open a connection remembers.
inline constexpr std::size_t kLostSessionsKept = 16;

// Whether `failure`, raised by a statement, a commit or a rollback of a connection, says
// that the command went out and its answer never came (the connection broke while waiting:
// Connector/C's "Lost connection to server during query", or over TLS its "TLS/SSL error:
// ...", read_timeout included), so the server may have carried it out. A command that
// never went out (the server had gone away before it was sent, or the connection was
// closed or lost already) does not.
bool answerLost(const std::exception_ptr& failure) noexcept;

// A cursor: runs statements on its connection and holds the rows of the latest one.
// Rows are maps from column name to Value, in column order (a name two columns share keeps
// the first one's place and the last one's value, none included); column types map to
// Value kinds:
// integers to int (a BIGINT UNSIGNED above the int64 range to decimal), DECIMAL to
// decimal, FLOAT and DOUBLE to float, DATE to date and DATETIME/TIMESTAMP to date-time
// (a zero date stays text), binary strings, BLOBs and BIT to bytes, NULL to none, every
// other type to text (from the session's character set; bytes are never converted). Text
// that is not valid in that set fails the statement with an EncodingError naming the
// column.
class Cursor {
public:
    explicit Cursor(std::shared_ptr<Connection> connection);
    ~Cursor();
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;

    // Runs `sql` as it stands, or with `args` interpolated (none: as it stands). The last
    // executed text is set just before the statement is sent (or refused: see
    // Connection::open); it stays none when the interpolation fails. Raises DatabaseError
    // when the server refuses the statement.
    void execute(std::string_view sql, const Value& args = Value());

    // The remaining rows (a list) and the next row (a map, or none when there is none).
    Value fetchall();
    Value fetchone();
    // Rows of a result, or the rows a statement affected; -1 before any statement.
    std::int64_t rowcount() const noexcept { return rowcount_; }
    // The AUTO_INCREMENT id of the latest INSERT (0 when there is none).
    std::int64_t lastrowid() const noexcept { return lastrowid_; }
    // The text of the latest statement sent, with its arguments filled in, or none.
    const Value& lastExecuted() const noexcept { return lastExecuted_; }
    // Whether the server said, in its answers to the latest statement, that it changed the
    // session's state (a variable, the default database, a temporary table, a prepared
    // statement, a user variable ...), by SQL text or by code running on the server (a
    // trigger, a function, EXECUTE). Never said by a server that keeps no such reports.
    bool changedSession() const noexcept { return changedSession_; }

    // Drops the rows; later calls of execute raise DatabaseError.
    void close() noexcept;

private:
    std::shared_ptr<Connection> connection_;
    List rows_;             // the rows of the latest result
    std::size_t next_ = 0;  // the first row not fetched yet
    std::int64_t rowcount_ = -1;
    std::int64_t lastrowid_ = 0;
    Value lastExecuted_;
    bool changedSession_ = false;
    bool closed_ = false;
};

}  // namespace Quendrix::detail::mysql
