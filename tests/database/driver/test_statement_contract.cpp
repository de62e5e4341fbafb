// The statement contract of every engine: what a statement returns, when it is committed,
// how a failure is handled inside and outside a transaction, what happens without a link,
// and how a session lost with its transaction is recovered from. One suite, run on the
// driver base's own test engine (with either engine's rules), on SQLite files and on the
// MariaDB test server, in the clear and over TLS; where the engines' rules differ, the case
// says which rule applies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/transaction/transaction.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/driver_checks.h"
#include "tests/database/driver/memory_engine.h"
#include "tests/database/driver/mysql_driver.h"
#include "tests/support/capture.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

const Value kInsert = "INSERT INTO t (id, name) VALUES (?, ?)";
const Value kSelect = "SELECT id, name FROM t ORDER BY id";

// One engine under the contract: drivers on a database holding the empty table t (id
// integer primary key, name text).
class Engine {
public:
    virtual ~Engine() = default;
    // A driver with `extra` over its configuration; its link is opened unless `open` is false.
    virtual std::shared_ptr<BaseDriver> driver(const Map& extra = {}, bool open = true) = 0;
    // A driver whose link cannot be opened.
    virtual std::shared_ptr<BaseDriver> unreachable(const Map& extra = {}) = 0;
    // The ids of t that are committed, seen from outside the driver ("1,2").
    virtual std::string committed() = 0;
    // Whether the engine's links have sessions a server can end (an SQLite link has none).
    virtual bool losesSessions() const { return true; }
    // Ends the session of the driver's link on the server's side (SQLite: closes the link
    // under the driver, which loses an open level's transaction all the same); the driver's
    // next command finds it closed.
    virtual void loseSession(BaseDriver& d) = 0;
    // Notes the session the driver's statements run on now, for the next loseSession, which
    // then needs no statement of the driver's to find it (a statement would end a
    // transaction begun by SQL text).
    virtual void noteSession(BaseDriver&) {}
    // A driver whose answers can be held back (holdAnswers), with its link open.
    virtual std::shared_ptr<BaseDriver> holdingDriver() { return driver(); }
    // From now on (after `passing` more) the server's answers to the driver's link never
    // come; its client gives up on the next one after a short time. The server's session
    // lives on a while, as across a network split, and carries out what it was sent.
    virtual void holdAnswers(BaseDriver& d, int passing = 0) = 0;
    // Whether the server lists the XA branch `xid` as prepared (XA RECOVER), and the same
    // branch rolled back once its session is gone, should a test have left it prepared.
    virtual bool recovered(const std::string&) { return false; }
    virtual void settle(const std::string&) {}
    // The rules the engine states.
    virtual StatementRules rules() const = 0;
    // The text the engine records for the insert of (id, name) it ran: the values written in.
    virtual std::string sentInsert(int id, const std::string& name) const {
        return "INSERT INTO t (id, name) VALUES (" + std::to_string(id) + ", '" + name + "')";
    }
    // The class name of its cursors in messages.
    virtual std::string cursorName() const = 0;
    // A driver whose session commits each statement by itself (`autocommit` true) or holds
    // what it is sent until a commit: autocommit off, or a transaction begun by SQL text.
    virtual std::shared_ptr<BaseDriver> committingDriver(bool autocommit) = 0;
    // Whether the engine reads MySQL's statements: "#" comments, executable comments, and
    // CALL p_ins(id, name), a procedure that inserts into t.
    virtual bool readsMysql() const { return true; }
};

std::string joined(const Value& rows) {
    std::string out;
    for (const Value& row : rows.asList()) out += (out.empty() ? "" : ",") + row.asMap().get("id").str();
    return out;
}

class MemoryEngine final : public Engine {
public:
    explicit MemoryEngine(StatementRules rules) : rules_(rules) {}
    std::shared_ptr<BaseDriver> driver(const Map& extra = {}, bool open = true) override {
        auto d = Memory_Link::create(Value(Map(extra)));
        d->rules = rules_;
        d->tableT = table_;
        d->ownTransactions = rules_.linkInGuard;
        if (open) capture([&] { d->getConnection(true); });
        return d;
    }
    std::shared_ptr<BaseDriver> unreachable(const Map& extra) override {
        Map config = extra;
        config.set("host", "down");
        return driver(config, false);
    }
    std::string committed() override {
        std::string out;
        for (const auto& [id, name] : *table_) out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
    void loseSession(BaseDriver& d) override { link(d).loseSession(); }
    void holdAnswers(BaseDriver& d, int passing) override {
        link(d).holdAnswer = true;
        link(d).answersBeforeHold = passing;
    }
    StatementRules rules() const override { return rules_; }
    std::string sentInsert(int, const std::string&) const override { return kInsert.asText(); }
    std::string cursorName() const override { return "MemoryCursor"; }
    std::shared_ptr<BaseDriver> committingDriver(bool autocommit) override {
        auto d = driver();
        if (!autocommit) capture([&] { d->statement("START TRANSACTION"); });
        return d;
    }

private:
    static MemoryLink& link(BaseDriver& d) { return static_cast<MemoryLink&>(*static_cast<Memory_Link&>(d).linkID()); }

    StatementRules rules_;
    std::shared_ptr<MemoryTable> table_ = std::make_shared<MemoryTable>();
};

class SqliteEngine final : public Engine {
public:
    SqliteEngine() {
        Env::setAttr("RUNTIME_PATH", (dir_.path() / "run").string());
        capture([&] { driver()->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"); });
    }
    ~SqliteEngine() override { Env::resetAttr("RUNTIME_PATH"); }
    std::shared_ptr<BaseDriver> driver(const Map& extra = {}, bool open = true) override {
        Map config{{"type", "sqlite"}, {"database", (dir_.path() / "t.db").string()}, {"trigger_sql", false}};
        for (const auto& [key, value] : extra) config.set(key, value);
        std::shared_ptr<BaseDriver> d = sqliteDriver(Value(std::move(config)));
        if (open) capture([&] { d->getConnection(true); });
        return d;
    }
    std::shared_ptr<BaseDriver> unreachable(const Map& extra) override {
        Map config = extra;
        config.set("database", "");  // the data directory itself
        return driver(config, false);
    }
    std::string committed() override {
        if (!reader_) reader_ = driver();
        return joined(reader_->fetchall("SELECT id FROM t ORDER BY id"));
    }
    bool losesSessions() const override { return false; }
    void loseSession(BaseDriver& d) override { d.heldWriteLink()->close(); }
    void holdAnswers(BaseDriver&, int) override {}
    StatementRules rules() const override { return Memory_Link::sqliteRules(); }
    std::string cursorName() const override { return "Cursor"; }
    std::shared_ptr<BaseDriver> committingDriver(bool autocommit) override {
        if (autocommit) return driver(Map{{"isolation_level", Value()}});
        auto d = driver();
        capture([&] { d->statement("BEGIN"); });
        return d;
    }
    bool readsMysql() const override { return false; }

private:
    TempDir dir_;
    std::shared_ptr<BaseDriver> reader_;
};

// The MariaDB server; with `tls`, every session goes over TLS, verifying the server.
class MysqlEngine final : public Engine {
public:
    explicit MysqlEngine(bool tls) : tls_(tls) {
        db_.admin().exec("CREATE TABLE `" + db_.name() + "`.t (id INT PRIMARY KEY, name VARCHAR(20))");
        db_.admin().exec("CREATE PROCEDURE `" + db_.name() +
                         "`.p_ins(i INT, n VARCHAR(20)) INSERT INTO t (id, name) VALUES (i, n)");
    }
    std::shared_ptr<BaseDriver> driver(const Map& extra = {}, bool open = true) override {
        Map config = extra;
        if (!config.contains("trigger_sql")) config.set("trigger_sql", false);
        if (tls_) config.set("ssl_ca", tlsFile("ca.pem"));
        return open ? openDriver(mysqlConfig(db_.name(), config)) : mysqlDriver(mysqlConfig(db_.name(), config));
    }
    std::shared_ptr<BaseDriver> unreachable(const Map& extra) override {
        Map config = extra;
        config.set("port", 1);
        return driver(config, false);
    }
    std::string committed() override {
        return *db_.admin().scalar("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM `" + db_.name() + "`.t");
    }
    void noteSession(BaseDriver& d) override { noted_ = sessionId(d); }
    void loseSession(BaseDriver& d) override {
        db_.admin().exec("KILL " + std::to_string(noted_ ? *std::exchange(noted_, std::nullopt) : sessionId(d)));
        // KILL shuts the session's socket down before it returns; a relay passes that on.
        if (proxy_) proxy_->sync();
    }
    // Through a relay that can hold back the server's answers, with a client that waits one
    // second for an answer; the server's side of a session the client gave up on stays
    // open three seconds more.
    std::shared_ptr<BaseDriver> holdingDriver() override {
        if (!proxy_) proxy_ = std::make_unique<HoldingProxy>(mariadb().host, mariadb().port);
        return driver(Map{{"host", "127.0.0.1"}, {"port", proxy_->port()}, {"read_timeout", 1}});
    }
    void holdAnswers(BaseDriver&, int passing) override { proxy_->split(std::chrono::seconds(3), passing); }
    bool recovered(const std::string& xid) override {
        for (const auto& row : db_.admin().rows("XA RECOVER"))
            if (row[3] == xid) return true;
        return false;
    }
    void settle(const std::string& xid) override {
        // A branch left prepared by a session that lives on can be rolled back once it ends.
        for (int attempt = 0; attempt < 600 && recovered(xid); ++attempt) {
            try {
                db_.admin().exec("XA ROLLBACK '" + xid + "'");
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    StatementRules rules() const override { return Memory_Link::mysqlRules(); }
    std::string cursorName() const override { return "DictCursor"; }
    std::shared_ptr<BaseDriver> committingDriver(bool autocommit) override {
        return driver(Map{{"autocommit", autocommit}});
    }

private:
    bool tls_;
    TestDatabase db_;
    std::unique_ptr<HoldingProxy> proxy_;
    std::optional<std::uint64_t> noted_;
};

std::unique_ptr<Engine> makeEngine(const std::string& name) {
    if (name == "memory_mysql_rules") return std::make_unique<MemoryEngine>(Memory_Link::mysqlRules());
    if (name == "memory_sqlite_rules") return std::make_unique<MemoryEngine>(Memory_Link::sqliteRules());
    if (name == "sqlite") return std::make_unique<SqliteEngine>();
    return std::make_unique<MysqlEngine>(name == "mysql_tls");
}

class StatementContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        Config::clear();
        Env::remove("debug");
        engine = makeEngine(GetParam());
        rules = engine->rules();
    }

    Value insert(BaseDriver& d, int id, const std::string& name) {
        Value result;
        capture([&] { result = d.execute(kInsert, List{id, name}); });
        return result;
    }

    // No transaction level and no XA branch is open on `d`.
    static void expectNothingOpen(BaseDriver& d) {
        EXPECT_EQ(d.transTimes(), 0);
        EXPECT_FALSE(d.isTransactionBegin());
        EXPECT_TRUE(d.transactionXId().isNone());
    }

    std::unique_ptr<Engine> engine;
    StatementRules rules;
};

// ---- what a statement returns ----

TEST_P(StatementContract, ResultForms) {
    auto d = engine->driver();
    EXPECT_EQ(insert(*d, 1, "a"), Value(1));
    EXPECT_EQ(d->getLastSql(), Value(engine->sentInsert(1, "a")));
    capture([&] { EXPECT_EQ(d->execute("insert into t (id, name) values (?, ?)", List{2, "b"}), Value(1)); });
    EXPECT_EQ(engine->committed(), "1,2");

    const Value a = Map{{"id", 1}, {"name", "a"}}, b = Map{{"id", 2}, {"name", "b"}};
    struct Case {
        const char* what;
        std::function<Value()> call;
        Value expected;
    };
    const Case cases[] = {
        {"query", [&] { return d->query(kSelect); }, List{a, b}},
        {"fetchone", [&] { return d->fetchone(kSelect); }, a},
        {"value, its field found ignoring case", [&] { return d->value(kSelect, "NAME"); }, "a"},
        {"column", [&] { return d->column(kSelect, "ID"); }, List{1, 2}},
        {"a read without a callback",
         [&] { return d->_executeSQL(kSelect); },
         rules.readReturnsRowcount ? Value(-1) : Value()},
        {"a list callback reads its names in order",
         [&] { return d->_executeSQL(kSelect, Value(), false, List{"fetchone", "fetchall"}); }, List{a, List{b}}},
        {"a map callback",
         [&] { return d->_executeSQL("UPDATE t SET name = 'z'", Value(), false, Map{{"n", "rowcount"}, {"all", "fetchall"}}); },
         Map{{"n", 2}, {"all", List{}}}},
        {"a callback of another kind runs the statement and returns none",
         [&] { return d->_executeSQL(kInsert, List{3, "c"}, false, 5); }, Value()},
        {"a read that finds nothing", [&] { return d->query("SELECT id, name FROM t WHERE id > 9"); }, List{}},
    };
    for (const Case& c : cases) {
        Value got;
        const Captured out = capture([&] { got = c.call(); });
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(out.err, "") << c.what;
    }
    EXPECT_EQ(engine->committed(), "1,2,3") << "the write with a number callback was committed";
    EXPECT_EQ(lastError(*d), "");
}

// ---- when a write is committed ----

TEST_P(StatementContract, WritesAreCommittedOutsideTransactionsOnly) {
    auto d = engine->driver();
    capture([&] {
        d->startTrans();
        EXPECT_EQ(d->execute(kInsert, List{1, "a"}), Value(1));
    });
    EXPECT_EQ(engine->committed(), "");
    capture([&] { d->rollback(); });
    EXPECT_EQ(engine->committed(), "");
    capture([&] {
        d->startTrans();
        d->execute(kInsert, List{2, "b"});
        d->startTrans();
        d->execute(kInsert, List{3, "c"});
        d->rollback();
        d->commit();
    });
    EXPECT_EQ(engine->committed(), "2");

    // An XA branch counts as a transaction too.
    if (auto* xa = dynamic_cast<XaCommitflow*>(d.get())) {
        const Value id = "contract-" + GetParam() + "-" + std::to_string(::getpid());
        capture([&] {
            xa->startTransXa(id);
            d->execute(kInsert, List{4, "d"});
        });
        EXPECT_EQ(engine->committed(), "2");
        capture([&] {
            xa->prepareXa(id);
            xa->commitXa(id);
        });
        EXPECT_EQ(engine->committed(), "2,4");
    }
}

// Outside a transaction whatever may write is committed, however it is written, whether
// the session commits by itself or not; and execute gives its row count. The driver is
// closed after each statement, which rolls back what is left uncommitted.
TEST_P(StatementContract, EveryWriteSpellingIsCommitted) {
    const struct {
        const char* sql;
        bool mysqlOnly;
    } spellings[] = {
        {"INSERT INTO t (id, name) VALUES (?, ?)", false},
        {" INSERT INTO t (id, name) VALUES (?, ?)", false},
        {"\n\tinsert into t (id, name) values (?, ?)", false},
        {"/* c */ INSERT INTO t (id, name) VALUES (?, ?)", false},
        {"-- c\nINSERT INTO t (id, name) VALUES (?, ?)", false},
        {"REPLACE INTO t (id, name) VALUES (?, ?)", false},
        {"# c\nINSERT INTO t (id, name) VALUES (?, ?)", true},
        {"/*!INSERT INTO t (id, name) VALUES (?, ?)*/", true},
        {"CALL p_ins(?, ?)", true},
    };
    std::string committed;
    int id = 0;
    for (const bool autocommit : {true, false}) {
        for (const auto& spelling : spellings) {
            if (spelling.mysqlOnly && !engine->readsMysql()) continue;
            SCOPED_TRACE(std::string(spelling.sql) + (autocommit ? ", autocommit on" : ", autocommit off"));
            auto d = engine->committingDriver(autocommit);
            Value result;
            capture([&] {
                result = d->execute(spelling.sql, List{++id, "x"});
                d->close();
            });
            EXPECT_EQ(result, Value(1));
            EXPECT_EQ(lastError(*d), "");
            committed += (committed.empty() ? "" : ",") + std::to_string(id);
            EXPECT_EQ(engine->committed(), committed);
        }
    }
}

// ---- failures ----

TEST_P(StatementContract, AFailureOutsideATransactionIsRecordedReportedAndRolledBack) {
    auto d = engine->driver();
    insert(*d, 1, "a");
    EXPECT_EQ(lastError(*d), "");

    Value result = 0;
    const Captured failed = capture([&] { result = d->execute(kInsert, List{1, "x"}); });
    EXPECT_TRUE(result.isNone());
    const std::string error = lastError(*d);
    EXPECT_TRUE(error.starts_with("DatabaseError: ")) << error;
    EXPECT_EQ(countOf(failed.err, "Traceback"), 1) << failed.err;
    EXPECT_TRUE(failed.err.ends_with(error + "\n")) << failed.err;
    const Value expectedSql = rules.lastSql == StatementRules::LastSql::CursorText
                                  ? Value(engine->sentInsert(1, "x"))
                                  : d->getRealSql(kInsert, List{1, "x"});
    EXPECT_EQ(d->getLastSql(), expectedSql);
    EXPECT_EQ(engine->committed(), "1");
    // The failed write left nothing open on the link: the next write is committed at once.
    EXPECT_EQ(insert(*d, 2, "b"), Value(1));
    EXPECT_EQ(engine->committed(), "1,2");
    EXPECT_EQ(lastError(*d), error) << "a success keeps the last error";
    const Value first = d->getLastError();

    // Reads fail alike, and each operation answers with nothing.
    const Captured reads = capture([&] {
        EXPECT_TRUE(d->query("SELECT * FROM missing").isNone());
        EXPECT_TRUE(d->fetchone("SELECT * FROM missing").isNone());
        EXPECT_EQ(d->value("SELECT * FROM missing", "id", "none"), Value("none"));
        EXPECT_EQ(d->column("SELECT * FROM missing", "id"), Value(List{}));
    });
    EXPECT_EQ(countOf(reads.err, "Traceback"), 4);
    EXPECT_NE(lastError(*d).find("missing"), std::string::npos) << lastError(*d);
    EXPECT_FALSE(d->getLastError().sameObject(first)) << "each failure replaces the last";

    // A callback name the cursor lacks: what was read before it comes back.
    Value partial;
    capture([&] { partial = d->_executeSQL(kSelect, Value(), false, List{"fetchall", "nosuch"}); });
    EXPECT_EQ(partial, Value(List{List{Map{{"id", 1}, {"name", "a"}}, Map{{"id", 2}, {"name", "b"}}}}));
    EXPECT_EQ(lastError(*d), "AttributeError: '" + engine->cursorName() + "' object has no attribute 'nosuch'");

    // Without debug the failure goes to the log: one line, no trace.
    auto quiet = engine->driver(Map{{"debug", false}});
    const Captured logged = capture([&] { EXPECT_TRUE(quiet->execute(kInsert, List{1, "y"}).isNone()); });
    EXPECT_EQ(countOf(logged.err, "\n"), 1) << logged.err;
    EXPECT_EQ(countOf(logged.err, "Traceback"), 0);
    EXPECT_NE(logged.err.find(lastError(*quiet).substr(15)), std::string::npos) << logged.err;
}

TEST_P(StatementContract, AFailureInsideATransactionReachesTheCaller) {
    auto d = engine->driver();
    insert(*d, 1, "a");
    const Captured out = capture([&] {
        d->startTrans();
        EXPECT_THROW(d->execute(kInsert, List{1, "x"}), DatabaseError);
        EXPECT_EQ(d->getLastSql(), Value(engine->sentInsert(1, "x"))) << "the statement as it was sent";
        EXPECT_THROW(d->query("SELECT * FROM missing"), DatabaseError);
        d->rollback();
    });
    EXPECT_EQ(lastError(*d), "") << "nothing is recorded";
    EXPECT_EQ(out.err, "") << "nor reported";
    EXPECT_EQ(insert(*d, 2, "b"), Value(1));
    EXPECT_EQ(engine->committed(), "1,2");

    // An XA branch counts as a transaction too.
    if (auto* xa = dynamic_cast<XaCommitflow*>(d.get())) {
        const Value id = "contract-failure-" + std::to_string(::getpid());
        capture([&] {
            xa->startTransXa(id);
            EXPECT_THROW(d->execute(kInsert, List{1, "x"}), DatabaseError);
            xa->prepareXa(id);
            xa->rollbackXa(id);
        });
        EXPECT_EQ(lastError(*d), "");
    }
}

// Without a link the statement runs nothing. An engine that takes its link inside the
// guarded statement handles that like a failed statement: the opening's error is the last
// error, the last SQL text holds the statement with its values, and it is reported again
// (a trace, or a log line without debug). The other records nothing of the statement.
TEST_P(StatementContract, NoLink) {
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug);
        auto d = engine->unreachable(Map{{"debug", debug}});
        Value result = 0;
        const Captured out = capture([&] { result = d->execute(kInsert, List{1, "a"}); });
        EXPECT_TRUE(result.isNone());
        const std::string error = lastError(*d);
        EXPECT_FALSE(error.empty());
        if (rules.linkInGuard) {
            EXPECT_EQ(d->getLastSql(), d->getRealSql(kInsert, List{1, "a"}));
            if (debug) {
                EXPECT_EQ(countOf(out.err, "Traceback"), 2) << "the opening's trace, then the statement's" << out.err;
            } else {
                EXPECT_EQ(countOf(out.err, "Traceback"), 0) << out.err;
                EXPECT_EQ(countOf(out.err, "\n"), 1) << out.err;
                EXPECT_NE(out.err.find(error.substr(error.find(": ") + 2)), std::string::npos) << out.err;
            }
        } else {
            EXPECT_EQ(d->getLastSql(), Value(""));
            EXPECT_EQ(countOf(out.err, "Traceback"), debug ? 1 : 0) << out.err;
            if (!debug) {
                EXPECT_EQ(out.err, "");
            }
        }
    }
}

// A distributed configuration that cannot choose a server (master_num is no integer) is
// a failure of taking the link: recorded by an engine that takes it inside the guarded
// statement, raised to the caller by the other.
TEST_P(StatementContract, AServerChoiceThatCannotBeMade) {
    auto d = engine->driver(Map{{"deploy", 1}, {"rw_separate", true}, {"master_num", "x"}}, false);
    if (rules.linkInGuard) {
        capture([&] { EXPECT_TRUE(d->execute(kInsert, List{1, "a"}).isNone()); });
        EXPECT_EQ(lastError(*d), "TypeError: master_num must be an integer, got unicode");
    } else {
        EXPECT_THROW(capture([&] { d->execute(kInsert, List{1, "a"}); }), TypeError);
        EXPECT_EQ(lastError(*d), "");
    }
}

// SQL that is not text (value() of something else hands none on) cannot be prepared.
TEST_P(StatementContract, AStatementThatCannotBePrepared) {
    auto d = engine->driver();
    if (rules.linkInGuard) {
        capture([&] { EXPECT_EQ(d->value(Value(5), "id", "d"), Value("d")); });
        EXPECT_TRUE(lastError(*d).starts_with("TypeError: ")) << lastError(*d);
    } else {
        EXPECT_THROW(capture([&] { d->value(Value(5), "id"); }), TypeError);
        EXPECT_EQ(lastError(*d), "");
    }
}

// ---- a session lost with its transaction ----

// Once the session is lost with levels open, every level still open reports the loss:
// statements, nested starts (their savepoints) and commits raise TransactionLostError and
// reach no server, so nothing is committed in a new session behind the caller's back. Each
// rollback closes one level; the outermost one acknowledges the loss, and the next
// statement opens a new session.
TEST_P(StatementContract, ALostSessionIsReportedAtEveryOpenLevel) {
    struct LossPoint {
        const char* what;
        std::function<void(BaseDriver&)> call;
        bool closesALevel;
    };
    const LossPoint points[] = {
        {"a statement", [](BaseDriver& d) { d.execute(kInsert, List{90, "x"}); }, false},
        {"a nested start", [](BaseDriver& d) { d.startTrans(); }, false},
        {"a commit", [](BaseDriver& d) { d.commit(); }, false},
        {"a rollback", [](BaseDriver& d) { d.rollback(); }, true},
    };
    std::string committed;
    int next = 0;
    for (const std::int64_t depth : {1, 2, 3}) {
        for (const LossPoint& point : points) {
            SCOPED_TRACE(std::string(point.what) + " at depth " + std::to_string(depth));
            auto d = engine->driver();
            capture([&] {
                for (std::int64_t level = 1; level <= depth; ++level) {
                    d->startTrans();
                    d->execute(kInsert, List{100 + level, "gone"});
                }
            });
            engine->loseSession(*d);
            std::int64_t open = depth;
            capture([&] {
                if (point.closesALevel) {
                    EXPECT_NO_THROW(point.call(*d));
                    --open;
                } else {
                    EXPECT_THROW(point.call(*d), TransactionLostError);
                }
                EXPECT_EQ(d->transTimes(), open);
                for (; open > 0; --open) {
                    EXPECT_THROW(d->execute(kInsert, List{91, "x"}), TransactionLostError);
                    EXPECT_THROW(d->startTrans(), TransactionLostError);
                    EXPECT_THROW(d->commit(), TransactionLostError);
                    EXPECT_EQ(d->transTimes(), open);
                    EXPECT_TRUE(d->isTransactionBegin());
                    EXPECT_NO_THROW(d->rollback());
                }
            });
            expectNothingOpen(*d);
            EXPECT_EQ(engine->committed(), committed) << "nothing ran in a new session";
            ++next;
            EXPECT_EQ(insert(*d, next, "new session"), Value(1));
            committed += (committed.empty() ? "" : ",") + std::to_string(next);
            EXPECT_EQ(engine->committed(), committed);
            EXPECT_EQ(lastError(*d), "");
        }
    }
}

// The nested scopes of the README's example, with the session lost inside the inner one:
// the outer block catches the inner failure and goes on, and neither its next write nor
// its commit may carry on in a new session. The outer scope raises too.
TEST_P(StatementContract, NestedScopesOverALostSessionNeverEndAsACommit) {
    auto d = engine->driver();
    Transaction outer(d), inner(d);
    int reported = 0;
    bool outerReturned = false;
    capture([&] {
        try {
            outer.run([&] {
                d->execute(kInsert, List{1, "a"});
                try {
                    inner.run([&] {
                        d->execute(kInsert, List{2, "b"});
                        engine->loseSession(*d);
                        d->execute(kInsert, List{3, "c"});
                    });
                } catch (const TransactionLostError&) {
                    ++reported;
                }
                try {
                    d->execute(kInsert, List{4, "d"});
                } catch (const TransactionLostError&) {
                    ++reported;
                }
            });
            outerReturned = true;
        } catch (const TransactionLostError&) {
            ++reported;
        }
    });
    EXPECT_EQ(reported, 3) << "the inner scope, the outer block's write and the outer scope";
    EXPECT_FALSE(outerReturned);
    expectNothingOpen(*d);
    EXPECT_EQ(engine->committed(), "");
    EXPECT_EQ(insert(*d, 5, "e"), Value(1));
    EXPECT_EQ(engine->committed(), "5");
}

// A link closed under its driver is not alive for ping and is never handed out again: the
// next statement runs on a new link (MySQL's opens its session again), as after a loss.
// Closed under an open level, it took the level's transaction with it: the level reports
// the loss until the rollback acknowledges it.
TEST_P(StatementContract, AClosedLinkIsNeverHandedOutAgain) {
    auto d = engine->driver();
    capture([&] {
        d->getConnection(true)->close();
        EXPECT_FALSE(d->ping());
    });
    EXPECT_EQ(insert(*d, 1, "a"), Value(1));
    EXPECT_EQ(lastError(*d), "");
    capture([&] { EXPECT_TRUE(d->ping()); });

    capture([&] {
        d->startTrans();
        d->execute(kInsert, List{2, "b"});
        d->getConnection(true)->close();
        EXPECT_THROW(d->execute(kInsert, List{3, "c"}), TransactionLostError);
        EXPECT_THROW(d->commit(), TransactionLostError);
        EXPECT_NO_THROW(d->rollback());
    });
    expectNothingOpen(*d);
    EXPECT_EQ(insert(*d, 4, "d"), Value(1));
    EXPECT_EQ(engine->committed(), "1,4");
}

// A transaction the driver did not begin (SQL text) lost with the session: startTrans
// reports it once and acknowledges it, so the next attempt works. Outside any transaction
// a lost session is opened again by the next statement unnoticed.
TEST_P(StatementContract, ALossFoundWithNoLevelOpenIsAcknowledged) {
    if (!engine->losesSessions()) GTEST_SKIP() << "an SQLite link has no session to lose";
    auto d = engine->driver();
    engine->loseSession(*d);
    EXPECT_EQ(insert(*d, 1, "a"), Value(1));
    EXPECT_EQ(lastError(*d), "");

    engine->noteSession(*d);
    capture([&] { d->statement("START TRANSACTION"); });
    engine->loseSession(*d);
    Transaction scope(d);
    bool ran = false;
    const Captured first = capture([&] { EXPECT_THROW(scope.run([&] { ran = true; }), TransactionLostError); });
    EXPECT_FALSE(ran);
    EXPECT_EQ(countOf(first.err, "Traceback"), 1) << first.err;
    EXPECT_EQ(d->transTimes(), 0);
    capture([&] { scope.run([&] { d->execute(kInsert, List{2, "b"}); }); });
    EXPECT_EQ(engine->committed(), "1,2");
}

// A command whose answer never comes may still be carried out by the server. When it may
// change data (a COMMIT, a write outside a transaction, an XA PREPARE or XA COMMIT), the
// caller is told that its outcome is unknown (TransactionInDoubtError, raised or recorded as
// the last error), never a plain failure that invites a retry; a ROLLBACK is only a loss
// (nothing of its work is kept), and so is a write that never went out. No level stays open
// and the driver goes on in a new session. An XA branch may end up prepared (XA RECOVER)
// only when the caller was told "unknown" last; finishing a branch whose XA PREPARE got no
// answer tells which it is.
TEST_P(StatementContract, ACommandWhoseAnswerNeverCame) {
    if (!engine->losesSessions()) GTEST_SKIP() << "an SQLite link has no session to lose";
    auto d = engine->holdingDriver();
    auto* xa = dynamic_cast<XaCommitflow*>(d.get());
    int next = 0;
    const auto write = [&] { d->execute(kInsert, List{++next, "x"}); };
    const auto hold = [&](int passing) { engine->holdAnswers(*d, passing); };
    struct Case {
        const char* what;
        bool needsXa;      // runs on drivers with XA operations only
        const char* told;  // "unknown" or "lost"
        std::function<void(const Value& id)> run;
        // Finishes what `run` left (its outcome "done" or "unknown"), or nothing.
        std::function<void(const Value& id)> finish;
    };
    const Case cases[] = {
        {"a scope's COMMIT", false, "unknown",
         [&](const Value&) {
             Transaction(d).run([&] {
                 write();
                 hold(0);
             });
         },
         nullptr},
        {"a scope's ROLLBACK", false, "lost",
         [&](const Value&) {
             Transaction(d).run([&] {
                 write();
                 hold(0);
                 throw std::runtime_error("block failed");
             });
         },
         nullptr},
        {"an autocommitted write", false, "unknown",
         [&](const Value&) {
             hold(0);
             write();
         },
         nullptr},
        // For contrast: a write that never went out (its session was lost with a transaction
        // begun by SQL text, so it is not reopened) is a plain loss.
        {"a write that never went out", false, "lost",
         [&](const Value&) {
             engine->noteSession(*d);
             d->statement("START TRANSACTION");
             engine->loseSession(*d);
             write();
         },
         nullptr},
        {"XA COMMIT", true, "unknown",
         [&](const Value& id) {
             xa->startTransXa(id);
             write();
             xa->prepareXa(id);
             hold(0);
             xa->commitXa(id);
         },
         nullptr},
        {"XA PREPARE", true, "unknown",
         [&](const Value& id) {
             xa->startTransXa(id);
             write();
             hold(1);  // XA END is answered
             xa->prepareXa(id);
         },
         [&](const Value& id) {
             EXPECT_EQ(d->transactionXId(), id) << "the id stays, for finishing the branch";
             xa->rollbackXa(id);
         }},
    };
    // "done" when `call` returned and recorded nothing, else what it was told.
    const auto told = [&](const std::function<void()>& call) {
        const Value before = d->getLastError();
        std::exception_ptr failure;
        capture([&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (!failure && !d->getLastError().sameObject(before))
            failure = dynamic_cast<const StoredError&>(*d->getLastError().asObject()).error();
        if (!failure) return std::string("done");
        try {
            std::rethrow_exception(failure);
        } catch (const TransactionInDoubtError& e) {
            // An outcome in doubt is never also said to be gone (a prepared XA branch outlives
            // its session).
            const std::string what = e.what();
            return what.find("unknown") != std::string::npos && what.find("gone") == std::string::npos
                       ? std::string("unknown")
                       : "in doubt: " + what;
        } catch (const ConnectionLostError&) {
            return std::string("lost");
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    };
    for (const Case& c : cases) {
        if (c.needsXa && !xa) continue;
        SCOPED_TRACE(c.what);
        const std::string id = "contract-unanswered-" + std::to_string(next) + "-" + std::to_string(::getpid());
        const std::string kept = engine->committed();
        EXPECT_EQ(told([&] { c.run(id); }), c.told);
        if (std::string(c.told) == "lost") {
            EXPECT_EQ(engine->committed(), kept) << "a loss keeps nothing";
        }
        std::string last = c.told;
        if (c.finish) {
            last = told([&] { c.finish(id); });
            EXPECT_TRUE(last == "done" || last == "unknown") << last;
        }
        if (c.needsXa) {
            EXPECT_TRUE(last == "unknown" || !engine->recovered(id)) << "told \"" << last << "\", and left prepared";
            engine->settle(id);
        }
        expectNothingOpen(*d);
        const std::string before = engine->committed();
        EXPECT_EQ(insert(*d, 100 + next, "new session"), Value(1));
        EXPECT_EQ(engine->committed(), before + (before.empty() ? "" : ",") + std::to_string(100 + next));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementContract,
                         ::testing::Values("memory_mysql_rules", "memory_sqlite_rules", "sqlite", "mysql", "mysql_tls"),
                         [](const auto& info) { return info.param; });

}  // namespace
