#include "Quendrix/database/driver/mysql_link.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/engine_cursor.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "Quendrix/database/driver/detail/statement_kind.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

namespace client = detail::mysql;
using Kind = Value::Kind;

constexpr std::string_view kModule = "Quendrix.database.driver.mysql_link";
constexpr int kPingAttempts = 5;
constexpr std::int64_t kDefaultPort = 3306;

// The dictionary cursor of one statement, read by member name; it also tells the text it
// sent ("_last_executed").
class MysqlCursor final : public detail::EngineCursor<client::Cursor> {
public:
    explicit MysqlCursor(client::Connection& connection) : EngineCursor(connection.cursor()) {}
    std::string typeName() const override { return "DictCursor"; }
    Value lastExecuted() const override { return cursor_.lastExecuted(); }
    bool changedSession() const noexcept override { return cursor_.changedSession(); }

private:
    Value moreMembers(std::string_view name) override {
        if (name == "_last_executed") return cursor_.lastExecuted();
        noMember(name);
    }
};

// A link of the MySQL driver: one client connection, and the cursor of its statement.
class MysqlLink final : public Link {
public:
    explicit MysqlLink(std::shared_ptr<client::Connection> connection) : connection_(std::move(connection)) {}
    std::string typeName() const override { return "Connection"; }
    std::string repr() const override { return connection_->repr(); }

    void close() override { connection_->close(); }
    void begin() override { connection_->begin(); }
    void commit() override { connection_->commit(); }
    void rollback() override { connection_->rollback(); }
    void run(const std::string& sql, const Value& bind) override { connection_->cursor().execute(sql, bind); }
    bool lost() const noexcept override { return connection_->lost(); }
    bool endLostSessions() override { return connection_->endLostSessions(); }
    void identifySession() override { connection_->identify(); }
    bool answerLost(const std::exception_ptr& failure) const noexcept override { return client::answerLost(failure); }

    client::Connection& connection() { return *connection_; }
    // A new cursor for the next statement; the previous one is let go.
    Cursor& cursor() { return cursor_.emplace(*connection_); }

private:
    std::shared_ptr<client::Connection> connection_;
    std::optional<MysqlCursor> cursor_;
};

client::Connection& connectionOf(Link& link) { return static_cast<MysqlLink&>(link).connection(); }

// How the session of `connection` reads statements, by its own word (asked once per
// session); nullopt when the classifier does not model that reading.
std::optional<detail::SqlReading> readingOf(client::Connection& connection) {
    const client::Connection::SessionModes& modes = connection.sessionModes();
    return detail::sessionReading(modes.sqlMode, modes.charset, connection.charsetName());
}

constexpr StatementRules kRules{
    .linkInGuard = false,
    .readReturnsRowcount = false,
    .lastSql = StatementRules::LastSql::CursorText,
    .writeSetsReadMaster = true,
};

// A text port: the decimal integer it holds (sign and surrounding blanks allowed), else 3306.
Value portNumber(const std::string& text) {
    std::string_view digits = unicode::strip(text);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultPort;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw ValueError("port out of range: " + text);
    return negative ? -value : value;
}

}  // namespace

Mysql_Link::Mysql_Link(const Value& config)
    : BaseDriver(config), sleep_([](std::int64_t s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }) {}

Mysql_Link::~Mysql_Link() = default;

std::shared_ptr<Mysql_Link> Mysql_Link::create(const Value& config) {
    checkArg(config, "config", Kind::Map);
    if (config.isNone()) throw TypeError("'NoneType' object does not support item assignment");
    config.asMap().set("type", "mysql");
    return completeConstruction(std::shared_ptr<Mysql_Link>(new Mysql_Link(config)));
}

std::string Mysql_Link::typeName() const { return "Mysql_Link"; }

std::shared_ptr<Link> Mysql_Link::_createConnection(const Value& config) {
    diag(kModule, "_createConnection", "创建数据库连接");
    checkArg(config, "config", Kind::Map);
    if (config.isNone()) throw TypeError("'NoneType' object is not subscriptable");
    Map& map = config.asMap();
    if (!map.contains("user") && map.contains("username")) map.set("user", map.get("username"));
    if (Value* port = map.lookup(Value("port")); port && port->isText()) *port = portNumber(port->asText());
    if (!map.contains("cursorclass")) map.set("cursorclass", client::dictCursorClass());

    // Only the allow-list reaches the client, in the map's order.
    const std::vector<std::string>& allowed = client::optionNames();
    Map options;
    for (const auto& [key, value] : map)
        if (key.isText() && std::find(allowed.begin(), allowed.end(), key.asText()) != allowed.end())
            options.set(key, value);
    // The session converts text in one set only: a statement that may change it is refused.
    const auto charsetChange = [](const client::StatementBytes& s) {
        return detail::mayChangeSessionCharset(s.text, s.latin1 ? detail::SqlCharset::Latin1 : detail::SqlCharset::Utf8,
                                               s.backslashEscapes, s.charset);
    };
    return std::make_shared<MysqlLink>(client::Connection::open(options, charsetChange));
}

bool Mysql_Link::ping(std::shared_ptr<Link> connect, bool reconnect) {
    diag(kModule, "ping", "测试数据连连接是否成功");
    if (!connect) {
        if (!_linkID) getConnection(true);
        if (!_linkID) return false;
        connect = _linkID;
    }
    client::Connection& connection = connectionOf(*connect);
    if (!reconnect) {
        try {
            connection.ping(false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // No reconnection under an open level or branch of the driver's, whatever the server
    // last said: a new session would carry on outside the transaction.
    const bool transactionOpen = _transTimes > 0 || !_transactionXId.isNone();
    for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
        try {
            connection.ping(true, transactionOpen);
            return true;
        } catch (const TransactionLostError&) {
            // Reconnecting would carry on outside the transaction: no attempt can help.
            return false;
        } catch (const std::exception&) {
        }
        sleep_(1);
    }
    return false;
}

PreparedSql Mysql_Link::prepareSQL(const Value& sql, const Value& bind) { return rewriteForMysql(sql, bind); }

detail::ReadKind Mysql_Link::readKind(Link& link, const std::string& sql, const Value& bind) {
    client::Connection& connection = connectionOf(link);
    try {
        const std::optional<detail::SqlReading> reading = readingOf(connection);
        return reading ? detail::readKind(connection.sent(sql, bind), *reading) : detail::ReadKind::Other;
    } catch (const std::exception&) {
        // A session that cannot say how it reads, or a statement that cannot be written for
        // it: not certainly a read. The write link runs it (and raises what it raises there).
        return detail::ReadKind::Other;
    }
}

bool Mysql_Link::leavesSessionAlone(Link& link, const std::string& sql, const Value& bind) {
    client::Connection& connection = connectionOf(link);
    std::string sent;
    try {
        sent = connection.sent(sql, bind);
    } catch (const std::exception&) {
        return true;  // the cursor refuses it the same way, before anything is sent
    }
    // Most statements read alike under every reading; only where they differ is the session
    // asked (before the statement, so that its own results stay the last).
    if (const std::optional<bool> every = detail::leavesSessionAloneUnderEveryReading(sent)) return *every;
    try {
        const std::optional<detail::SqlReading> reading = readingOf(connection);
        return reading && detail::leavesSessionAlone(sent, *reading);
    } catch (const std::exception&) {
        return false;
    }
}

bool Mysql_Link::writeLinkOnly() {
    // The settings as the client reads them (exact names).
    const Map& config = _config.asMap();
    if (const Value* charset = config.lookup(std::string_view("charset")); charset && charset->isText()) {
        try {
            if (!detail::charsetBytes(client::sessionCharset(charset->asText()).name)) return true;
        } catch (const std::exception&) {
            // No link opens with it; opening one reports why.
        }
    }
    // `sql_mode` is set after `init_command` has run, so it is the session's mode.
    if (const Value* mode = config.lookup(std::string_view("sql_mode")); mode && mode->isText())
        return !detail::quotingOfSqlMode(mode->asText());
    const Value* command = config.lookup(std::string_view("init_command"));
    return command && command->isText() && detail::namesUnmodelledSqlMode(command->asText());
}

bool Mysql_Link::ownsTransaction(Link& link) {
    // Asked outside the driver's levels only: whatever the statement left open (a read with
    // `autocommit` off, a function that wrote, a transaction begun by SQL text) is ended, by
    // the server's word, not the statement's text.
    return connectionOf(link).transactionMayBeOpen();
}

Value Mysql_Link::_executeSQL(const Value& sql, const Value& bind, bool master, const Value& callback) {
    return runStatement(sql, bind, master, callback);
}

const StatementRules& Mysql_Link::statementRules() const noexcept { return kRules; }

Cursor& Mysql_Link::openCursor(Link& link) { return static_cast<MysqlLink&>(link).cursor(); }

}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    if (auto missing = Quendrix::detail::mysql::loadClientLibrary())
        Quendrix::printLine("[Quendrix.database.driver.mysql_link] the MySQL client could not be loaded (" + *missing +
                            "); install the MySQL client (MariaDB Connector/C, Debian package libmariadb3) to "
                            "open MySQL connections");
    registrar.add<Quendrix::BaseDriver, const Quendrix::Value&>(
        "Mysql_Link",
        [](const Quendrix::Value& config) -> std::shared_ptr<Quendrix::BaseDriver> {
            return Quendrix::Mysql_Link::create(config);
        });
}
