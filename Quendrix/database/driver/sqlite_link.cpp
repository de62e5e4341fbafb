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
// serialized mode and which holds a lock of its own over every public operation (a
// statement's step, commit and result gathering together, its link kept for it) and, per
// link, over every step of the links it hands out, so that a statement waiting for another
// link's file lock never holds up that link's COMMIT; one thread at a time holds its
// transaction levels, and the others' operations that would run inside them wait, at most
// the link's `timeout`; a thread that ends holding them has them rolled back. With the check
// on (the default) the driver is a plain Sqlite_Link: no lock, and nothing on its paths
// tests for one; a link it opened with the check off keeps what it runs on other threads
// apart from the driver's last SQL text.
//
// A link may outlive its driver: its trace holds the driver weakly. A link closed by its
// close() is not handed out again (the driver opens a new one); found closed while a level
// is open, it is lost with the level's transaction (Link::lost) until a rollback
// acknowledges it. Its last text outlives it.
#include <pthread.h>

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
#include <vector>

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

// The number of the calling thread: drawn once per thread and never given again, unlike an
// operating-system thread id, which a new thread may get once the old one ended (and with
// it the dead thread's transaction levels).
std::uint64_t threadNumber() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

// The lock of a driver shared by threads, in two parts, both kept under one mutex so that
// a thread takes what it waits for at once or not at all:
//  - the driver's own hold, over each of its operations (a statement's step, commit and
//    result gathering together); recursive, as operations call one another;
//  - each link's hold, over each step on the link. A link handed out (getConnection,
//    connect, _createConnection) may be used, or outlive the driver, on any thread. An
//    operation of the driver keeps every link it takes until it ends, so no other thread's
//    step comes between its steps there.
// A step on a link does not take the driver's hold, and the driver's last SQL text has a
// lock of its own: an operation whose statement waits in the engine for the file lock that
// a transaction on another link holds (SQLite's `timeout`) holds nothing that the steps
// ending that transaction need. The order is always the driver's hold, then a link's; no
// thread waits for the driver's hold while it holds a link.
//
// The lock also keeps which thread holds the driver's open transaction levels. While one
// thread has a level open, another thread's operation that could run SQL on the driver's
// links, and so inside that level's transaction, waits for its turn (waited) at most the
// links' `timeout`, the bound SQLite itself waits for another connection's lock; past it the
// operation runs and raises where it would reach a link (requireTurn). A step on the link the
// levels began on waits the same way; one on another link runs outside their transaction and
// does not wait. Turns go round in the order threads asked: a thread that opens level after
// level never keeps the others out.
class SharedLock {
public:
    // A link's hold, read and written under the lock's mutex: the thread holding it and how
    // often, and whether the operation of the thread holding the driver keeps it.
    struct LinkHold {
        std::uint64_t holder = 0;  // 0: free
        std::size_t holds = 0;
        bool kept = false;
    };
    using LinkRef = std::shared_ptr<LinkHold>;

    // Runs `fn`, an operation of the driver, with the driver's hold. `depth`: the driver's
    // transaction depth, which `fn` may change.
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
    // Runs `fn`, a step on `link`, with the link's hold. Inside an operation of the driver the
    // operation keeps the link until it ends. Any other step waits for the link's step or
    // operation on another thread, and, with `turn`, on the link that holds another thread's
    // levels for its turn, at most the bound; then it raises DatabaseError (requireTurn's).
    template <class Fn>
    std::invoke_result_t<Fn&> onLink(const LinkRef& link, bool turn, Fn&& fn) const {
        LinkStep step(*state_, link, turn);
        return fn();
    }
    // Inside an operation of the driver: the operation keeps `link` until it ends.
    void keep(const LinkRef& link) const {
        std::unique_lock lock(state_->mutex);
        if (state_->holder == threadNumber()) state_->keep(lock, link);
    }
    // Whether the calling thread, holding `link` (in a step or a statement on it), holds it
    // for an operation of the driver. The link's hold is the caller's: read without the mutex.
    static bool keptByOperation(const LinkHold& link) noexcept { return link.kept; }
    // Inside an operation: the BEGIN of the driver's outermost level ran on `link`.
    void levelsBegunOn(const LinkRef& link) const {
        std::lock_guard lock(state_->mutex);
        if (state_->holder == threadNumber()) state_->begunOn = link;
    }
    // Whether another thread holds transaction levels of the driver open. With the lock held.
    bool othersLevels() const {
        std::lock_guard lock(state_->mutex);
        return state_->levelsOpen && state_->turn != threadNumber();
    }
    // Raises DatabaseError when othersLevels(): a step here would run inside their transaction.
    void requireTurn() const {
        std::lock_guard lock(state_->mutex);
        if (state_->levelsOpen && state_->turn != threadNumber()) state_->refuseTurn();
    }
    // The longest wait for a turn: the `timeout` a link was opened with, as the engine takes it.
    void setBound(const engine::Options& options) {
        std::lock_guard lock(state_->mutex);
        state_->bound = std::chrono::milliseconds(options.timeoutMs());
    }
    // The driver is gone, and its levels with it.
    void forgetLevels() noexcept {
        std::lock_guard lock(state_->mutex);
        state_->levelsLink.reset();
        if (!state_->levelsOpen) return;
        state_->levelsOpen = false;
        state_->turn = state_->waiting.empty() ? 0 : state_->waiting.front();
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t holder = 0;   // the thread holding the driver; 0: free
        std::size_t holds = 0;      // how often it holds it
        std::vector<LinkRef> kept;  // the links its operation keeps
        bool levelsOpen = false;    // the driver has a transaction level open
        // The thread whose turn it is: the one holding the open levels, or the first waiter
        // they were handed to when they closed; 0: anyone's.
        std::uint64_t turn = 0;
        std::deque<std::uint64_t> waiting;  // threads waiting for their turn, first come first
        // The link the open levels began on (none: not known, every link counts), and the one
        // the running operation began a level on.
        LinkRef levelsLink, begunOn;
        std::chrono::milliseconds bound{5000};

        [[noreturn]] void refuseTurn() const {
            throw DatabaseError("another thread holds a transaction open on this shared SQLite driver, and it did not "
                                    "end within the timeout (" +
                                    std::to_string(bound.count()) + " ms)",
                                SQLITE_BUSY);
        }
        // Whether a step of thread `me` on `link` would run inside another thread's levels.
        bool othersLevelsOn(const LinkRef& link, std::uint64_t me) const noexcept {
            return levelsOpen && turn != me && (!levelsLink || levelsLink == link);
        }
        // By the thread holding the driver: takes `link` for its operation, once another
        // thread's step there has ended (such a step never waits for the driver).
        void keep(std::unique_lock<std::mutex>& lock, const LinkRef& link) {
            const std::uint64_t me = holder;
            if (link->holder == me && link->kept) return;
            kept.reserve(kept.size() + 1);  // nothing is taken unless it can be given back
            changed.wait(lock, [&] { return link->holder == 0 || link->holder == me; });
            link->holder = me;
            link->kept = true;
            ++link->holds;
            kept.push_back(link);
        }
        void enter(bool wait) {
            const std::uint64_t me = threadNumber();
            std::unique_lock lock(mutex);
            if (holder == me) {
                ++holds;
                return;
            }
            if (wait) {
                // Turn and hold are taken together: a turn seen free while another thread
                // holds the driver may be that thread's by the time the hold is. A thread joins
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
                if (open && !levelsOpen) {  // this thread opened them: they are its
                    turn = me;
                    levelsLink = begunOn;
                }
                if (!open) levelsLink.reset();
                levelsOpen = open;
            }
            if (--holds != 0) return;
            for (const LinkRef& link : kept) {
                link->kept = false;
                if (--link->holds == 0) link->holder = 0;
            }
            kept.clear();
            begunOn.reset();
            holder = 0;
            if (!levelsOpen && (turn == 0 || turn == me)) turn = waiting.empty() ? 0 : waiting.front();
            changed.notify_all();
        }
        void enterLink(const LinkRef& link, bool turnNeeded) {
            const std::uint64_t me = threadNumber();
            std::unique_lock lock(mutex);
            const auto othersLevels = [&] { return turnNeeded && othersLevelsOn(link, me); };
            if (holder == me) {
                // A step of the driver's own operation, which never waits for a turn: the
                // operation waited for it before it began.
                if (othersLevels()) refuseTurn();
                keep(lock, link);
            } else if (link->holder != me) {
                // Link and turn are taken together, as the driver's hold and turn are.
                const auto deadline = std::chrono::steady_clock::now() + bound;
                bool queued = false, late = false;
                for (;;) {
                    const bool levels = othersLevels();
                    if (levels ? late : link->holder == 0) break;
                    if (!levels) {
                        changed.wait(lock);  // another step or operation there, which ends without this one
                        continue;
                    }
                    if (!queued) {
                        waiting.push_back(me);
                        queued = true;
                    }
                    late = changed.wait_until(lock, deadline) == std::cv_status::timeout;
                }
                if (queued) waiting.erase(std::find(waiting.begin(), waiting.end(), me));
                if (othersLevels()) refuseTurn();
                link->holder = me;
            }
            ++link->holds;
        }
        void leaveLink(const LinkRef& link) noexcept {
            const std::uint64_t me = threadNumber();
            std::lock_guard lock(mutex);
            if (--link->holds != 0) return;
            link->holder = 0;
            // A turn handed to this thread while it waited for a step is passed on.
            if (!levelsOpen && turn == me && holder != me) turn = waiting.empty() ? 0 : waiting.front();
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
    class LinkStep {
    public:
        LinkStep(State& state, const LinkRef& link, bool turn) : state_(state), link_(link) {
            state_.enterLink(link_, turn);
        }
        ~LinkStep() { state_.leaveLink(link_); }
        LinkStep(const LinkStep&) = delete;
        LinkStep& operator=(const LinkStep&) = delete;

    private:
        State& state_;
        const LinkRef& link_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The text of the statement a link's trace saw last, made when it is first read. It holds
// the link's connection, which the link closes as it goes (the text is made then): the text
// stays readable after the link was let go. A link of a shared driver is read under its own
// hold, since another thread may be running a step on it.
class TracedText final : public StatementText {
public:
    explicit TracedText(std::shared_ptr<engine::Connection> link, std::optional<SharedLock> lock = std::nullopt,
                        SharedLock::LinkRef hold = nullptr)
        : link_(std::move(link)), lock_(std::move(lock)), hold_(std::move(hold)) {}
    Value render() const override {
        if (!lock_) return made();
        return lock_->onLink(hold_, false, [&] { return made(); });
    }
    // The text now, by the thread holding the link.
    Value made() const {
        std::optional<Value> text = textFromUtf8(link_->tracedText());
        return text ? std::move(*text) : Value();  // values' text is valid: never none in practice
    }
    const engine::Connection& link() const noexcept { return *link_; }
    const SharedLock::LinkRef& hold() const noexcept { return hold_; }

private:
    std::shared_ptr<engine::Connection> link_;
    std::optional<SharedLock> lock_;
    SharedLock::LinkRef hold_;
};

// An SQLite connection as the driver base holds it, with the cursor its statements run on
// and the text its trace saw last. Found closed while a transaction level of its driver was
// open, it is lost: the close rolled that transaction back, so every step but rollback raises
// TransactionLostError until a rollback acknowledges it (as a MySQL link lost with its session
// does). It closes its connection as it goes, which makes the last text first.
class SqliteLink : public Link {
public:
    explicit SqliteLink(std::shared_ptr<engine::Connection> connection,
                        std::shared_ptr<const TracedText> text = nullptr)
        : connection_(std::move(connection)),
          cursor_(connection_->cursor()),
          text_(text ? std::move(text) : std::make_shared<const TracedText>(connection_)) {}
    ~SqliteLink() override { connection_->close(); }

    std::string typeName() const override { return "Connection"; }
    void close() override {
        connection_->close();
        closed_.store(true, std::memory_order_relaxed);
    }
    void begin() override { live().execute("BEGIN TRANSACTION"); }
    void commit() override { live().commit(); }
    // A closed link holds no transaction (its close rolled back whatever was open): nothing
    // is sent, and a loss is acknowledged.
    void rollback() override {
        lost_.store(false, std::memory_order_relaxed);
        if (!connection_->closed()) connection_->rollback();
    }
    void run(const std::string& sql, const Value& bind) override { live().execute(sql, bind); }
    // Read without the link's hold (a shared driver looks at every link it holds): flags.
    bool closed() const noexcept override { return closed_.load(std::memory_order_relaxed); }
    bool lost() const noexcept override { return lost_.load(std::memory_order_relaxed); }
    // A statement on an in-process engine never goes out without its answer.
    bool answerLost(const std::exception_ptr&) const noexcept override { return false; }

    // The link, closed, held the transaction of its driver's open level.
    void loseTransaction() noexcept { lost_.store(closed(), std::memory_order_relaxed); }
    engine::Connection& connection() const noexcept { return *connection_; }
    const std::shared_ptr<const TracedText>& tracedText() const noexcept { return text_; }
    Cursor& cursor() {
        live();
        return cursor_;
    }

private:
    engine::Connection& live() const {
        if (lost())
            throw TransactionLostError("the SQLite link was closed while a transaction was open, which rolled the "
                                       "transaction back; roll back before going on");
        return *connection_;
    }

    std::shared_ptr<engine::Connection> connection_;
    SqliteCursor cursor_;
    std::shared_ptr<const TracedText> text_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> lost_{false};
};

// A link of a driver shared by threads: each step with the link's hold; on the link the
// driver's levels began on, in the calling thread's turn (none runs inside another thread's
// open level).
class SharedSqliteLink final : public SqliteLink {
public:
    SharedSqliteLink(std::shared_ptr<engine::Connection> connection, SharedLock lock,
                     SharedLock::LinkRef hold = std::make_shared<SharedLock::LinkHold>())
        : SqliteLink(connection, std::make_shared<const TracedText>(connection, lock, hold)),
          locked_(std::move(lock)),
          hold_(std::move(hold)) {}
    // Its last text may be read on another thread as it goes.
    ~SharedSqliteLink() override {
        try {
            locked_.onLink(hold_, false, [&] { SqliteLink::close(); });
        } catch (...) {
            // Out of memory while its driver's operation took it: the base closes it.
        }
    }

    void close() override {
        inTurn([&] { SqliteLink::close(); });
    }
    void begin() override {
        inTurn([&] {
            SqliteLink::begin();
            locked_.levelsBegunOn(hold_);
        });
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
    const SharedLock::LinkRef& hold() const noexcept { return hold_; }

private:
    template <class Fn>
    void inTurn(Fn&& fn) {
        locked_.onLink(hold_, true, std::forward<Fn>(fn));
    }

    SharedLock locked_;
    SharedLock::LinkRef hold_;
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

namespace {
// Registers the calling thread's levels on `driver`: they are rolled back if the thread ends
// holding them.
void rollBackAtThreadEnd(std::weak_ptr<BaseDriver> driver);
}  // namespace

// A driver that threads may share. The rule: it overrides every public operation of
// BaseDriver, MetaDataInterface, TransactionInterface and their SQLite mixins to run under
// its lock, so that one thread's operation never meets another's half done (a close in
// the middle of a statement, a link inserted while the links are cleared), and the links
// it opens take their own part of the lock for each of their steps (SharedLock); the link a
// statement takes is kept for it until the operation ends. The lock is recursive: operations
// call one another. An operation added to those interfaces is added here too, and to the
// thread test's table (tests/database/driver/test_sqlite_link.cpp). What the driver fixes
// when it is made and never changes (getBuilder, bindTypes, typeName) needs no lock. The
// last SQL text has a lock of its own, since a link's trace writes it on any thread: getLastSql
// takes only that one, and the hold of the link whose text it makes.
//
// Its transaction levels are held by one thread at a time (SharedLock): an operation that
// may run SQL (a statement, a schema reader, startTrans, getConnection, close) waits
// (`waited`) while another thread has a level open, and raises DatabaseError where it takes
// a link if the levels are still the other thread's after the wait; commit, rollback and
// acknowledgeLoss leave another thread's levels alone (with none of its own open, a thread
// has nothing to close). The state readers (transTimes, ...) tell the driver's levels. A
// thread that ends with levels open has them rolled back as it ends, and the turn passes on.
class SharedSqlite_Link final : public Sqlite_Link {
public:
    explicit SharedSqlite_Link(const Value& config) : Sqlite_Link(config) {}
    // Its links may live on: the levels of a driver that is gone hold up nobody.
    ~SharedSqlite_Link() override { locked_.forgetLevels(); }

    // The calling thread ends: its levels, if it still holds them, are rolled back on their
    // link with the driver's lock (depth 0, not begun), which passes the turn on.
    void rollBackEndingThreadsLevels() noexcept {
        try {
            locked([&] {
                if (_transTimes < 1 || locked_.othersLevels()) return;
                if (const std::shared_ptr<Link> link = Sqlite_Link::heldWriteLink()) {
                    Sqlite_Link::acknowledgeLoss(*link);
                } else {
                    _transTimes = 0;
                    _isTransactionBegin = false;
                }
            });
        } catch (...) {
            // Out of memory taking the link: nothing more can be done as the thread ends.
        }
    }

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
            locked_.requireTurn();  // every statement takes its link here, and keeps it
            std::shared_ptr<Link> link = Sqlite_Link::getConnection(master);
            if (link) locked_.keep(static_cast<SharedSqliteLink&>(*link).hold());
            return link;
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
    // Under the last text's own lock (lastSql), not the driver's.
    Value getLastSql() override { return Sqlite_Link::getLastSql(); }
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
        waited([&] {
            if (_transTimes == 0) rollBackAtThreadEnd(weak_from_this());  // before: it may fail
            Sqlite_Link::startTrans();
        });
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
    bool ownsTransaction(Link& link) override {
        locked_.keep(static_cast<SharedSqliteLink&>(link).hold());
        return Sqlite_Link::ownsTransaction(link);
    }
    // A statement of the driver's operation, which keeps its link: its text is made when read
    // (under the link's hold). A step of the link's own: made at once, since the link may be
    // busy on another thread when the text is read.
    void traced(const std::shared_ptr<const TracedText>& text) override {
        if (SharedLock::keptByOperation(*text->hold())) setLastSql(std::shared_ptr<const StatementText>(text));
        else setLastSql(text->made());
    }
    // The last SQL text, under its own lock; a text still to be made is made outside it.
    Value lastSql() override {
        std::shared_ptr<const StatementText> pending;
        std::uint64_t version = 0;
        {
            std::lock_guard lock(textMutex_);
            if (!pendingText_) return lastText_;
            pending = pendingText_;
            version = textVersion_;
        }
        Value made = pending->render();
        std::lock_guard lock(textMutex_);
        if (textVersion_ == version) {
            pendingText_.reset();
            lastText_ = made;
        }
        return made;
    }
    void setLastSql(Value text) override {
        std::lock_guard lock(textMutex_);
        pendingText_.reset();
        lastText_ = std::move(text);
        ++textVersion_;
    }
    void setLastSql(const std::shared_ptr<const StatementText>& text) override {
        std::lock_guard lock(textMutex_);
        if (pendingText_ != text) pendingText_ = text;
        ++textVersion_;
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
    // The last SQL text: made, or still to be made (pendingText_), and how often it changed.
    std::mutex textMutex_;
    Value lastText_ = "";
    std::shared_ptr<const StatementText> pendingText_;
    std::uint64_t textVersion_ = 0;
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

namespace {

// The shared drivers on which the calling thread opens levels, held weakly. When the thread
// ends, each one whose levels the thread still holds has them rolled back and passes the
// turn on: a thread that ends without closing its levels (a dropped task, a path that
// skipped leave) holds up nobody, and leaves no lock on the file.
class ThreadLevels {
public:
    void add(std::weak_ptr<BaseDriver> driver) {
        std::erase_if(drivers_, [](const std::weak_ptr<BaseDriver>& held) { return held.expired(); });
        for (const std::weak_ptr<BaseDriver>& held : drivers_)
            if (!held.owner_before(driver) && !driver.owner_before(held)) return;
        drivers_.push_back(std::move(driver));
    }
    ~ThreadLevels() {
        for (const std::weak_ptr<BaseDriver>& held : drivers_)
            if (const std::shared_ptr<BaseDriver> driver = held.lock())
                static_cast<SharedSqlite_Link&>(*driver).rollBackEndingThreadsLevels();
    }

private:
    std::vector<std::weak_ptr<BaseDriver>> drivers_;
};

// Each thread's list lies under a thread-specific key, whose destructor runs as the thread
// ends. Not a C++ thread_local: a non-trivial one in this plug-in makes LeakSanitizer's scan of
// the threads' dynamic TLS fail at exit. The main thread's end is the process's end, which runs
// no key destructor: its levels stay, as the connection manager leaves its drivers.
void rollBackAtThreadEnd(std::weak_ptr<BaseDriver> driver) {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        const int rc = ::pthread_key_create(&made, [](void* levels) { delete static_cast<ThreadLevels*>(levels); });
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_key_create");
        return made;
    }();
    auto* levels = static_cast<ThreadLevels*>(::pthread_getspecific(key));
    if (levels == nullptr) {
        auto made = std::make_unique<ThreadLevels>();
        if (const int rc = ::pthread_setspecific(key, made.get()); rc != 0)
            throw std::system_error(rc, std::generic_category(), "pthread_setspecific");
        levels = made.release();
    }
    levels->add(std::move(driver));
}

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
