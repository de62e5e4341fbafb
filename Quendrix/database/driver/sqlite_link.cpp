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
// create() then makes a SharedSqlite_Link, whose links are opened in the engine's
// serialized mode and which holds a recursive lock of its own over every public operation
// (a statement's step, commit and result gathering together) and over every step of the
// links it hands out; one thread at a time holds its transaction levels, and the others'
// operations that would run inside them wait, at most the link's `timeout`. With the check
// on (the default) the driver is a plain Sqlite_Link: no lock, and nothing on its paths
// tests for one; a link it opened with the check off keeps what it runs on other threads
// apart from the driver's last SQL text.
//
// A link may outlive its driver: its trace holds the driver weakly. A link closed by its
// close() is not handed out again (the driver opens a new one); found closed while a level
// is open, it is lost with the level's transaction (Link::lost) until a rollback
// acknowledges it. Its last text outlives it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// The text of the statement a link's trace saw last, made when it is first read. It holds
// the link's connection, which the link closes as it goes (the text is made then): the text
// stays readable after the link was let go.
class TracedText final : public StatementText {
public:
    explicit TracedText(std::shared_ptr<engine::Connection> link) : link_(std::move(link)) {}
    Value render() const override { return made(); }
    // The text now, by the thread holding the link.
    Value made() const {
        std::optional<Value> text = textFromUtf8(link_->tracedText());
        return text ? std::move(*text) : Value();  // values' text is valid: never none in practice
    }
    const engine::Connection& link() const noexcept { return *link_; }

private:
    std::shared_ptr<engine::Connection> link_;
};

// An SQLite connection as the driver base holds it, with the cursor its statements run on
// and the text its trace saw last. Found closed while a transaction level of its driver was
// open, it is lost: the close rolled that transaction back, so every step but rollback raises
// TransactionLostError until a rollback acknowledges it (as a MySQL link lost with its session
// does). It closes its connection as it goes, which makes the last text first.
class SqliteLink : public Link {
public:
    explicit SqliteLink(std::shared_ptr<engine::Connection> connection)
        : connection_(std::move(connection)),
          cursor_(connection_->cursor()),
          text_(std::make_shared<const TracedText>(connection_)) {}
    ~SqliteLink() override { connection_->close(); }

    std::string typeName() const override { return "Connection"; }
    void close() override { connection_->close(); }
    void begin() override { live().execute("BEGIN TRANSACTION"); }
    void commit() override { live().commit(); }
    // A closed link holds no transaction (its close rolled back whatever was open): nothing
    // is sent, and a loss is acknowledged.
    void rollback() override {
        lost_ = false;
        if (!connection_->closed()) connection_->rollback();
    }
    void run(const std::string& sql, const Value& bind) override { live().execute(sql, bind); }
    bool closed() const noexcept override { return connection_->closed(); }
    bool lost() const noexcept override { return lost_; }
    // A statement on an in-process engine never goes out without its answer.
    bool answerLost(const std::exception_ptr&) const noexcept override { return false; }

    // The link, closed, held the transaction of its driver's open level.
    void loseTransaction() noexcept { lost_ = closed(); }
    engine::Connection& connection() const noexcept { return *connection_; }
    const std::shared_ptr<const TracedText>& tracedText() const noexcept { return text_; }
    Cursor& cursor() {
        live();
        return cursor_;
    }

private:
    engine::Connection& live() const {
        if (lost_)
            throw TransactionLostError("the SQLite link was closed while a transaction was open, which rolled the "
                                       "transaction back; roll back before going on");
        return *connection_;
    }

    std::shared_ptr<engine::Connection> connection_;
    SqliteCursor cursor_;
    std::shared_ptr<const TracedText> text_;
    bool lost_ = false;
};

// The number of the calling thread: drawn once per thread and never given again, unlike an
// operating-system thread id, which a new thread may get once the old one ended (and with
// it the dead thread's transaction levels).
std::uint64_t threadNumber() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

// The lock of a driver shared by threads. Its links hold it too: a link handed out by
// getConnection may be used, or outlive the driver, on any thread, and every step on it
// reaches the connection's statement cache and the driver's last SQL text. It is recursive
// (operations call one another).
//
// It also keeps which thread holds the driver's open transaction levels. While one thread
// has a level open, another thread's operation that could run SQL on the driver's links,
// and so inside that level's transaction, waits for its turn (waited) at most the links'
// `timeout`, the bound SQLite itself waits for another connection's lock; past it the
// operation runs and raises where it would reach a link (requireTurn). Turns go round in
// the order threads asked: a thread that opens level after level never keeps the others out.
class SharedLock {
public:
    // Runs `fn` with the lock held. `depth`: the driver's transaction depth, which `fn` may
    // change (none for a link's step).
    template <class Fn>
    std::invoke_result_t<Fn&> operator()(Fn&& fn, const std::int64_t* depth = nullptr) const {
        Hold hold(*state_, false, depth);
        return fn();
    }
    // The same, once it is the calling thread's turn or the wait's bound has passed.
    template <class Fn>
    std::invoke_result_t<Fn&> waited(Fn&& fn, const std::int64_t* depth = nullptr) const {
        Hold hold(*state_, true, depth);
        return fn();
    }
    // Whether another thread holds transaction levels of the driver open. With the lock held.
    bool othersLevels() const {
        std::lock_guard lock(state_->mutex);
        return state_->levelsOpen && state_->turn != threadNumber();
    }
    // Raises DatabaseError when othersLevels(): a step here would run inside their transaction.
    void requireTurn() const {
        std::lock_guard lock(state_->mutex);
        if (!state_->levelsOpen || state_->turn == threadNumber()) return;
        throw DatabaseError("another thread holds a transaction open on this shared SQLite driver, and it did not "
                                "end within the timeout (" +
                                std::to_string(state_->bound.count()) + " ms)",
                            SQLITE_BUSY);
    }
    // The longest wait for a turn: the `timeout` a link was opened with, as the engine takes it.
    void setBound(const engine::Options& options) {
        std::lock_guard lock(state_->mutex);
        state_->bound = std::chrono::milliseconds(options.timeoutMs());
    }
    // The driver is gone, and its levels with it.
    void forgetLevels() noexcept {
        std::lock_guard lock(state_->mutex);
        if (!state_->levelsOpen) return;
        state_->levelsOpen = false;
        state_->turn = state_->waiting.empty() ? 0 : state_->waiting.front();
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t holder = 0;  // the thread holding the lock; 0: free
        std::size_t holds = 0;     // how often it holds it
        bool levelsOpen = false;   // the driver has a transaction level open
        // The thread whose turn it is: the one holding the open levels, or the first waiter
        // they were handed to when they closed; 0: anyone's.
        std::uint64_t turn = 0;
        std::deque<std::uint64_t> waiting;  // threads waiting for their turn, first come first
        std::chrono::milliseconds bound{5000};

        void enter(bool wait) {
            const std::uint64_t me = threadNumber();
            std::unique_lock lock(mutex);
            if (holder == me) {
                ++holds;
                return;
            }
            if (wait) {
                // Turn and lock are taken together: a turn seen free while another thread
                // holds the lock may be that thread's by the time the lock is. A thread joins
                // the queue once it finds the turn another's.
                const auto deadline = std::chrono::steady_clock::now() + bound;
                bool queued = false;
                while (holder != 0 || (turn != 0 && turn != me)) {
                    if (!queued && turn != 0 && turn != me) {
                        waiting.push_back(me);
                        queued = true;
                    }
                    if (changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
                }
                if (queued) waiting.erase(std::find(waiting.begin(), waiting.end(), me));
            }
            changed.wait(lock, [&] { return holder == 0; });
            holder = me;
            holds = 1;
        }
        void leave(const std::int64_t* depth) noexcept {
            const std::uint64_t me = threadNumber();
            std::lock_guard lock(mutex);
            if (depth != nullptr) {
                const bool open = *depth > 0;
                if (open && !levelsOpen) turn = me;  // this thread opened them: they are its
                levelsOpen = open;
            }
            if (--holds != 0) return;
            holder = 0;
            if (!levelsOpen && (turn == 0 || turn == me)) turn = waiting.empty() ? 0 : waiting.front();
            changed.notify_all();
        }
    };
    class Hold {
    public:
        Hold(State& state, bool wait, const std::int64_t* depth) : state_(state), depth_(depth) { state_.enter(wait); }
        ~Hold() { state_.leave(depth_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        State& state_;
        const std::int64_t* depth_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A link of a driver shared by threads: each step under the driver's lock, in the calling
// thread's turn (none runs inside another thread's open level).
class SharedSqliteLink final : public SqliteLink {
public:
    SharedSqliteLink(std::shared_ptr<engine::Connection> connection, SharedLock lock)
        : SqliteLink(std::move(connection)), locked_(std::move(lock)) {}
    // Its last text may be read on another thread as it goes.
    ~SharedSqliteLink() override {
        try {
            locked_([&] { SqliteLink::close(); });
        } catch (...) {
            // The lock could not be taken: the base closes it.
        }
    }

    void close() override {
        inTurn([&] { SqliteLink::close(); });
    }
    void begin() override {
        inTurn([&] { SqliteLink::begin(); });
    }
    void commit() override {
        inTurn([&] { SqliteLink::commit(); });
    }
    void rollback() override {
        inTurn([&] { SqliteLink::rollback(); });
    }
    void run(const std::string& sql, const Value& bind) override {
        inTurn([&] { SqliteLink::run(sql, bind); });
    }
    bool closed() const noexcept override {
        return locked_([&] { return SqliteLink::closed(); });
    }
    bool lost() const noexcept override {
        return locked_([&] { return SqliteLink::lost(); });
    }

private:
    template <class Fn>
    void inTurn(Fn&& fn) {
        locked_.waited([&] {
            locked_.requireTurn();
            fn();
        });
    }

    SharedLock locked_;
};

constexpr StatementRules kRules{
    .linkInGuard = true,
    .readReturnsRowcount = true,
    .lastSql = StatementRules::LastSql::TraceAndLiteralOnFailure,
    .writeSetsReadMaster = false,
};

}  // namespace

class Sqlite_Link : public BaseDriver, public Sqlite_Schema, public Sqlite_Commitflow {
public:
    // `config` must be a map (or none, which then fails): its `type` becomes "sqlite" in
    // the caller's map itself before the driver base reads it. With `check_same_thread`
    // false (read by its exact key, as the open option is) the driver may be shared by
    // threads: a SharedSqlite_Link.
    static std::shared_ptr<Sqlite_Link> create(const Value& config);

    std::string typeName() const override { return "Sqlite_Link"; }

    std::shared_ptr<Link> _createConnection(const Value& config) override;
    // Whether `connect` (or the current link) is open. The write link found closed while a
    // transaction level is open is lost: its close took the level's transaction with it.
    bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false) override {
        if (connect && connect == _linkWrite && _transTimes > 0)
            static_cast<SqliteLink&>(*connect).loseTransaction();
        return BaseDriver::ping(std::move(connect), reconnect);
    }
    Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                      const Value& callback = Value()) override {
        return runStatement(sql, bind, master, callback);
    }

    // The schema readers reach these through Sqlite_Schema; the driver base has them.
    Value value(const Value& query, const Value& field, const Value& default_ = Value()) override {
        return BaseDriver::value(query, field, default_);
    }
    Value column(const Value& query, const Value& column, const Value& key = "") override {
        return BaseDriver::column(query, column, key);
    }

protected:
    explicit Sqlite_Link(const Value& config) : BaseDriver(config) {}

    const StatementRules& statementRules() const noexcept override { return kRules; }
    Cursor& openCursor(Link& link) override { return static_cast<SqliteLink&>(link).cursor(); }
    bool ownsTransaction(Link& link) override {
        const engine::Connection& connection = static_cast<SqliteLink&>(link).connection();
        return !connection.closed() && connection.ownsTransaction();
    }
    // The link the driver holds for an open connection.
    virtual std::shared_ptr<SqliteLink> holdLink(std::shared_ptr<engine::Connection> connection) {
        return std::make_shared<SqliteLink>(std::move(connection));
    }
    // The statement trace of the driver's links, on the thread running the statement: the
    // last SQL text is the link's `text`, made when it is read. The driver belongs to one
    // thread; a link opened with check_same_thread false may be used on any. Its statements
    // on the thread that opened it are the driver's last SQL text, made at once (read later,
    // the link could be running another thread's statement); on another thread they stay the
    // link's own, apart from the driver.
    virtual void traced(const std::shared_ptr<const TracedText>& text) {
        const engine::Connection& link = text->link();
        if (link.options().checkSameThread) setLastSql(std::shared_ptr<const StatementText>(text));
        else if (link.openedOnThisThread()) setLastSql(text->made());
    }

private:
    // The database path under the path rules: ":memory:" and absolute paths as they are,
    // anything else under the data directory.
    static std::string databasePath(const Value& database);
};

// A driver that threads may share. The rule: it overrides every public operation of
// BaseDriver, MetaDataInterface, TransactionInterface and their SQLite mixins to run under
// its lock, so that one thread's operation never meets another's half done (a close in
// the middle of a statement, a link inserted while the links are cleared), and the links
// it opens take the same lock for each of their steps. The lock is recursive: operations
// call one another. An operation added to those interfaces is added here too, and to the
// thread test's table (tests/database/driver/test_sqlite_link.cpp). What the driver fixes
// when it is made and never changes (getBuilder, bindTypes, typeName) needs no lock.
//
// Its transaction levels are held by one thread at a time (SharedLock): an operation that
// may run SQL (a statement, a schema reader, startTrans, getConnection, close) waits
// (`waited`) while another thread has a level open, and raises DatabaseError where it takes
// a link if the levels are still the other thread's after the wait; commit, rollback and
// acknowledgeLoss leave another thread's levels alone (with none of its own open, a thread
// has nothing to close). The state readers (transTimes, ...) tell the driver's levels.
class SharedSqlite_Link final : public Sqlite_Link {
public:
    explicit SharedSqlite_Link(const Value& config) : Sqlite_Link(config) {}
    // Its links may live on: the levels of a driver that is gone hold up nobody.
    ~SharedSqlite_Link() override { locked_.forgetLevels(); }

    // --- Configuration and classes ---
    Value getConfig(const Value& key = Value(), const Value& default_ = Value()) override {
        return locked([&] { return Sqlite_Link::getConfig(key, default_); });
    }
    std::shared_ptr<const QueryClass> getQueryClass() override {
        return locked([&] { return Sqlite_Link::getQueryClass(); });
    }
    std::shared_ptr<const ComposerClass> getBuilderClass() override {
        return locked([&] { return Sqlite_Link::getBuilderClass(); });
    }

    // --- Links ---
    std::shared_ptr<Link> _createConnection(const Value& config) override {
        return locked([&] { return Sqlite_Link::_createConnection(config); });
    }
    bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false) override {
        return locked([&] { return Sqlite_Link::ping(std::move(connect), reconnect); });
    }
    std::shared_ptr<Link> getConnection(bool master = false) override {
        return waited([&] {
            locked_.requireTurn();  // every statement takes its link here
            return Sqlite_Link::getConnection(master);
        });
    }
    std::shared_ptr<Link> heldWriteLink() override {
        return locked([&] { return Sqlite_Link::heldWriteLink(); });
    }
    std::shared_ptr<Link> multiConnect(bool master = false) override {
        return locked([&] { return Sqlite_Link::multiConnect(master); });
    }
    std::shared_ptr<Link> connect(const Value& config = Value(), std::int64_t linkNum = 0) override {
        return locked([&] { return Sqlite_Link::connect(config, linkNum); });
    }
    void close() override {
        waited([&] {
            locked_.requireTurn();
            Sqlite_Link::close();
        });
    }

    // --- SQL execution ---
    Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                      const Value& callback = Value()) override {
        return waited([&] { return Sqlite_Link::_executeSQL(sql, bind, master, callback); });
    }
    Value query(const Value& sql, const Value& bind = Value(), bool master = false) override {
        return waited([&] { return Sqlite_Link::query(sql, bind, master); });
    }
    Value fetchall(const Value& sql, const Value& bind = Value(), bool master = false) override {
        return waited([&] { return Sqlite_Link::fetchall(sql, bind, master); });
    }
    Value fetchone(const Value& sql, const Value& bind = Value(), bool master = false) override {
        return waited([&] { return Sqlite_Link::fetchone(sql, bind, master); });
    }
    Value execute(const Value& sql, const Value& bind = Value()) override {
        return waited([&] { return Sqlite_Link::execute(sql, bind); });
    }
    void statement(const Value& sql, const Value& bind = Value()) override {
        waited([&] { Sqlite_Link::statement(sql, bind); });
    }
    Value value(const Value& query, const Value& field, const Value& default_ = Value()) override {
        return waited([&] { return Sqlite_Link::value(query, field, default_); });
    }
    Value column(const Value& query, const Value& column, const Value& key = "") override {
        return waited([&] { return Sqlite_Link::column(query, column, key); });
    }
    Value select(BaseQuery& query) override {
        return locked([&] { return Sqlite_Link::select(query); });
    }
    std::shared_ptr<BaseQuery> newQuery() override {
        return locked([&] { return Sqlite_Link::newQuery(); });
    }
    std::shared_ptr<BaseQuery> table(const Value& table) override {
        return locked([&] { return Sqlite_Link::table(table); });
    }
    std::shared_ptr<BaseQuery> name(const Value& name) override {
        return locked([&] { return Sqlite_Link::name(name); });
    }
    Value getLastSql() override {
        return locked([&] { return Sqlite_Link::getLastSql(); });
    }
    Value getLastError() override {
        return locked([&] { return Sqlite_Link::getLastError(); });
    }
    PreparedSql prepareSQL(const Value& sql, const Value& bind) override {
        return locked([&] { return Sqlite_Link::prepareSQL(sql, bind); });
    }
    Value getRealSql(const Value& sql, const Value& bind = Value()) override {
        return locked([&] { return Sqlite_Link::getRealSql(sql, bind); });
    }
    std::string escape_string(const Value& value) override {
        return locked([&] { return Sqlite_Link::escape_string(value); });
    }

    // --- Metadata ---
    Value getVersion() override {
        return waited([&] { return Sqlite_Link::getVersion(); });
    }
    Value getDatabases(bool exclude = true) override {
        return waited([&] { return Sqlite_Link::getDatabases(exclude); });
    }
    Value getDbUsage(const Value& dbName = Value(), const Value& unit = true) override {
        return waited([&] { return Sqlite_Link::getDbUsage(dbName, unit); });
    }
    Value getTables(const Value& dbName = Value(), const Value& prefix = Value(), bool exclude = true) override {
        return waited([&] { return Sqlite_Link::getTables(dbName, prefix, exclude); });
    }
    Value getTablesUsage(const Value& tableName = Value(), const Value& dbName = Value(), const Value& unit = true,
                         bool exclude = true) override {
        return waited([&] { return Sqlite_Link::getTablesUsage(tableName, dbName, unit, exclude); });
    }
    Value getFields(const Value& tableName, bool force = false) override {
        return waited([&] { return Sqlite_Link::getFields(tableName, force); });
    }
    Value getTableFieldsInfo(const Value& tableName, bool force = false) override {
        return waited([&] { return Sqlite_Link::getTableFieldsInfo(tableName, force); });
    }
    Value getSchemaInfo(const Value& tableName, bool force = false) override {
        return waited([&] { return Sqlite_Link::getSchemaInfo(tableName, force); });
    }
    Value getTableInfo(const Value& tableName, const Value& fetch = Value()) override {
        return waited([&] { return Sqlite_Link::getTableInfo(tableName, fetch); });
    }
    Value getPk(const Value& tableName) override {
        return waited([&] { return Sqlite_Link::getPk(tableName); });
    }
    Value getAutoInc(const Value& tableName) override {
        return waited([&] { return Sqlite_Link::getAutoInc(tableName); });
    }
    Value getFieldsDefaultVal(const Value& tableName, const Value& field = Value()) override {
        return waited([&] { return Sqlite_Link::getFieldsDefaultVal(tableName, field); });
    }
    std::string getFieldType(const Value& fieldType) override {
        return locked([&] { return Sqlite_Link::getFieldType(fieldType); });
    }
    Value toFieldType(const Value& fieldType, const Value& val) override {
        return locked([&] { return Sqlite_Link::toFieldType(fieldType, val); });
    }
    Value::Kind getFieldBindType(const Value& fieldType) override {
        return locked([&] { return Sqlite_Link::getFieldBindType(fieldType); });
    }

    // --- Transactions ---
    bool supportSavepoint() override {
        return locked([&] { return Sqlite_Link::supportSavepoint(); });
    }
    void startTrans() override {
        waited([&] { Sqlite_Link::startTrans(); });
    }
    void commit() override {
        locked([&] {
            if (!locked_.othersLevels()) Sqlite_Link::commit();
        });
    }
    void rollback() override {
        locked([&] {
            if (!locked_.othersLevels()) Sqlite_Link::rollback();
        });
    }
    std::string parseSavepoint(const Value& name) override {
        return locked([&] { return Sqlite_Link::parseSavepoint(name); });
    }
    std::string parseSavepointRollBack(const Value& name) override {
        return locked([&] { return Sqlite_Link::parseSavepointRollBack(name); });
    }
    void acknowledgeLoss(Link& link) noexcept override {
        locked([&] {
            if (!locked_.othersLevels()) Sqlite_Link::acknowledgeLoss(link);
        });
    }
    bool inTransaction() const noexcept override {
        return locked([&] { return Sqlite_Link::inTransaction(); });
    }
    std::int64_t transTimes() const noexcept override {
        return locked([&] { return Sqlite_Link::transTimes(); });
    }
    bool isTransactionBegin() const noexcept override {
        return locked([&] { return Sqlite_Link::isTransactionBegin(); });
    }
    Value transactionXId() const override {
        return locked([&] { return Sqlite_Link::transactionXId(); });
    }

protected:
    std::shared_ptr<SqliteLink> holdLink(std::shared_ptr<engine::Connection> connection) override {
        locked_.setBound(connection->options());
        return std::make_shared<SharedSqliteLink>(std::move(connection), locked_);
    }
    // Every step on its links holds the driver's lock: the text is made when read, under it.
    void traced(const std::shared_ptr<const TracedText>& text) override {
        setLastSql(std::shared_ptr<const StatementText>(text));
    }

private:
    // `fn` under the lock; waited: in the calling thread's turn. Each notes the depth `fn`
    // left, which tells the lock who holds the levels.
    template <class Fn>
    std::invoke_result_t<Fn&> locked(Fn&& fn) const {
        return locked_(std::forward<Fn>(fn), &_transTimes);
    }
    template <class Fn>
    std::invoke_result_t<Fn&> waited(Fn&& fn) const {
        return locked_.waited(std::forward<Fn>(fn), &_transTimes);
    }

    SharedLock locked_;
};

std::shared_ptr<Sqlite_Link> Sqlite_Link::create(const Value& config) {
    checkArg(config, "config", Value::Kind::Map);
    if (config.isNone()) throw TypeError("'NoneType' object does not support item assignment");
    config.asMap().set("type", "sqlite");
    const Value* check = config.asMap().lookup("check_same_thread");
    if (check != nullptr && !check->truth())
        return completeConstruction(std::shared_ptr<Sqlite_Link>(new SharedSqlite_Link(config)));
    return completeConstruction(std::shared_ptr<Sqlite_Link>(new Sqlite_Link(config)));
}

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

    // The link closes the connection as it goes. The trace holds the driver weakly: a link
    // may outlive its driver (on any thread), and its statements then reach nothing of it.
    std::shared_ptr<SqliteLink> held = holdLink(std::move(link));
    held->connection().setTrace([driver = weak_from_this(), text = held->tracedText()] {
        if (const std::shared_ptr<BaseDriver> owner = driver.lock()) static_cast<Sqlite_Link&>(*owner).traced(text);
    });
    return held;
}

}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    detail::sqlite::api();  // binds the engine, or the load fails with ImportError
    registrar.add<BaseDriver, const Value&>(
        "Sqlite_Link", [](const Value& config) -> std::shared_ptr<BaseDriver> { return Sqlite_Link::create(config); });
}
