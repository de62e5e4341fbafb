#include "Quendrix/database/driver/link_core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/split.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/placeholders.h"
#include "Quendrix/database/driver/detail/statement_kind.h"
#include "Quendrix/database/driver/detail/printable_config.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

using Kind = Value::Kind;
namespace placeholders = detail::placeholders;
namespace printable = detail::printable;

constexpr std::string_view kModule = "Quendrix.database.driver.link_core";

// The 22 ConnectionConfig defaults, in order, each driver with its own containers.
Value connectionDefaults(Value debug) {
    auto map = std::make_shared<Map>();
    map->reserve(24);
    map->set("type", "");
    map->set("host", "");
    map->set("port", Value());
    map->set("database", "");
    map->set("username", "");
    map->set("password", "");
    map->set("params", Map{});
    map->set("charset", "utf8");
    map->set("prefix", "");
    map->set("deploy", 0);
    map->set("rw_separate", false);
    map->set("master_num", 1);
    map->set("slave_no", "");
    map->set("read_master", false);
    map->set("strict", true);
    map->set("fields_cache", false);
    map->set("trigger_sql", true);
    map->set("builder", "");
    map->set("query", "");
    map->set("break_reconnect", false);
    map->set("break_match_str", List{});
    map->set("debug", std::move(debug));
    return Value(std::move(map));
}

// The debug flag: the setting "database.debug" when present, else the environment value
// "debug"; none or blank text means true.
Value debugFlag() {
    const Value env = Env::get("debug");
    return Str::default_(Config::get("database.debug", env), true);
}

std::string errorKind(const std::exception_ptr& error, std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        message = e.what();
        return e.kind();
    } catch (const std::exception& e) {
        message = e.what();
        return "std::exception";
    } catch (...) {
        message = "unknown exception";
        return "Exception";
    }
}

const std::string& sqlText(const Value& sql) {
    if (!sql.isText()) throw TypeError("SQL text is needed, got " + sql.typeName());
    return sql.asText();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cursor and StoredError

Cursor::~Cursor() = default;

std::string Cursor::typeName() const { return "Cursor"; }

Value Cursor::lastExecuted() const { return Value(); }

StatementText::~StatementText() = default;

void Cursor::close() noexcept {}

bool Cursor::changedSession() const noexcept { return false; }

void Cursor::noMember(std::string_view name) const {
    throw AttributeError("'" + typeName() + "' object has no attribute " + quoteForMessage(name));
}

StoredError::StoredError(std::exception_ptr error) : error_(std::move(error)) { kind_ = errorKind(error_, message_); }

StoredError::~StoredError() = default;

std::string StoredError::typeName() const { return kind_; }

std::string StoredError::repr() const {
    Value message = isValidUtf8(message_) ? Value(message_) : Value(Bytes(message_));
    return kind_ + "(" + message.repr() + ")";
}

// ---------------------------------------------------------------------------------------
// Construction and configuration

const std::array<std::string_view, 128> BaseDriver::_special_chars_map = [] {
    static char ascii[128];
    std::array<std::string_view, 128> table{};
    for (std::size_t i = 0; i < 128; ++i) {
        ascii[i] = static_cast<char>(i);
        table[i] = std::string_view(&ascii[i], 1);
    }
    table[0] = "\\0";
    table['\n'] = "\\n";
    table['\r'] = "\\r";
    table[26] = "\\Z";
    table['"'] = "\\\"";
    table['\''] = "\\'";
    table['\\'] = "\\\\";
    return table;
}();

BaseDriver::BaseDriver(const Value& config) {
    checkArg(config, "config", Kind::Map);
    _config = connectionDefaults(debugFlag());
    _error = "";
    _queryStr = "";
    if (config.isMap()) {
        Map& target = _config.asMap();
        for (const auto& [key, val] : config.asMap()) target.set(key, val);
    }
}

BaseDriver::~BaseDriver() = default;

std::string BaseDriver::typeName() const {
    const Value* type = _config.isMap() ? _config.asMap().lookup(std::string_view("type")) : nullptr;
    if (!type || !type->isText() || type->asText().empty()) return "BaseDriver";
    return unicode::capitalize(type->asText()) + "_Link";
}

void BaseDriver::makeBuilder() {
    std::shared_ptr<const ComposerClass> cls = getBuilderClass();
    _builder = (*cls)(*this);
    if (!_builder) throw ImportError("the SQL builder class '" + cls->name() + "' made no builder");
}

Value BaseDriver::getConfig(const Value& key, const Value& default_) {
    checkArg(key, "key", Kind::Text);
    if (Str::empty(key)) return _config;
    return Arr::getIgnoreCase(_config, key, default_);
}

Value BaseDriver::dbType() { return checkResult(getConfig("type", Value()), Kind::Text); }

std::shared_ptr<const ComposerClass> BaseDriver::getBuilderClass() {
    if (!Str::empty(getConfig("builder"))) {
        printLine("config.builder =  " + getConfig("builder").str());
        throw Error("自定义Builder类配置");
    }
    const Value type = getConfig("type");
    if (!type.isText()) throw TypeError("the connection type must be text, got " + type.typeName());
    return Loader::findInPackage<ComposerClass>("Quendrix.database.builder",
                                                unicode::capitalize(type.asText()) + "_Composer");
}

std::shared_ptr<const QueryClass> BaseDriver::getQueryClass() {
    if (!Str::empty(getConfig("query"))) {
        printLine("config.query =  " + getConfig("query").str());
        throw Error("自定义查询类配置");
    }
    return Loader::findInPackage<QueryClass>("Quendrix.database.query", "Query");
}

bool BaseDriver::debugOn() { return settingIsTrue("debug", true); }

bool BaseDriver::settingIsTrue(std::string_view key, bool default_) {
    // The setting getConfig finds for a lower-case key without ".": the key itself, else the
    // first key that lower-cases to it; found without the checks and copies.
    const Map& config = _config.asMap();
    if (const Value* value = config.lookup(key)) return value->truth();
    if (const Value* value = detail::listkit::findKeyIgnoreCase(config, key)) return value->truth();
    return default_;
}

// ---------------------------------------------------------------------------------------
// Links

bool BaseDriver::ping(std::shared_ptr<Link> connect, bool) {
    if (connect) return !connect->closed();
    if (!_linkID) getConnection(true);
    return _linkID && !_linkID->closed();
}

void BaseDriver::forgetClosedLinks() {
    // Under an open level or XA branch a closed link stays: its transaction went with it,
    // which the engine reports (Link::lost) until the outermost rollback acknowledges it.
    if (_transTimes != 0 || !_transactionXId.isNone()) return;
    const auto gone = [](const std::shared_ptr<Link>& link) { return link && link->closed() && !link->lost(); };
    for (auto it = _links.begin(); it != _links.end();) it = gone(it->second) ? _links.erase(it) : std::next(it);
    for (std::shared_ptr<Link>* held : {&_linkID, &_linkRead, &_linkWrite})
        if (gone(*held)) held->reset();
}

std::shared_ptr<Link> BaseDriver::getConnection(bool master) {
    forgetClosedLinks();
    if (settingIsTrue("deploy")) {
        // An open transaction or XA branch runs on the write link, reads included: they
        // must see its own uncommitted work.
        if (master || _transTimes != 0 || !_transactionXId.isNone()) {
            if (!_linkWrite) _linkWrite = multiConnect(true);
            _linkID = _linkWrite;
        } else {
            if (!_linkRead) _linkRead = multiConnect(false);
            _linkID = _linkRead;
        }
    } else if (!_linkID) {
        std::shared_ptr<Link> link = connect();
        _linkID = link;
        _linkRead = link;
        _linkWrite = link;
    }
    if (!_linkID) return nullptr;
    ping(_linkID, true);
    return _linkID;
}

std::shared_ptr<Link> BaseDriver::heldWriteLink() { return _linkWrite; }

std::int64_t BaseDriver::drawServer(std::int64_t low, std::int64_t high) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(low, high)(engine);
}

std::shared_ptr<Link> BaseDriver::multiConnect(bool master) {
    static constexpr const char* keys[] = {"host", "username", "password", "port", "database", "dsn"};
    const Map& config = _config.asMap();

    // The server lists: text split at every ",", lists and tuples item by item.
    std::vector<std::pair<const char*, std::vector<Value>>> lists;
    std::size_t servers = 0;
    for (const char* key : keys) {
        const Value value = config.get(key);
        if (Utils::empty(value)) continue;
        std::vector<Value> entries;
        if (value.isText()) {
            List pieces = commaPieces(value.asText());
            entries.assign(std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
        } else if (value.isList() || value.isTuple()) {
            entries = value.items();
        } else {
            continue;
        }
        servers = std::max(servers, entries.size());
        lists.emplace_back(key, std::move(entries));
    }

    // The server index: draws are uniform over [low, end).
    auto draw = [this](std::int64_t low, std::int64_t end) {
        if (end <= low)
            throw ValueError("empty range for the server draw: from " + std::to_string(low) + " to " +
                             std::to_string(end - 1));
        return drawServer(low, end - 1);
    };
    auto integer = [&](const char* key, const Value& fallback) {
        const Value v = config.get(key, fallback);
        if (!v.isInt() && !v.isBool()) throw TypeError(std::string(key) + " must be an integer, got " + v.typeName());
        return v.asInt();
    };
    const auto count = static_cast<std::int64_t>(servers);
    std::int64_t index;
    bool replica = false;  // a server no write link is drawn from
    if (config.get("rw_separate").truth()) {
        const Value slave = config.get("slave_no");
        if (master) {
            index = draw(0, integer("master_num", 1));
        } else if (slave.isInt() || slave.isBool()) {
            index = slave.asInt();
            if (index < 0) throw ValueError("slave_no must not be negative, got " + std::to_string(index));
            const Value primaries = config.get("master_num", 1);
            replica = (primaries.isInt() || primaries.isBool()) && index >= primaries.asInt();
        } else {
            index = draw(integer("master_num", 1), count);
            replica = true;
        }
    } else {
        index = draw(0, count);
    }

    // The link map: each listed key with its entry at the index, or its last entry.
    Value linkMap(Map{});
    for (const auto& [key, entries] : lists) {
        const auto at = static_cast<std::uint64_t>(index) < entries.size() ? static_cast<std::size_t>(index)
                                                                          : entries.size() - 1;
        linkMap.asMap().set(key, entries[at]);
    }
    // Every other setting applies to every server, as a one-server link gets it (a copy):
    // a link must not lose its character set, time-outs or TLS options. `trigger_sql` is
    // left out, so distributed links open silently, and so is the client's own name of a
    // per-server entry (`user`, `passwd`, `db`), so the server's entry wins. Without any
    // server list the map stays empty and the link opens with the whole configuration.
    if (!lists.empty()) {
        static constexpr std::pair<const char*, const char*> aliases[] = {
            {"username", "user"}, {"password", "passwd"}, {"database", "db"}};
        auto listed = [&](std::string_view key) {
            return std::any_of(lists.begin(), lists.end(), [&](const auto& list) { return list.first == key; });
        };
        auto leftOut = [&](const Value& key) {
            if (!key.isText()) return false;
            const std::string& name = key.asText();
            if (name == "trigger_sql") return true;
            for (const char* own : keys)
                if (name == own) return true;
            for (const auto& [entry, alias] : aliases)
                if (name == alias && listed(entry)) return true;
            return false;
        };
        Map& map = linkMap.asMap();
        for (const auto& [key, value] : config)
            if (!leftOut(key)) map.set(key, value.deepCopy());
    }
    // A replica's link runs plain reads only, each ending its own transaction (autocommit),
    // whatever `autocommit` says of the caller's session: a transaction left open there would
    // keep its snapshot and hold its locks against replication.
    if (replica) {
        if (linkMap.asMap().empty()) linkMap = _config.deepCopy();
        linkMap.asMap().set("autocommit", true);
    }
    return connect(linkMap, index);
}

std::shared_ptr<Link> BaseDriver::connect(const Value& config, std::int64_t linkNum) {
    checkArg(config, "config", Kind::Map);
    forgetClosedLinks();
    if (auto it = _links.find(linkNum); it != _links.end()) return it->second;
    try {
        const Value map = config.isMap() && !config.asMap().empty() ? config : _config.deepCopy();
        const auto started = std::chrono::steady_clock::now();
        std::shared_ptr<Link> link = _createConnection(map);
        if (!link) throw DatabaseError("the engine opened no link");
        _links[linkNum] = link;
        if (map.isMap() && map.asMap().get("trigger_sql").truth()) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%f", elapsed.count());
            printLine("CONNECT:[ UseTime: " + std::string(seconds) + "s] " + printable::printableConfig(map).repr());
        }
        return link;
    } catch (...) {
        _error = Value(std::make_shared<StoredError>(std::current_exception()));
        if (debugOn()) printTrace(std::current_exception());
        return nullptr;
    }
}

void BaseDriver::close() {
    diag(kModule, "close", "关闭连接");
    lastSql();  // a text still to be made needs its link
    _transTimes = 0;
    _isTransactionBegin = false;
    // An XA id kept past close would make every later link of this driver count as
    // inside a transaction, so its writes would never be committed.
    _transactionXId = Value();
    _sessionChanged = false;
    for (auto& [index, link] : _links) {
        try {
            link->close();
        } catch (const std::exception& e) {
            printLine(e.what());
        } catch (...) {
            printLine("unknown error while closing a link");
        }
    }
    _linkID.reset();
    _linkRead.reset();
    _linkWrite.reset();
    _links.clear();
}

// ---------------------------------------------------------------------------------------
// SQL execution

Value BaseDriver::query(const Value& sql, const Value& bind, bool master) {
    checkArg(sql, "sql", Kind::Text);
    return checkResult(_executeSQL(sql, bind, _read_master || master, "fetchall"), Kind::List);
}

Value BaseDriver::fetchall(const Value& sql, const Value& bind, bool master) {
    checkArg(sql, "sql", Kind::Text);
    return checkResult(_executeSQL(sql, bind, _read_master || master, "fetchall"), Kind::List);
}

Value BaseDriver::fetchone(const Value& sql, const Value& bind, bool master) {
    checkArg(sql, "sql", Kind::Text);
    return checkResult(_executeSQL(sql, bind, _read_master || master, "fetchone"), Kind::Map);
}

Value BaseDriver::execute(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    return _executeSQL(sql, bind, true);
}

void BaseDriver::statement(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    _executeSQL(sql, bind);
}

Value BaseDriver::value(const Value& query, const Value& field, const Value& default_) {
    checkArg(field, "field", Kind::Text);
    const Value row = fetchone(query.isText() ? query : Value(), Value(), true);
    return Arr::getIgnoreCase(row, field, default_);
}

Value BaseDriver::column(const Value& query, const Value& column, const Value& key) {
    checkArg(key, "key", Kind::Text);
    const Value rows = fetchall(query.isText() ? query : Value(), Value(), true);
    auto result = std::make_shared<List>();
    if (Utils::empty(rows)) return Value(std::move(result));
    result->reserve(rows.asList().size());
    for (const Value& row : rows.asList()) result->push_back(Arr::getIgnoreCase(row, column));
    return Value(std::move(result));
}

Value BaseDriver::select(BaseQuery& query) {
    const std::string sql = _builder->select(query);
    printLine("执行查询操作： " + sql);
    return Value();
}

std::shared_ptr<BaseQuery> BaseDriver::newQuery() {
    std::shared_ptr<const QueryClass> cls = getQueryClass();
    return (*cls)(std::static_pointer_cast<QueryHost>(shared_from_this()));
}

std::shared_ptr<BaseQuery> BaseDriver::table(const Value& table) {
    std::shared_ptr<BaseQuery> q = newQuery();
    q->table(table);
    return q;
}

std::shared_ptr<BaseQuery> BaseDriver::name(const Value& name) {
    std::shared_ptr<BaseQuery> q = newQuery();
    q->name(name);
    return q;
}

Value BaseDriver::getLastSql() { return checkResult(lastSql(), Kind::Text); }

Value BaseDriver::lastSql() {
    if (_queryText) _queryStr = std::exchange(_queryText, nullptr)->render();
    return _queryStr;
}

void BaseDriver::setLastSql(Value text) {
    _queryText.reset();
    _queryStr = std::move(text);
}

void BaseDriver::setLastSql(const std::shared_ptr<const StatementText>& text) {
    if (_queryText != text) _queryText = text;  // an engine may hand the same object each time
}

Value BaseDriver::getLastError() { return _error; }

// ---------------------------------------------------------------------------------------
// Helpers for engines

bool BaseDriver::isWriteStatement(const Value& sql) { return sql.isText() && detail::leadsWithWrite(sql.asText()); }

bool BaseDriver::separatesReads() {
    const Value* separate = _config.asMap().lookup(std::string_view("rw_separate"));
    return separate && separate->truth() && settingIsTrue("deploy");
}

bool BaseDriver::routesReads() { return _transTimes == 0 && _transactionXId.isNone() && separatesReads(); }

BaseDriver::ReadRoute BaseDriver::routeOnText(const Value& sql, bool master) {
    ReadRoute route;
    if (!sql.isText() || _sessionChanged || writeLinkOnly()) return route;
    const detail::PossibleReads possible = detail::possibleReads(sql.asText());
    if (possible.diagnostics) {
        const bool previousOnReadLink = _linkID && _linkID == _linkRead && _linkID != _linkWrite;
        if (!previousOnReadLink) return route;
        route.diagnostics = true;
    }
    route.read = !master && possible.read;
    return route;
}

detail::ReadKind BaseDriver::readKind(Link&, const std::string& sql, const Value&) { return detail::readKind(sql); }

bool BaseDriver::leavesSessionAlone(Link&, const std::string& sql, const Value&) {
    return detail::leavesSessionAloneUnderEveryReading(sql).value_or(false);
}

bool BaseDriver::writeLinkOnly() { return false; }

bool BaseDriver::mayWrite(const Value& sql) {
    return isWriteStatement(sql) || !sql.isText() || !detail::isReadUnderEveryReading(sql.asText());
}

void BaseDriver::reportFailure(const std::exception_ptr& error) {
    if (debugOn()) {
        printTrace(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Log::error(e);
    } catch (...) {
        Log::error("unknown exception");
    }
}

bool BaseDriver::ownsTransaction(Link&) { return false; }

const StatementRules& BaseDriver::statementRules() const noexcept {
    static constexpr StatementRules rules;
    return rules;
}

Cursor& BaseDriver::openCursor(Link&) {
    throw NotImplementedError(typeName() + " gives no cursor: an engine that runs its statements through the "
                              "shared statement path supplies openCursor");
}

// ---------------------------------------------------------------------------------------
// The statement path

Value BaseDriver::runStatement(const Value& sql, const Value& bind, bool master, const Value& callback) {
    checkArg(sql, "sql", Kind::Text);
    const StatementRules& rules = statementRules();
    const bool write = isWriteStatement(sql);
    if (write) master = true;
    // Whether the statement may change data (read as the loss rules read it, so a CALL or a
    // write after a comment counts): outside a transaction it is committed at once and rolled
    // back after a failure, and it gives its row count. One that only controls a transaction
    // is left as it asked; one the read link's session runs as a certain read changes nothing.
    // Whether the statement only controls a transaction: read once, when first needed.
    std::optional<bool> controls;
    const auto controlOnly = [&] {
        if (!controls) controls = sql.isText() && detail::controlsTransaction(sql.asText());
        return *controls;
    };
    bool changes = write || (sql.isText() && mayWrite(sql) && !controlOnly());
    // With reads routed to a replica, a statement the text allows there (routeOnText, which
    // needs no session) goes to the read link only when that link's session (after its
    // liveness check, which may have opened a new one) reads it as a kind the route allows.
    ReadRoute route;
    if (!write && routesReads()) {
        route = routeOnText(sql, master);
        master = !route.any();
    }
    bool onReadLink = false;

    Value result;
    // The text and Bind values: the caller's until prepareSQL hands on its own; the failure
    // handler renders these.
    const Value* text = &sql;
    const Value* values = &bind;
    Value preparedText, preparedValues;
    std::shared_ptr<Link> link;
    Cursor* cursor = nullptr;
    static const Value none;
    const auto bound = [&]() -> const Value& { return Utils::empty(*values) ? none : *values; };
    bool committing = false;
    bool watchSession = false;  // whether the statement may change the caller's session where it counts
    const auto prepare = [&] {
        if (text == &preparedText) return;
        PreparedSql prepared = prepareSQL(sql, bind);
        preparedText = trustedText(std::move(prepared.sql));
        preparedValues = std::move(prepared.bind);
        text = &preparedText;
        values = &preparedValues;
    };
    const auto takeLink = [&] {
        link = getConnection(master);
        if (link && route.any()) {
            prepare();
            const detail::ReadKind kind = readKind(*link, text->asText(), bound());
            onReadLink = (route.read && kind == detail::ReadKind::Read) ||
                         (route.diagnostics && kind == detail::ReadKind::Diagnostics);
            if (!onReadLink) link = getConnection(true);
            else changes = false;
        }
        if (link) cursor = &openCursor(*link);
        return link != nullptr;
    };
    // The last SQL text of an engine whose cursor keeps it, after whatever happened.
    const auto noteSent = [&] {
        if (cursor && rules.lastSql == StatementRules::LastSql::CursorText) setLastSql(cursor->lastExecuted());
    };

    if (!rules.linkInGuard) {
        if (!takeLink()) return result;  // the failed opening is recorded and reported already
        prepare();
    }
    try {
        if (rules.linkInGuard) {
            prepare();
            if (!takeLink()) raiseNoLink();
        }
        // A change of the caller's session keeps every later statement where the session is:
        // one the text shows, before it is sent, and one the server reports, after it ran.
        watchSession = !onReadLink && !_sessionChanged && separatesReads() && !writeLinkOnly();
        if (watchSession) _sessionChanged = !leavesSessionAlone(*link, text->asText(), bound());
        cursor->execute(text->asText(), bound());
        if (watchSession && cursor->changedSession()) _sessionChanged = true;
        // Outside a transaction a statement that may write is committed at once, and so is
        // a transaction the link holds after it, unless the statement only controls one.
        if (!TransactionInterface::inTransaction() && (changes || (ownsTransaction(*link) && !controlOnly()))) {
            committing = true;
            _linkID->commit();
        }
        if (changes && rules.writeSetsReadMaster && settingIsTrue("deploy") && settingIsTrue("read_master"))
            _read_master = true;
        if (Utils::empty(callback)) {
            static const Value rowcount = "rowcount";
            if (changes || rules.readReturnsRowcount) gatherCallback(*cursor, rowcount, result);
        } else {
            gatherCallback(*cursor, callback, result);
        }
        noteSent();
        cursor->close();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        noteSent();
        if (watchSession && cursor && cursor->changedSession()) _sessionChanged = true;
        if (cursor) cursor->close();
        handleStatementFailure(failure, changes || committing, controlOnly(), *text, *values,
                               link && link->answerLost(failure));
    }
    return result;
}

void BaseDriver::handleStatementFailure(const std::exception_ptr& failure, bool write, bool controlOnly,
                                        const Value& text, const Value& values, bool noAnswer) {
    if (TransactionInterface::inTransaction()) std::rethrow_exception(failure);
    if (_linkID) {
        if (holdsError<TransactionLostError>(failure)) {
            // A transaction begun outside the driver (by SQL text) went with the session:
            // acknowledge the loss so that the next statement reconnects.
            acknowledgeLoss(*_linkID);
        } else if (holdsError<ConnectionLostError>(failure)) {
            // The server has ended the session, and with it anything left to undo.
        } else if (write || (!controlOnly && ownsTransaction(*_linkID))) {
            _linkID->rollback();
        }
    }
    // A statement that may write and went out without an answer may have been carried out
    // (and committed) or not: the caller must not take it for a plain failure and retry it.
    std::exception_ptr recorded = failure;
    if (noAnswer && (write || mayWrite(text))) {
        try {
            std::rethrow_exception(failure);
        } catch (const DatabaseError& e) {
            recorded = std::make_exception_ptr(
                unanswered(e, "the statement", "the outcome of the statement is unknown, it may have been carried out "
                                                "(and committed) or not"));
        } catch (...) {
        }
    }
    _error = Value(std::make_shared<StoredError>(recorded));
    if (statementRules().lastSql == StatementRules::LastSql::TraceAndLiteralOnFailure)
        setLastSql(getRealSql(text, values));
    reportFailure(recorded);
}

void BaseDriver::raiseNoLink() const {
    if (_error.isObject())
        if (const auto* stored = dynamic_cast<const StoredError*>(_error.asObject().get())) stored->rethrow();
    throw DatabaseError("no link to the database could be opened");
}

Value BaseDriver::callbackMember(Cursor& cursor, const Value& fn) {
    if (!fn.isText()) throw TypeError("attribute name must be string, not '" + fn.typeName() + "'");
    return cursor.member(fn.asText());
}

void BaseDriver::gatherCallback(Cursor& cursor, const Value& callback, Value& result) {
    if (callback.isText()) {
        result = callbackMember(cursor, callback);
    } else if (callback.isList() || callback.isTuple()) {
        const std::vector<Value> names = callback.items();
        result = Value(List{});
        List& list = result.asList();
        list.reserve(names.size());
        for (const Value& name : names) list.push_back(callbackMember(cursor, name));
    } else if (callback.isMap()) {
        const Map labels = callback.asMap();
        result = Value(Map{});
        Map& map = result.asMap();
        map.reserve(labels.size());
        for (const auto& [label, name] : labels) map.set(label, callbackMember(cursor, name));
    }
}

// ---------------------------------------------------------------------------------------
// Placeholders and literal SQL

PreparedSql BaseDriver::prepareSQL(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    return {std::string(unicode::strip(sqlText(sql))), bind};
}

PreparedSql BaseDriver::rewriteForMysql(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    std::string_view text = unicode::strip(sqlText(sql));
    if (Utils::empty(bind)) return {std::string(text), Value()};
    if (bind.isList() || bind.isTuple()) return {placeholders::replaceAll(text, '?', "%s"), bind};
    if (bind.isMap()) {
        return {placeholders::replaceNamed(text, bind.asMap(),
                                           [](const Value&, const Value&, const std::string& name) {
                                               return "%(" + name + ")s";
                                           }),
                bind};
    }
    return {std::string(text), bind};
}

Value BaseDriver::getRealSql(const Value& sql, const Value& bind) {
    if (Utils::empty(bind)) return checkResult(sql, Kind::Text);
    if (bind.isList() || bind.isTuple())
        return Value(placeholders::fillPositional(sqlText(sql), bind.sequence(),
                                                  [this](const Value& v) { return escape_string(v); }));
    if (bind.isMap()) {
        return Value(placeholders::replaceNamed(sqlText(sql), bind.asMap(),
                                                [this](const Value&, const Value& val, const std::string&) {
                                                    return escape_string(val);
                                                }));
    }
    return checkResult(sql, Kind::Text);
}

std::string BaseDriver::escape_string(const Value& value) {
    const std::string plain = value.isText() ? std::string() : value.str();
    // Another value's text form goes bare only when the table changes none of it: one
    // holding quotes (bytes, lists, maps) would leave a quote open after its escapes.
    const bool quoted = value.isText() || std::any_of(plain.begin(), plain.end(), [](char c) {
                            const auto u = static_cast<unsigned char>(c);
                            return u < 128 && _special_chars_map[u].size() != 1;
                        });
    const std::string& text = value.isText() ? value.asText() : plain;
    std::string out;
    out.reserve(text.size() + 2);
    if (quoted) out += '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 128) out += _special_chars_map[u];
        else out += c;
    }
    if (quoted) out += '"';
    return out;
}

}  // namespace Quendrix
