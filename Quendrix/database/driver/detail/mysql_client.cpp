#include "Quendrix/database/driver/detail/mysql_client.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "Quendrix/core/quote.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/mysql_api.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "Quendrix/database/driver/detail/mysql_columns.h"
#include "Quendrix/database/driver/detail/mysql_literals.h"
#include "Quendrix/database/driver/detail/mysql_options.h"

namespace Quendrix::detail::mysql {

// ---- Connection -----------------------------------------------------------------------

std::shared_ptr<Connection> Connection::open(const Map& options, CharsetChangeTest charsetChange) {
    std::shared_ptr<Connection> c(new Connection(options, std::move(charsetChange)));
    c->connectHandle();
    return c;
}

Connection::Connection(const Map& options, CharsetChangeTest charsetChange)
    : options_(options), charsetChange_(std::move(charsetChange)) {}

Connection::~Connection() = default;

std::string Connection::typeName() const { return "Connection"; }

std::string Connection::repr() const {
    if (!mysql_) return "<Connection (closed)>";
    return std::string("<Connection to ") + api().mysql_get_host_info(mysql_.get()) + ">";
}

void Connection::connectHandle() {
    Settings settings = readSettings(options_);
    const SessionCharset charset = sessionCharset(settings.charset);
    settings.charset = charset.name;
    text_ = charset.converter ? std::make_unique<SessionText>(charset) : nullptr;
    if (settings.initCommand) {
        std::string command;
        if (text_) text_->fromUtf8(*settings.initCommand, command);
        else command = *settings.initCommand;
        if (mayChangeCharset(*settings.initCommand, command, std::nullopt))
            throw ValueError("connection option 'init_command' may change the session's character set, in which "
                             "Quendrix converts text only as the option 'charset' names it (" +
                             quoteForMessage(charset.name) + "): set 'charset' instead");
        settings.initCommand = std::move(command);
    }
    const ConnectAttempt attempt(settings);
    MysqlHandle session(api().mysql_init(nullptr));
    if (!session) throw DatabaseError("out of memory while opening a MySQL connection");
    connectSession(session.get(), settings, attempt);
    // A server that does not know the character set asked for at connection takes its own
    // default without a word; named again (SET NAMES), it is refused with an error.
    if (text_) {
        MYSQL* m = session.get();
        int failed = 0;
        attempt.finish(
            m, [&] { return api().mysql_set_character_set_start(&failed, m, charset.name.c_str()); },
            [&](int events) { return api().mysql_set_character_set_cont(&failed, m, events); });
        if (failed != 0) raiseFrom(m, "SET NAMES " + charset.name, text_.get());
    }
    mysql_ = std::move(session);
    identity_.reset();
    identityAsked_ = false;
    lost_ = false;
    tracking_ = false;
    modesKnown_ = 0;
    reported_ = {};
    try {
        setUpSession(settings, attempt);
        keepSession("init_command");
    } catch (...) {
        mysql_.reset();
        status_ = 0;
        throw;
    }
}

void Connection::setUpSession(const Settings& s, const ConnectAttempt& attempt) {
    MYSQL* m = mysql_.get();
    const auto run = [&](const std::string& sql) {
        int error = 0;
        attempt.finish(
            m, [&] { return api().mysql_real_query_start(&error, m, sql.data(), sql.size()); },
            [&](int events) { return api().mysql_real_query_cont(&error, m, events); });
        return error == 0;
    };
    const std::string setup = sessionSetup(s.autocommit, s.sqlMode.has_value());
    if (run(setup)) {
        tracking_ = true;
        noteAnswer(true);
    } else if (api().mysql_errno(m) == ER_UNKNOWN_SYSTEM_VARIABLE) {
        // A server that keeps no reports of the session: autocommit alone, and the text
        // checks are all there is.
        my_bool failed = 0;
        attempt.finish(
            m, [&] { return api().mysql_autocommit_start(&failed, m, s.autocommit ? 1 : 0); },
            [&](int events) { return api().mysql_autocommit_cont(&failed, m, events); });
        if (failed) raiseFrom(m, {});
        noteStatus();
    } else {
        raiseFrom(m, setup, text_.get());
    }
    if (s.sqlMode) {
        std::string sql = "SET SESSION sql_mode = '";
        escapeInto(m, sql, *s.sqlMode);
        sql += '\'';
        if (!run(sql)) raiseFrom(m, "SET SESSION sql_mode = %s");
        noteAnswer(true);
    }
}

void Connection::identify() {
    if (identityAsked_) return;
    MYSQL* m = live();
    const std::string_view ask = kIdentityQuery;
    if (api().mysql_real_query(m, ask.data(), ask.size()) != 0) {
        // A broken session raises as any statement would; a server without these tables
        // leaves the session's identity unknown (it is then never ended from another session).
        const std::exception_ptr failure = errorOf(m, ask, text_.get());
        if (holdsError<ConnectionLostError>(failure)) raise(failure);
        identityAsked_ = true;
        noteStatus();
        return;
    }
    std::optional<Identity> identity;
    {
        const ResultHandle result(api().mysql_use_result(m));
        if (result) identity = identityOf(result.get());
    }
    if (api().mysql_errno(m) != 0) raiseError(ask);
    noteStatus();
    identityAsked_ = true;
    identity_ = std::move(identity);
}

std::optional<Connection::Identity> Connection::identityOf(MYSQL_RES* result) const {
    MYSQL_ROW row = api().mysql_fetch_row(result);
    const unsigned long* lengths = row ? api().mysql_fetch_lengths(result) : nullptr;
    if (!lengths || api().mysql_num_fields(result) != 7 ||
        std::any_of(row, row + 7, [](const char* field) { return field == nullptr; }))
        return std::nullopt;
    const auto field = [&](int i) { return std::string(row[i], lengths[i]); };
    Identity identity;
    const std::optional<std::int64_t> started = runStarted(field(3), field(4));
    if (!started) return std::nullopt;
    identity.started = *started;
    try {
        identity.serverId = textOf(field(0));
        identity.hostname = textOf(field(1));
        identity.port = textOf(field(2));
        identity.host = textOf(field(5));
        identity.user = textOf(field(6));
    } catch (const EncodingError&) {
        return std::nullopt;
    }
    return identity;
}

void Connection::close() noexcept {
    mysql_.reset();
    status_ = 0;
    lost_ = false;
}

bool Connection::isOpen() const noexcept { return mysql_ && !lost_; }

bool Connection::inTransaction() const noexcept { return (status_ & SERVER_STATUS_IN_TRANS) != 0; }

void Connection::noteStatus() noexcept {
    unsigned int status = 0;
    if (mysql_ && api().mariadb_get_infov(mysql_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) == 0) {
        status_ = status;
        statusFresh_ = true;
    }
}

bool Connection::transactionMayBeOpen() const noexcept {
    return mysql_ && !lost_ && (inTransaction() || (!statusFresh_ && (status_ & SERVER_STATUS_AUTOCOMMIT) == 0));
}

MYSQL* Connection::live() const {
    if (lost_)
        throw TransactionLostError("the connection to the server was lost while a transaction was open; "
                                   "roll back before going on",
                                   CR_SERVER_GONE_ERROR);
    // Nothing can be sent: a plain loss, which the next ping(true) opens again.
    if (!mysql_) throw ConnectionLostError("the connection is closed", CR_SERVER_GONE_ERROR);
    return mysql_.get();
}

void Connection::raiseError(std::string_view statement, bool endsTransaction) {
    raise(errorOf(mysql_.get(), statement, text_.get()), endsTransaction);
}

void Connection::raise(std::exception_ptr error, bool endsTransaction) {
    // An error answer carries no status: what the command left open is unknown.
    statusFresh_ = false;
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionLostError& e) {
        // The connection broke: let go of the session, so the server ends it (and rolls back
        // what it held) instead of keeping its locks.
        if (endsTransaction || !inTransaction()) {
            close();
            throw;
        }
        // Nested in the loss it reports, the failure itself can be quoted by a caller that
        // knows more of the command (a prepared XA branch outlives its session).
        std::throw_with_nested(loseTransaction(e.what(), e.code(), e.sqlstate(), e.statement()));
    }
}

void Connection::letGoOfLost() noexcept {
    if (mysql_) {
        if (lostSessions_.size() == kLostSessionsKept) lostSessions_.erase(lostSessions_.begin());
        lostSessions_.push_back({api().mysql_thread_id(mysql_.get()), identityAsked_, identity_});
    }
    close();
}

TransactionLostError Connection::loseTransaction(const std::string& why, int code, const std::string& sqlstate,
                                                 const std::string& statement) {
    letGoOfLost();
    lost_ = true;
    return TransactionLostError("the connection to the server was lost while a transaction was open (" + why +
                                    "); not reconnecting, since the transaction is gone with it",
                                code, sqlstate, statement);
}

void Connection::query(std::string_view sql, std::string_view shown) {
    MYSQL* m = live();
    if (api().mysql_real_query(m, sql.data(), sql.size()) != 0) raiseError(shown);
    noteStatus();
}

std::uint64_t Connection::threadId() const { return api().mysql_thread_id(live()); }

const Connection::SessionModes& Connection::sessionModes() {
    if (modesKnown_ == 3) return modes_;
    static constexpr std::string_view ask = "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client";
    Cursor asking = cursor();
    asking.execute(ask);
    const Value row = asking.fetchone();
    const Value* mode = row.isMap() ? row.asMap().lookup("@@SESSION.sql_mode") : nullptr;
    const Value* charset = row.isMap() ? row.asMap().lookup("@@SESSION.character_set_client") : nullptr;
    if (!mode || !charset)
        throw DatabaseError("the server did not say how the session reads statements", 0, "", std::string(ask));
    const auto text = [](const Value& v) { return v.isText() ? v.asText() : std::string(); };
    modes_ = SessionModes{text(*mode), text(*charset)};
    modesKnown_ = 3;
    return modes_;
}

const std::string& Connection::charsetName() const noexcept {
    static const std::string utf8 = "utf8mb4";
    return text_ ? text_->name() : utf8;
}

namespace {

// Two readings of one run's start agree (runStarted); starts a second apart still count as
// one run, where nothing is ended unless the server lists the session as it was.
constexpr std::uint64_t kStartReadingSlack = 1;

// The largest start runStarted trusts: the end of the server's clock, early in 2106.
constexpr std::int64_t kLatestStart = 4294967295;

// `text` as a plain decimal number without sign, or none.
std::optional<std::uint64_t> decimalReading(std::string_view text) noexcept {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> runStarted(std::string_view clock, std::string_view uptime) noexcept {
    const std::optional<std::uint64_t> at = decimalReading(clock), up = decimalReading(uptime);
    if (!at || !up) return std::nullopt;
    // The server's own wrapping subtraction undone: unsigned arithmetic wraps alike.
    const auto started = static_cast<std::int64_t>(*at - *up);
    if (started <= 0 || started > kLatestStart) return std::nullopt;
    return started;
}

bool Connection::ofAnotherRun(const LostSession& lost, const std::string& session) const {
    if (!lost.identity || !identity_)
        throw DatabaseError(session + " cannot be told from another session under its id: the server did not say " +
                            (lost.identity ? "who this session is" : "who that session was"));
    const Identity& was = *lost.identity;
    const Identity& is = *identity_;
    if (was.serverId != is.serverId || was.hostname != is.hostname || was.port != is.port)
        throw DatabaseError(session + " was a session of another server (server_id " + quoteForMessage(was.serverId) +
                            " on " + quoteForMessage(was.hostname + ":" + was.port) +
                            "), and the connection now reaches server_id " + quoteForMessage(is.serverId) + " on " +
                            quoteForMessage(is.hostname + ":" + is.port) + ", which cannot end it");
    // Readings that close count as one run, where nothing is ended unless the server lists the
    // session as it was. (The distance is taken unsigned: whatever the server said, it cannot
    // overflow.)
    const auto [earlier, later] = std::minmax(is.started, was.started);
    if (static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <= kStartReadingSlack) return false;
    if (is.started > was.started) return true;  // the server has restarted since
    throw DatabaseError(session + " cannot be told from another session under its id: the server's present run "
                                  "reads as started before that session's run");
}

bool Connection::endLostSessions() {
    if (lostSessions_.empty()) return false;
    identify();
    const std::uint64_t current = api().mysql_thread_id(live());
    Cursor cursor = this->cursor();
    while (!lostSessions_.empty()) {
        const LostSession& lost = lostSessions_.front();
        const auto id = static_cast<std::int64_t>(lost.id);
        const std::string session = "the session " + std::to_string(id) + ", lost with a transaction open,";
        // A session that never opened a branch held none that another session could finish.
        if (!lost.openedBranch) {
            lostSessions_.erase(lostSessions_.begin());
            continue;
        }
        // A session of another run ended with it; its id may be anyone's now.
        if (ofAnotherRun(lost, session)) {
            lostSessions_.erase(lostSessions_.begin());
            continue;
        }
        // Within one run ids only grow, and this session came after the lost one.
        if (lost.id >= current)
            throw DatabaseError(session + " cannot be told from another session under its id: this session's id (" +
                                std::to_string(current) + ") is not above it");
        cursor.execute("SELECT HOST, USER FROM information_schema.PROCESSLIST WHERE ID = %s", List{id});
        const Value listed = cursor.fetchone();
        if (!listed.isNone()) {
            const auto text = [&](const char* column) {
                const Value* v = listed.asMap().lookup(column);
                return v && v->isText() ? v->asText() : std::string();
            };
            if (text("HOST") != lost.identity->host || text("USER") != lost.identity->user)
                throw DatabaseError(session + " cannot be told from the session the server lists under its id, " +
                                    "which has another client address or user");
            try {
                cursor.execute("KILL CONNECTION %s", List{id});
            } catch (const ConnectionLostError&) {
                throw;
            } catch (const DatabaseError& e) {
                if (e.code() != ER_NO_SUCH_THREAD)
                    throw DatabaseError(session + " cannot be ended: " + e.what(), e.code(), e.sqlstate(),
                                        e.statement());
            }
            // KILL only marks a session; it ends once it sees the mark.
            const auto end = std::chrono::steady_clock::now() + kSessionEndWait;
            for (std::chrono::milliseconds pause{5};; pause = std::min(pause * 2, std::chrono::milliseconds(200))) {
                cursor.execute("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = %s", List{id});
                if (cursor.fetchone().isNone()) break;
                if (std::chrono::steady_clock::now() >= end)
                    throw DatabaseError(session + " was told to end but the server still lists it after " +
                                        std::to_string(kSessionEndWait.count()) + " s");
                std::this_thread::sleep_for(pause);
            }
        }
        lostSessions_.erase(lostSessions_.begin());
    }
    return true;
}

bool answerLost(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionLostError& e) {
        // Over TLS an answer that broke off is a TLS error (a failure to send is 2006 there
        // too), a lost connection once the session is up (errorOf).
        const int code = e.code();
        return code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED || code == CR_SSL_CONNECTION_ERROR;
    } catch (...) {
        return false;
    }
}

Cursor Connection::cursor() { return Cursor(shared_from_this()); }

void Connection::begin() { query("START TRANSACTION", "START TRANSACTION"); }

void Connection::commit() {
    MYSQL* m = live();
    if (api().mysql_commit(m) != 0) raiseError("COMMIT", true);
    noteStatus();
}

void Connection::rollback() {
    if (lost_) {
        // The server ended the transaction when the connection went; nothing to undo.
        close();
        return;
    }
    MYSQL* m = live();
    if (api().mysql_rollback(m) != 0) raiseError("ROLLBACK", true);
    noteStatus();
}

bool Connection::socketQuiet() const noexcept {
    if (!mysql_) return false;
    pollfd p{};
    p.fd = static_cast<int>(api().mysql_get_socket(mysql_.get()));
    if (p.fd < 0) return false;
    p.events = POLLIN | POLLRDHUP;
    // Between statements the server sends nothing: anything to read, a hang-up or an error
    // means it has closed (or is closing) the session.
    return ::poll(&p, 1, 0) == 0;
}

void Connection::ping(bool reconnect, bool transactionOpen) {
    if (lost_) live();  // raises
    // Before a statement (with reconnection) a session whose socket is quiet counts as alive
    // without a round trip; a closed one is found at once, and so is its transaction's loss.
    if (reconnect && socketQuiet()) return;
    if (mysql_ && api().mysql_ping(mysql_.get()) == 0) {
        noteStatus();
        return;
    }
    if (!reconnect) {
        live();
        raiseError("PING");
    }
    if (transactionOpen || (mysql_ && inTransaction()))
        throw loseTransaction(mysql_ ? api().mysql_error(mysql_.get()) : "the connection was closed",
                              CR_SERVER_GONE_ERROR);
    close();  // the broken session goes before a new one is opened
    connectHandle();
}

std::string Connection::escape(std::string_view text) const {
    std::string out;
    escaper()(out, text);
    return textOf(std::move(out));
}

Escaper Connection::escaper() const {
    return [this](std::string& out, std::string_view text) {
        if (!mysql_) throw DatabaseError("the connection is closed", CR_SERVER_GONE_ERROR);
        if (!text_) {
            escapeInto(mysql_.get(), out, text);
            return;
        }
        // The converted bytes are escaped, by the session's own character set.
        std::string converted;
        text_->fromUtf8(text, converted);
        escapeInto(mysql_.get(), out, converted);
    };
}

std::string Connection::literal(const Value& value) const {
    std::string out;
    appendLiteral(out, value, escaper());
    return textOf(std::move(out));
}

std::string Connection::statement(std::string_view sql, const Value& args) const {
    if (!text_) return args.isNone() ? std::string(sql) : mysql::interpolate(sql, args, escaper());
    std::string out;
    if (args.isNone()) text_->fromUtf8(sql, out);
    else out = mysql::interpolate(sql, args, escaper(), kMaxStatementLength,
                                  [this](std::string& to, std::string_view text) { text_->fromUtf8(text, to); });
    return out;
}

std::string Connection::textOf(std::string bytes) const {
    if (!text_) return bytes;
    std::string utf8;
    if (!text_->toUtf8(bytes, utf8))
        throw EncodingError("a statement cannot be read back from the character set " + text_->name());
    return utf8;
}

bool Connection::mayChangeCharset(std::string_view utf8, std::string_view sent,
                                  std::optional<bool> backslashEscapes) const {
    if (!charsetChange_) return false;
    const bool latin1 = text_ && text_->name() == "latin1";
    return charsetChange_({latin1 ? sent : utf8, latin1, backslashEscapes, charsetName()});
}

namespace {

// Whether `value`, reported for `name`, keeps what a connection reads of its session: the
// state's changes reported, and every variable of kTrackedVariables ("*" is all of them).
bool keepsReports(std::string_view name, std::string_view value) {
    if (name == "session_track_state_change") return unicode::equalsIgnoringAsciiCase(value, "ON") || value == "1";
    if (unicode::strip(value) == "*") return true;
    std::vector<std::string> listed;
    for (std::string_view rest = value; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        listed.push_back(unicode::lowerAscii(unicode::strip(rest.substr(0, comma))));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    for (std::string_view wanted = kTrackedVariables; !wanted.empty();) {
        const std::size_t comma = std::min(wanted.find(','), wanted.size());
        if (std::find(listed.begin(), listed.end(), wanted.substr(0, comma)) == listed.end()) return false;
        wanted.remove_prefix(std::min(comma + 1, wanted.size()));
    }
    return true;
}

// Whether the bytes `sent` name the settings of the server's reports (letter case ignored),
// anywhere: in a SET, or in text that EXECUTE or PREPARE runs.
bool namesReports(std::string_view sent) {
    static constexpr std::string_view word = "session_track_";
    if (sent.size() < word.size()) return false;
    for (std::size_t i = 0; i + word.size() <= sent.size(); ++i)
        if (unicode::equalsIgnoringAsciiCase(sent.substr(i, word.size()), word)) return true;
    return false;
}

}  // namespace

void Connection::noteAnswer(bool ok) {
    noteStatus();
    if ((status_ & SERVER_SESSION_STATE_CHANGED) == 0) return;
    reported_.stateChanged = true;
    // Connector/C reads the server's reports from OK packets only; after a result set it
    // still holds an earlier command's.
    if (!ok || !tracking_) return;
    MYSQL* m = mysql_.get();
    const char* data = nullptr;
    std::size_t length = 0;
    bool named = api().mysql_session_track_get_first(m, SESSION_TRACK_STATE_CHANGE, &data, &length) == 0;
    const std::string& own = charsetName();
    // The session's set, or (`collation`) one of its collations: the set's name and "_".
    const auto ownSet = [&](std::string_view value, bool collation) {
        if (collation && (value.size() <= own.size() || value[own.size()] != '_')) return false;
        return unicode::lowerAscii(collation ? value.substr(0, own.size()) : value) == own;
    };
    // The server names each tracked variable the command changed, then its value.
    const auto next = [&](bool first) {
        return (first ? api().mysql_session_track_get_first : api().mysql_session_track_get_next)(
                   m, SESSION_TRACK_SYSTEM_VARIABLES, &data, &length) == 0;
    };
    for (bool more = next(true); more; more = next(false)) {
        const std::string name(data, length);
        if (!next(false)) break;
        const std::string_view value(data, length);
        named = true;
        const bool set = name == "character_set_client" || name == "character_set_connection" ||
                         name == "character_set_results";
        if ((set || name == "collation_connection") && !ownSet(value, !set) && reported_.charset.empty())
            reported_.charset = name + " to " + quoteForMessage(value);
        if (name == "session_track_state_change" || name == "session_track_system_variables") {
            reported_.reportsNamed = true;
            if (!keepsReports(name, value) && reported_.reports.empty())
                reported_.reports = name + " to " + quoteForMessage(value);
        }
        if (name == "sql_mode") {
            modes_.sqlMode = std::string(value);
            modesKnown_ |= 1;
        } else if (name == "character_set_client") {
            modes_.charset = std::string(value);
            modesKnown_ |= 2;
        }
    }
    // A change the server does not name may be one that stopped its reports.
    if (!named) reported_.unnamed = true;
}

bool Connection::drainPending() noexcept {
    MYSQL* m = mysql_.get();
    while (api().mysql_more_results(m)) {
        const int r = api().mysql_next_result(m);
        if (r > 0) return false;
        if (r < 0) break;
        const bool rows = api().mysql_field_count(m) != 0;
        {
            ResultHandle extra(api().mysql_use_result(m));
        }
        noteAnswer(!rows);
    }
    return true;
}

void Connection::keepSession(std::string_view statement, std::string_view sent) {
    // A change the server did not name, by a statement that may have stopped its reports:
    // they are asked for.
    if (tracking_ && reported_.stateChanged && !reported_.reportsNamed &&
        (reported_.unnamed || namesReports(sent))) {
        static constexpr std::string_view ask =
            "SELECT @@SESSION.session_track_state_change, @@SESSION.session_track_system_variables";
        MYSQL* m = live();
        if (api().mysql_real_query(m, ask.data(), ask.size()) != 0) raiseError(ask);
        std::string changed;
        {
            const ResultHandle result(api().mysql_use_result(m));
            MYSQL_ROW row = result ? api().mysql_fetch_row(result.get()) : nullptr;
            const unsigned long* lengths = row ? api().mysql_fetch_lengths(result.get()) : nullptr;
            if (!lengths || api().mysql_num_fields(result.get()) != 2 || !row[0] || !row[1]) {
                changed = "what it reports, which it no longer tells";
            } else {
                const std::string_view state(row[0], lengths[0]), variables(row[1], lengths[1]);
                if (!keepsReports("session_track_state_change", state))
                    changed = "session_track_state_change to " + quoteForMessage(state);
                else if (!keepsReports("session_track_system_variables", variables))
                    changed = "session_track_system_variables to " + quoteForMessage(variables);
            }
            if (result)
                while (api().mysql_fetch_row(result.get())) {
                }
        }
        if (api().mysql_errno(m) != 0) raiseError(ask);
        noteStatus();
        if (!changed.empty() && reported_.reports.empty()) reported_.reports = changed;
    }
    if (reported_.charset.empty() && reported_.reports.empty()) return;
    const Reported was = reported_;
    setBack();
    if (!was.charset.empty())
        throw DatabaseError("the statement ran, and changed the session's character set (" + was.charset +
                                "), in which Quendrix does not convert text: the session was set back to " +
                                quoteForMessage(charsetName()) + "; set the connection's 'charset' instead",
                            0, {}, std::string(statement));
    throw DatabaseError("the statement ran, and changed what the server reports of the session (" + was.reports +
                            "), which Quendrix reads to keep the session's character set and to know where its "
                            "statements may run: the reports were set back",
                        0, {}, std::string(statement));
}

void Connection::setBack() {
    MYSQL* m = live();
    const Reported was = std::exchange(reported_, {});
    reported_.stateChanged = was.stateChanged;
    if (!was.charset.empty()) {
        const std::string& own = charsetName();
        if (api().mysql_set_character_set(m, own.c_str()) != 0) raiseError("SET NAMES " + own);
        noteAnswer(true);
    }
    if (!was.reports.empty()) {
        const std::string sql = sessionTracking();
        if (api().mysql_real_query(m, sql.data(), sql.size()) != 0) raiseError(sql);
        noteAnswer(true);
    }
    reported_.charset.clear();
    reported_.reports.clear();
}

void Connection::settleSession() noexcept {
    if (!mysql_ || lost_ || (reported_.charset.empty() && reported_.reports.empty())) return;
    try {
        setBack();
    } catch (...) {
        // A session whose character set cannot be set back must not run another statement;
        // a transaction open on it goes with it.
        if (inTransaction()) (void)loseTransaction("its character set could not be set back", 0);
        else close();
    }
}

std::string Connection::interpolate(std::string_view sql, const Value& args) const {
    return textOf(statement(sql, args.isNone() ? Value(List{}) : args));
}

// ---- Cursor ---------------------------------------------------------------------------

Cursor::Cursor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;

void Cursor::close() noexcept {
    rows_.clear();
    next_ = 0;
    closed_ = true;
}

void Cursor::execute(std::string_view sql, const Value& args) {
    if (closed_ || !connection_) throw DatabaseError("the cursor is closed");
    rows_.clear();
    next_ = 0;
    rowcount_ = -1;
    lastrowid_ = 0;
    lastExecuted_ = Value();

    Connection& c = *connection_;
    MYSQL* m = c.live();
    // The statement as sent, when the session's character set is not UTF-8 (the last
    // executed text is then what it reads as).
    std::string converted;
    if (!c.text_) {
        lastExecuted_ = args.isNone() ? Value(sql) : Value(c.statement(sql, args));
    } else {
        converted = c.statement(sql, args);
        lastExecuted_ = args.isNone() ? Value(sql) : Value(c.textOf(converted));
    }
    const std::string& text = c.text_ ? converted : lastExecuted_.asText();
    if (c.mayChangeCharset(lastExecuted_.asText(), text, (c.status_ & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0))
        throw DatabaseError("a statement that may change the session's character set is refused: Quendrix converts "
                            "text only in the set the connection's 'charset' names (" +
                                quoteForMessage(c.charsetName()) + "); set 'charset' instead",
                            0, {}, std::string(sql));
    changedSession_ = false;
    c.reported_ = {};
    // Whatever the statement reported before it failed is set back before its error goes on.
    const auto fail = [&](std::exception_ptr error) {
        rows_.clear();
        changedSession_ = c.reported_.stateChanged;
        if (!holdsError<ConnectionLostError>(error)) c.settleSession();
        c.raise(std::move(error));
    };
    if (api().mysql_real_query(m, text.data(), text.size()) != 0) fail(errorOf(m, sql, c.text_.get()));

    if (api().mysql_field_count(m) == 0) {
        rowcount_ = static_cast<std::int64_t>(api().mysql_affected_rows(m));
        lastrowid_ = static_cast<std::int64_t>(api().mysql_insert_id(m));
        c.noteAnswer(true);
    } else {
        ResultHandle res(api().mysql_use_result(m));
        if (!res) fail(errorOf(m, sql, c.text_.get()));
        try {
            readRows(res.get(), rows_, c.text_.get());
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            rows_.clear();
            res.reset();  // reads what is left of the result
            c.noteAnswer(false);
            c.drainPending();
            changedSession_ = c.reported_.stateChanged;
            if (!holdsError<ConnectionLostError>(error)) c.settleSession();
            std::rethrow_exception(error);
        }
        if (api().mysql_errno(m) != 0) {
            // The result broke off: report that error, not what draining may add.
            std::exception_ptr broken = errorOf(m, sql, c.text_.get());
            res.reset();
            c.drainPending();
            fail(std::move(broken));
        }
        res.reset();
        c.noteAnswer(false);
        rowcount_ = static_cast<std::int64_t>(rows_.size());
    }
    if (!c.drainPending()) fail(errorOf(m, sql, c.text_.get()));
    changedSession_ = c.reported_.stateChanged;
    c.keepSession(sql, text);
}

Value Cursor::fetchall() {
    auto out = std::make_shared<List>();
    if (next_ == 0) {
        out->swap(rows_);  // all of them: no row is moved one by one
    } else if (next_ < rows_.size()) {
        out->reserve(rows_.size() - next_);
        for (; next_ < rows_.size(); ++next_) out->push_back(std::move(rows_[next_]));
    }
    rows_.clear();
    next_ = 0;
    return Value(std::move(out));
}

Value Cursor::fetchone() {
    if (next_ >= rows_.size()) return Value();
    return std::move(rows_[next_++]);
}

}  // namespace Quendrix::detail::mysql
