// Sqlite_Link: the driver of every connection whose type is "sqlite", in the plug-in
// Quendrix.database.driver.sqlite_link.
//
// Loading the plug-in binds the SQLite engine (SQLCipher when installed, else plain SQLite
// after a one-line notice; see detail/sqlite_api.h) and registers the class. A driver
// opens one link per server index, on first need:
//  - the open options are the configuration's `database`, `timeout`, `detect_types`,
//    `isolation_level` (default "": the link begins a deferred transaction before a
//    write), `check_same_thread`, `factory`, `cached_statements` and `uri`;
//  - ":memory:" is an in-memory database of its own; any other relative `database` lies
//    under the data directory (DATA_PATH, by default RUNTIME_PATH/data), whose missing
//    directories are created;
//  - a `password` is sent as the SQLCipher key, a `journal_mode` (DELETE, TRUNCATE,
//    PERSIST, MEMORY, WAL or OFF) as "PRAGMA journal_mode"; a password while only plain
//    SQLite is bound fails the link instead of creating an unencrypted database;
//  - rows are maps from column name to value, and every statement started on the link is
//    recorded (with its values written in) as the driver's last SQL text.
// _executeSQL is the driver base's statement path with SQLite's rules: taking the link,
// preparing the SQL and opening the cursor are part of the guarded statement (no link is a
// failed statement); a read without a callback returns its row count; the last SQL text is
// the engine's trace, and the literal SQL of a failed statement outside a transaction. A
// transaction the link began by itself (before a write hidden from the write test) is
// committed, or after a failure rolled back, like a write's.
//
// Threads: a driver configured with `check_same_thread` false may be shared by threads.
// Its links are opened in the engine's serialized mode, and the driver runs one statement
// at a time under a lock of its own (its step, commit and result gathering together), as
// it does its link and transaction steps, its close, its last SQL text and error, and the
// schema readers that fill its caches. With the check on (the default) no lock is taken.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/rows.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/driver/detail/engine_cursor.h"
#include "Quendrix/database/driver/detail/sqlite_db.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/meta/sqlite_schema.h"
#include "Quendrix/database/driver/transaction/sqlite_commitflow.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

namespace engine = detail::sqlite;

// The keys of a connection's configuration that are open options of a link.
constexpr std::string_view kOpenOptions[] = {"database",          "timeout", "detect_types",
                                             "isolation_level",   "check_same_thread", "factory",
                                             "cached_statements", "uri"};

bool isOpenOption(const Value& key) {
    if (!key.isText()) return false;
    for (std::string_view option : kOpenOptions)
        if (key.asText() == option) return true;
    return false;
}

// The cursor of one statement, read by callback member names.
class SqliteCursor final : public detail::EngineCursor<engine::Cursor> {
public:
    using EngineCursor::EngineCursor;
    std::string typeName() const override { return "Cursor"; }
};

// An SQLite connection as the driver base holds it, with the cursor its statements run on.
class SqliteLink final : public Link {
public:
    explicit SqliteLink(std::shared_ptr<engine::Connection> connection)
        : connection_(std::move(connection)), cursor_(connection_->cursor()) {}
    ~SqliteLink() override = default;

    std::string typeName() const override { return "Connection"; }
    void close() override { connection_->close(); }
    void begin() override { connection_->execute("BEGIN TRANSACTION"); }
    void commit() override { connection_->commit(); }
    void rollback() override { connection_->rollback(); }
    void run(const std::string& sql, const Value& bind) override { connection_->execute(sql, bind); }

    engine::Connection& connection() const noexcept { return *connection_; }
    Cursor& cursor() noexcept { return cursor_; }

private:
    std::shared_ptr<engine::Connection> connection_;
    SqliteCursor cursor_;
};

constexpr StatementRules kRules{
    .linkInGuard = true,
    .readReturnsRowcount = true,
    .lastSql = StatementRules::LastSql::TraceAndLiteralOnFailure,
    .writeSetsReadMaster = false,
};

}  // namespace

class Sqlite_Link final : public BaseDriver, public Sqlite_Schema, public Sqlite_Commitflow {
public:
    // `config` must be a map (or none, which then fails): its `type` becomes "sqlite" in
    // the caller's map itself before the driver base reads it.
    static std::shared_ptr<Sqlite_Link> create(const Value& config) {
        checkArg(config, "config", Value::Kind::Map);
        if (config.isNone()) throw TypeError("'NoneType' object does not support item assignment");
        config.asMap().set("type", "sqlite");
        return completeConstruction(std::shared_ptr<Sqlite_Link>(new Sqlite_Link(config)));
    }
    ~Sqlite_Link() override {
        for (auto& [index, link] : _links) static_cast<SqliteLink&>(*link).connection().detachTrace();
    }

    std::string typeName() const override { return "Sqlite_Link"; }

    std::shared_ptr<Link> _createConnection(const Value& config) override;
    Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                      const Value& callback = Value()) override {
        return serialised([&] { return runStatement(sql, bind, master, callback); });
    }

    // What a driver shared by threads runs one at a time; see serialised().
    std::shared_ptr<Link> getConnection(bool master = false) override {
        return serialised([&] { return BaseDriver::getConnection(master); });
    }
    void close() override {
        serialised([&] { BaseDriver::close(); });
    }
    Value getLastSql() override {
        return serialised([&] { return BaseDriver::getLastSql(); });
    }
    Value getLastError() override {
        return serialised([&] { return BaseDriver::getLastError(); });
    }
    void startTrans() override {
        serialised([&] { NestedCommitflow::startTrans(); });
    }
    void commit() override {
        serialised([&] { NestedCommitflow::commit(); });
    }
    void rollback() override {
        serialised([&] { NestedCommitflow::rollback(); });
    }
    Value getFields(const Value& tableName, bool force = false) override {
        return serialised([&] { return Sqlite_Schema::getFields(tableName, force); });
    }
    Value getTableFieldsInfo(const Value& tableName, bool force = false) override {
        return serialised([&] { return MetaDataInterface::getTableFieldsInfo(tableName, force); });
    }
    Value getSchemaInfo(const Value& tableName, bool force = false) override {
        return serialised([&] { return MetaDataInterface::getSchemaInfo(tableName, force); });
    }

    // The schema readers reach these through Sqlite_Schema; the driver base has them.
    Value value(const Value& query, const Value& field, const Value& default_ = Value()) override {
        return BaseDriver::value(query, field, default_);
    }
    Value column(const Value& query, const Value& column, const Value& key = "") override {
        return BaseDriver::column(query, column, key);
    }

protected:
    const StatementRules& statementRules() const noexcept override { return kRules; }
    Cursor& openCursor(Link& link) override { return static_cast<SqliteLink&>(link).cursor(); }
    bool ownsTransaction(Link& link) override {
        const engine::Connection& connection = static_cast<SqliteLink&>(link).connection();
        return !connection.closed() && connection.ownsTransaction();
    }

private:
    explicit Sqlite_Link(const Value& config) : BaseDriver(config) {
        // Its links skip the same-thread check (the open option is read by its exact key).
        const Value* check = config.asMap().lookup("check_same_thread");
        if (check != nullptr && !check->truth()) shared_ = std::make_unique<std::recursive_mutex>();
    }

    // Runs `fn` under the lock of a driver shared by threads, or at once when there is none.
    // The lock is recursive: a statement opens its link and commits through the operations
    // that take it too.
    template <class Fn>
    std::invoke_result_t<Fn&> serialised(Fn&& fn) {
        if (!shared_) return fn();
        std::lock_guard lock(*shared_);
        return fn();
    }
    std::unique_ptr<std::recursive_mutex> shared_;

    // The statement trace of the driver's links: the last SQL text is the link's, made only
    // when it is read.
    void trace_sql(const std::shared_ptr<const StatementText>& text) { setLastSql(text); }
    // The database path under the path rules: ":memory:" and absolute paths as they are,
    // anything else under the data directory.
    static std::string databasePath(const Value& database);
};

namespace {

// The text of the statement a link's trace saw last, made when it is first read.
class TracedText final : public StatementText {
public:
    explicit TracedText(std::weak_ptr<engine::Connection> link) : link_(std::move(link)) {}
    Value render() const override {
        auto link = link_.lock();
        if (!link) return Value();  // the driver's close made the text while the link was there
        std::optional<Value> text = textFromUtf8(link->tracedText());
        return text ? std::move(*text) : Value();  // values' text is valid: never none in practice
    }

private:
    std::weak_ptr<engine::Connection> link_;
};

}  // namespace

std::string Sqlite_Link::databasePath(const Value& database) {
    if (!database.isText()) throw TypeError("the SQLite database must be text, not '" + database.typeName() + "'");
    const std::string& name = database.asText();
    if (name.starts_with('/')) return name;
    const Value runtime = Env::RUNTIME_PATH();
    if (!runtime.isText()) throw TypeError("RUNTIME_PATH must be text, not '" + runtime.typeName() + "'");
    const Value dataDir = Env::get("DATA_PATH", runtime.asText() + "/data");
    if (!dataDir.isText()) throw TypeError("DATA_PATH must be text, not '" + dataDir.typeName() + "'");
    return dataDir.asText() + "/" + name;
}

std::shared_ptr<Link> Sqlite_Link::_createConnection(const Value& config) {
    if (config.isNone()) throw AttributeError("'NoneType' object has no attribute 'items'");
    const Map& settings = config.asMap();
    Map options;
    for (const auto& [key, value] : settings)
        if (isOpenOption(key)) options.set(key, value);
    if (!options.contains("isolation_level")) options.set("isolation_level", "");
    const Value* database = settings.lookup("database");
    if (database == nullptr) throw KeyError("'database'");

    std::shared_ptr<engine::Connection> link;
    if (database->isText() && database->asText() == ":memory:") {
        link = engine::Connection::open(engine::Options::fromMap(options));
    } else {
        const std::string path = databasePath(*database);
        options.set("database", path);
        const engine::Options open = engine::Options::fromMap(options);
        const Value password = settings.get("password");
        const bool keyed = !Str::empty(password);
        // Refused before anything is created: plain SQLite would make the file unencrypted.
        if (keyed) engine::requireEncryption();
        namespace fs = std::filesystem;
        std::error_code ec;
        const std::string parent = path.substr(0, path.rfind('/'));
        if (!fs::exists(path, ec) && !parent.empty() && !fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) throw FileSystemError(ec.value(), parent, "cannot create the database directory");
        }
        link = engine::Connection::open(open);
        if (keyed) link->applyKey(password.str());
        const Value journal = settings.get("journal_mode");
        if (!Utils::empty(journal) && engine::isJournalMode(journal.str())) link->setJournalMode(journal.str());
    }

    // The trace reaches the driver directly: the driver detaches it from every link of its
    // own when it goes (~Sqlite_Link), and a closed link has none.
    auto text = std::make_shared<const TracedText>(link);
    link->setTrace([this, text] { trace_sql(text); });
    return std::make_shared<SqliteLink>(std::move(link));
}

}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    detail::sqlite::api();  // binds the engine, or the load fails with ImportError
    registrar.add<BaseDriver, const Value&>(
        "Sqlite_Link", [](const Value& config) -> std::shared_ptr<BaseDriver> { return Sqlite_Link::create(config); });
}
