// The connection manager with real SQLite drivers on database files in a temporary
// directory: the registry across threads, forwarding, the faces, and transaction scopes
// checked in the database.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/conn_hub.h"
#include "Quendrix/helper/services.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using Quendrix::test::capture;
namespace fs = std::filesystem;

namespace {

// The exact text a driver prints to standard output when it closes. Tests compare or count
// captured output against it to learn how many drivers were closed.
constexpr const char* kCloseLine = "[Quendrix.database.driver.link_core -> close] 关闭连接\n";
// The two lines printed each time a transaction scope is created. This holds whether the scope is
// made for the default connection, a named one, a driver, or a driver wrapped in a Value.
constexpr const char* kTransactionLines =
    "[Quendrix.database.driver.transaction.commitflow_switch -> transaction] OOOOO执行数据库事务 with闭包方法\n"
    "_connect type is <class 'Quendrix.database.driver.sqlite_link.Sqlite_Link'>\n";

// Each test gets a fresh temporary directory and a fresh DBManager. The driver registry itself is
// shared by every manager, so drivers a test leaves in the registry for its own thread are closed
// in TearDown by name.
class ConnHubSqlite : public ::testing::Test {
protected:
    // DATA_PATH is set before the configuration is loaded and before anything connects. The
    // connections' type is spelled "SQLite" for main and "sqlite" for the others; a registry test
    // relies on the first spelling being lower-cased.
    void SetUp() override {
        // "main" is the default; "other" is a second connection to the same file, under
        // the data directory.
        Env::set("DATA_PATH", dir.path().string());
        // A relative file name shared by "main" and "other", so the two are separate links to one
        // database file.
        const std::string file = "main.db";
        Config::load(Map{{"database",
                          Map{{"default", "main"},
                              {"connections",
                               Map{{"main", Map{{"type", "SQLite"}, {"database", file}, {"trigger_sql", false}}},
                                   {"other", Map{{"type", "sqlite"}, {"database", file}, {"trigger_sql", false}}},
                                   {"memory",
                                    Map{{"type", "sqlite"}, {"database", ":memory:"}, {"trigger_sql", false}}}}}}}});
        // The default 'x' on name is what the metadata test reads back through
        // getFieldsDefaultVal.
        quiet([&] { db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x')"); });
    }
    // Only the calling thread's entries for these three names are closed here. Connections a test
    // adds itself (quick, shared, held) are closed inside that test.
    void TearDown() override {
        // Closing happens before Config::clear and before DATA_PATH is removed.
        quiet([&] {
            for (const char* name : {"main", "other", "memory"}) db.close(name);
        });
        Config::clear();
        Env::remove("DATA_PATH");
    }

    // Runs `fn` with the drivers' close lines kept off the test's output.
    template <class Fn>
    static void quiet(Fn&& fn) {
        // capture returns what was written to out and err; quiet simply throws that away.
        capture(std::forward<Fn>(fn));
    }
    // The rows of t as a second connection sees them: what has been committed.
    Value committed() { return db.connect("other")->column("SELECT name FROM t ORDER BY id", "name"); }

    // Declared before db, so the manager is destroyed first and the database files outlive it.
    test::TempDir dir;
    DBManager db;
};

// ---- the registry ----

TEST_F(ConnHubSqlite, OneDriverPerNameAndThread) {
    // With no name, connect uses the configured default, "main".
    auto driver = db.connect();
    EXPECT_EQ(driver->typeName(), "Sqlite_Link") << "the type \"SQLite\" is lower-cased";
    EXPECT_EQ(db.connect("main"), driver);
    // A name made only of spaces falls back to the default rather than being looked up as its own
    // connection.
    EXPECT_EQ(db.connect(" "), driver) << "a blank name is the default";
    EXPECT_NE(db.connect("other"), driver);
    // A second manager returns the very same driver object, which shows the registry is not per
    // manager.
    DBManager second;
    EXPECT_EQ(second.connect(), driver) << "every manager sees the same registry";

    // Another thread gets a driver of its own, and the same one again later.
    std::shared_ptr<BaseDriver> theirs, again;
    // The registry is keyed by name and thread. The new thread's two connects to the default must
    // give one driver, distinct from the main thread's.
    std::thread([&] {
        theirs = db.connect();
        again = db.connect("main");
    }).join();
    EXPECT_NE(theirs, driver);
    EXPECT_EQ(again, theirs);
}

TEST_F(ConnHubSqlite, ForceGivesANewDriverWhileTheOldOneStillAnswers) {
    auto old = db.connect();
    old->execute("INSERT INTO t (name) VALUES ('a')");
    // Value() selects the default name; force=true builds a new driver and replaces the registry
    // entry. The test's shared_ptr is what keeps the old driver alive.
    auto fresh = db.connect(Value(), true);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(db.connect(), fresh);
    // The old driver was neither closed nor changed: its link still serves.
    old->execute("INSERT INTO t (name) VALUES ('b')");
    // Both inserts ran outside a transaction on the old link, so it sees both rows in order.
    EXPECT_EQ(old->fetchall("SELECT name FROM t ORDER BY id").repr(), "[{'name': 'a'}, {'name': 'b'}]");
    // The registry no longer holds the old driver, so TearDown would not close it; it is closed
    // here.
    quiet([&] { old->close(); });
}

// A forked child finds its parent's drivers under its thread's names: connect with `force`
// gives it one of its own, which later connects return. The parent's drivers it lets go of
// are neither closed nor destroyed in the child, so the parent's transaction goes on.
TEST_F(ConnHubSqlite, AForkedChildGetsADriverOfItsOwnAndLeavesTheParentsAlone) {
    // The memory connection is taken too, so the child can be checked for leaving a driver it
    // never used open and alive.
    std::shared_ptr<BaseDriver> mine = db.connect(), memory = db.connect("memory");
    // The transaction is opened before the fork so the child inherits a driver in the middle of a
    // transaction.
    mine->startTrans();
    mine->execute("INSERT INTO t (name) VALUES ('parent')");
    // Flushing before fork keeps buffered output from being written once by each process.
    std::cout.flush();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each check that fails sets a bit of the child's exit status.
        int failed = 0;
        // Bits 1 to 64 all fit in the exit status. Any exception sets bit 64 instead of escaping
        // into the test framework inside the child.
        try {
            // Right after the fork, the child's thread key still finds the parent's driver.
            if (db.connect() != mine) failed |= 1;
            // Weak pointers let the child check later that dropping its own references did not
            // destroy the inherited drivers.
            const std::weak_ptr<BaseDriver> inherited = mine, inheritedMemory = memory;
            mine.reset();
            memory.reset();
            // Forcing a new driver replaces the inherited entry; later plain connects must return
            // this one.
            const std::shared_ptr<BaseDriver> own = db.connect(Value(), true);
            if (own == inherited.lock() || db.connect() != own) failed |= 2;
            // The parent's insert was never committed, so the child's own link sees an empty
            // table.
            if (own->fetchall("SELECT name FROM t").repr() != "[]") failed |= 4;
            // Closing "memory" in the child must print nothing, because the only driver under that
            // name is the parent's.
            if (capture([&] { db.close("memory"); }).out != "") failed |= 8;
            if (inherited.expired() || inheritedMemory.expired()) failed |= 16;
            // Exactly one close line: the child's own default driver, not the parent's.
            if (capture([&] { db.close(); }).out != kCloseLine) failed |= 32;
        } catch (...) {
            failed |= 64;
        }
        ::_exit(failed);
    }
    // The child ends with _exit, which skips destructors and stdio flushing, so only its exit code
    // reports back.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's force and close left the parent's registry entry unchanged.
    EXPECT_EQ(db.connect(), mine);
    // The commit succeeding, and the 'parent' row then being visible from "other", shows the child
    // did not disturb the parent's link or transaction.
    mine->commit();
    EXPECT_EQ(committed().repr(), "['parent']");
    // An in-memory database lives only as long as its link, so this answer shows the parent's
    // memory link is still open.
    EXPECT_EQ(memory->value("SELECT 1 AS one", "one"), Value(1));
}

TEST_F(ConnHubSqlite, CloseTouchesOnlyTheCallingThreadsEntry) {
    auto mine = db.connect();
    std::shared_ptr<BaseDriver> theirs;
    // The steps order the two threads. At 1 the other thread holds a driver; at 2 the main thread
    // has closed its own; at 3 the other thread has checked its entry.
    std::atomic<int> step{0};
    std::string theirClose;
    std::thread other([&] {
        theirs = db.connect();
        step = 1;
        while (step != 2) std::this_thread::yield();
        EXPECT_EQ(db.connect(), theirs) << "their entry survived our close";
        step = 3;
    });
    while (step != 1) std::this_thread::yield();
    // One close line means close with no name removed only the main thread's default entry.
    EXPECT_EQ(capture([&] { db.close(); }).out, kCloseLine);
    step = 2;
    other.join();
    auto next = db.connect();
    // The new driver cannot share an address with the old ones, because mine and theirs are still
    // held.
    EXPECT_NE(next, mine) << "after close the next connect builds a new driver";
    EXPECT_NE(next, theirs);
    // Closing a name that was never connected prints nothing and does not throw.
    EXPECT_EQ(capture([&] { db.close("never"); }).out, "");
}

TEST_F(ConnHubSqlite, ANewThreadNeverInheritsAFinishedThreadsDriver) {
    // A thread that ends inside a transaction without closing leaves its driver behind.
    // Threads started one after another often get the finished thread's system id again;
    // the registry's thread numbers never come back, so each new thread starts afresh.
    std::vector<std::shared_ptr<BaseDriver>> drivers;
    // The threads run one after another, so each starts only after the previous one has ended.
    for (int i = 0; i < 8; ++i) {
        std::shared_ptr<BaseDriver> driver;
        std::thread([&] {
            driver = db.connect("memory");
            // transTimes is the driver's transaction depth. A nonzero value here would mean this
            // thread received a previous thread's driver.
            EXPECT_EQ(driver->transTimes(), 0) << "thread " << i << " got a driver inside a transaction";
            // Left uncommitted on purpose, so the driver is still mid-transaction when the thread
            // ends.
            driver->startTrans();
        }).join();
        // Every driver is kept in the vector, so a repeat address can only mean the same driver
        // was handed out again.
        for (const auto& earlier : drivers) EXPECT_NE(driver, earlier);
        drivers.push_back(driver);
    }
}

// The descriptors the process has open.
std::size_t openFiles() {
    std::size_t n = 0;
    // Counts entries under /proc/self/fd, which is Linux-specific. The iterator's own descriptor
    // is counted in both the before and after calls alike.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(ConnHubSqlite, ThreadsThatEndWithoutCloseLeaveNoOpenFiles) {
    constexpr int kThreads = 40;
    const std::size_t before = openFiles();
    const auto printed = capture([&] {
        // Five batches of eight threads make forty in all, each ending without calling close.
        for (int batch = 0; batch < kThreads / 8; ++batch) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&] {
                    // execute returns the affected row count, so a single-row insert must give 1.
                    if (db.execute("INSERT INTO t (name) VALUES ('row')") != Value(1)) ADD_FAILURE() << "lost a row";
                });
            for (auto& thread : threads) thread.join();
        }
    });
    // The same descriptor count as before means each ended thread's SQLite link was closed.
    EXPECT_EQ(openFiles(), before) << "the ended threads' links are closed";
    // All forty rows are visible because each thread's insert ran outside a transaction.
    EXPECT_EQ(db.value("SELECT COUNT(*) AS n FROM t", "n"), Value(kThreads));
    std::string lines;
    for (int t = 0; t < kThreads; ++t) lines += kCloseLine;
    EXPECT_EQ(printed.out, lines) << "each ended thread's driver is closed once";
    EXPECT_EQ(printed.err, "");
}

// The quick connection's 0.2 timeout makes a leftover write lock show up as a failed insert
// instead of a long wait.
TEST_F(ConnHubSqlite, AThreadThatEndsInsideATransactionLeavesTheFileWritable) {
    // The thread's write lock would make this connection wait its whole timeout.
    Config::set("database.connections.quick",
                Map{{"type", "sqlite"}, {"database", "main.db"}, {"timeout", 0.2}, {"trigger_sql", false}});
    // An in-memory database lives as long as its link: it shows that a driver the test
    // still holds is left open.
    Config::set("database.connections.held", Map{{"type", "sqlite"},
                                                 {"database", ":memory:"},
                                                 {"check_same_thread", false},
                                                 {"trigger_sql", false}});
    std::shared_ptr<BaseDriver> held;
    const auto printed = capture([&] {
        std::thread([&] {
            // The transaction on the default connection is left open when the thread ends.
            db.startTrans();
            db.execute("INSERT INTO t (name) VALUES ('left open')");
            held = db.connect("held");
            held->execute("CREATE TABLE kept (v INTEGER)");
            held->execute("INSERT INTO kept VALUES (1)");
        }).join();
    });
    // Exactly one close line: the worker's default driver. The held driver is still referenced by
    // the test, so it is not closed.
    EXPECT_EQ(printed.out, kCloseLine) << "only the driver no one holds is closed";
    // The insert succeeding within the short timeout shows the ended thread's write lock is gone.
    EXPECT_EQ(db.connect("quick")->execute("INSERT INTO t (name) VALUES ('written')"), Value(1));
    // Only 'written' is committed, so the 'left open' row was rolled back when its driver was
    // closed.
    EXPECT_EQ(committed().repr(), "['written']") << "the open transaction was rolled back";
    // The kept table still answering shows the held in-memory link stayed open.
    EXPECT_EQ(held->value("SELECT v FROM kept", "v"), Value(1));
    quiet([&] {
        db.close("quick");
        held->close();
    });
}

// One driver with the same-thread check off is used by four threads at once.
TEST_F(ConnHubSqlite, FourThreadsShareOneDriverWithTheCheckOff) {
    Config::set("database.connections.shared", Map{{"type", "sqlite"},
                                                   {"database", "main.db"},
                                                   {"check_same_thread", false},
                                                   {"trigger_sql", false}});
    auto shared = db.connect("shared");
    constexpr int kThreads = 4, kRounds = 100;
    std::atomic<int> failures{0};
    const auto printed = capture([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Each thread inserts and queries its own name, so its row count is independent of
                // the others.
                const List mine{"thread " + std::to_string(t)};
                for (int i = 0; i < kRounds; ++i) {
                    if (shared->execute("INSERT INTO t (name) VALUES (?)", mine) != Value(1)) ++failures;
                    const Value rows = shared->fetchall("SELECT name FROM t WHERE name = ?", mine);
                    // After round i, this thread's name must appear exactly i + 1 times. For
                    // example, after round 0 there is one row, and after round 99 there are 100.
                    if (!rows.isList() || rows.asList().size() != static_cast<std::size_t>(i + 1)) ++failures;
                    if (!shared->getLastSql().isText()) ++failures;
                    // getFields is called with true every tenth round, which mixes metadata reads
                    // into the concurrent inserts.
                    if (i % 10 == 0 && !shared->getFields("t", true).isMap()) ++failures;
                }
            });
        for (auto& thread : threads) thread.join();
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(printed.err, "");
    // Four threads times 100 rounds must give 400 rows, with none lost.
    EXPECT_EQ(db.value("SELECT COUNT(*) AS n FROM t", "n"), Value(kThreads * kRounds));
    quiet([&] { db.close("shared"); });
}

TEST_F(ConnHubSqlite, SixteenThreadsConnectQueryAndCloseAtOnce) {
    // 16 threads times 20 rounds gives 320 distinct drivers expected, and twice that many close
    // lines.
    constexpr int kThreads = 16, kRounds = 20;
    std::atomic<int> failures{0};
    // Every driver a thread got, kept alive so that no two can share an address.
    std::vector<std::set<std::shared_ptr<BaseDriver>>> seen(kThreads);
    const auto printed = capture([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                try {
                    for (int round = 0; round < kRounds; ++round) {
                        auto driver = db.connect("memory");
                        seen[t].insert(driver);
                        // Within one round, a repeated connect must return the same driver.
                        if (db.connect("memory") != driver) ++failures;
                        driver->execute("CREATE TABLE IF NOT EXISTS n (v INTEGER)");
                        // Each round closes "memory", so the next round gets a new in-memory
                        // database. The table n therefore holds exactly the scope's two rows, t
                        // and round, instead of growing with each round.
                        db.transaction("memory")->run([&](Transaction& scope) {
                            scope.execute("INSERT INTO n VALUES (?)", List{t});
                            scope.execute("INSERT INTO n VALUES (?)", List{round});
                        });
                        if (driver->value("SELECT COUNT(*) AS c FROM n", "c") != Value(2)) ++failures;
                        // The default connection is a file that all threads share: read it.
                        if (!db.query("SELECT * FROM t").isList()) ++failures;
                        // Two closes per round account for the two close lines each round adds.
                        db.close("memory");
                        db.close();
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "thread " << t << ": " << e.what();
                    ++failures;
                }
            });
        }
        for (auto& thread : threads) thread.join();
    });
    EXPECT_EQ(failures, 0);
    std::set<std::shared_ptr<BaseDriver>> all;
    for (const auto& drivers : seen) {
        // Twenty distinct drivers per thread show that each close was followed by a new driver on
        // the next connect.
        EXPECT_EQ(drivers.size(), static_cast<std::size_t>(kRounds)) << "a new driver after every close";
        all.insert(drivers.begin(), drivers.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds)) << "no two threads shared a driver";
    EXPECT_EQ(printed.err, "");
    std::size_t lines = 0;
    // Counting starts each search one character past the previous match. The transaction scopes'
    // lines are ignored because only the close line is searched for.
    for (std::size_t at = printed.out.find(kCloseLine); at != std::string::npos;
         at = printed.out.find(kCloseLine, at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kRounds * 2));
}

// ---- forwarding and the faces ----

TEST_F(ConnHubSqlite, OperationsRunOnTheDefaultDriver) {
    // Two placeholders bound from the list insert two rows, and execute returns 2.
    EXPECT_EQ(db.execute("INSERT INTO t (name) VALUES (?), (?)", List{"a", "b"}), Value(2));
    // A named parameter bound from a map.
    db.statement("INSERT INTO t (name) VALUES (:n)", Map{{"n", "c"}});
    // getLastSql holds the statement with the value substituted in; repr adds the surrounding
    // double quotes.
    EXPECT_EQ(db.getLastSql().repr(), "\"INSERT INTO t (name) VALUES ('c')\"");
    EXPECT_EQ(db.query("SELECT name FROM t WHERE id > ?", List{1}).repr(), "[{'name': 'b'}, {'name': 'c'}]");
    EXPECT_EQ(db.fetchone("SELECT name FROM t").repr(), "{'name': 'a'}");
    // The key "N" differs in case from the column alias "n", and the test expects the value to be
    // found anyway.
    EXPECT_EQ(db.value("SELECT COUNT(*) AS n FROM t", "N"), Value(3));
    EXPECT_EQ(db.column("SELECT name FROM t", "name").repr(), "['a', 'b', 'c']");
    // The value's single quote is backslash-escaped and the value is wrapped in double quotes.
    EXPECT_EQ(db.getRealSql("SELECT * FROM t WHERE name = ?", List{"o'k"}),
              Value("SELECT * FROM t WHERE name = \"o\\'k\""));
    // call runs a driver method by name, taking the arguments as a list.
    EXPECT_EQ(db.call("fetchall", List{"SELECT id FROM t WHERE name = ?", List{"c"}}).repr(), "[{'id': 3}]");
    // getConfig reads the default connection's setting, the relative file name as configured.
    EXPECT_EQ(db.getConfig("database"), Value("main.db"));

    // The query builder prints the SQL it runs, with a backticked table name followed by its
    // alias.
    const auto printed = capture([&] { db.table("t")->alias("x").select(); });
    EXPECT_NE(printed.out.find("执行查询操作： SELECT * FROM `t` `x`"), std::string::npos) << printed.out;

    // A failure outside a transaction is the driver's to record; the manager adds nothing.
    const auto failed = capture([&] { EXPECT_TRUE(db.query("SELECT * FROM missing").isNone()); });
    EXPECT_NE(failed.err.find("no such table: missing"), std::string::npos) << failed.err;

    try {
        // Calling a method the driver lacks raises AttributeError, naming the driver's type and
        // the method.
        db.call("startTransXa", List{"x"});
        ADD_FAILURE() << "SQLite drivers have no XA operations";
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "'Sqlite_Link' object has no attribute 'startTransXa'");
    }
}

TEST_F(ConnHubSqlite, TheMetadataFaceAsksTheDefaultDriver) {
    EXPECT_EQ(db.dbType(), Value("sqlite"));
    EXPECT_TRUE(db.getVersion().asText().starts_with("3."));
    EXPECT_EQ(db.getTables().repr(), "['t']");
    const Value fields = db.getFields("t");
    EXPECT_EQ(fields.asMap().get("id").asMap().get("primary"), Value(true));
    EXPECT_EQ(db.getPk("t").repr(), "'id'");
    // The default is returned as declared, quotes included.
    EXPECT_EQ(db.getFieldsDefaultVal("t", "name"), Value("'x'"));
    // The dotted path "type.id" selects the id column's type from the table info.
    EXPECT_EQ(db.getTableInfo("t", "type.id").repr(), "'int'");
    // The readers' caches are the driver's: the manager's own stay empty.
    EXPECT_EQ(db.getFields("t"), fields);
    EXPECT_EQ(db.connect()->getFields("t"), fields);
}

// ---- transaction scopes ----

TEST_F(ConnHubSqlite, TransactionPrintsItsTwoLinesAndCommitsOnlyWhenLeft) {
    std::shared_ptr<Transaction> scope;
    // Creating a scope prints the two lines even before it is run.
    EXPECT_EQ(capture([&] { scope = db.transaction(); }).out, kTransactionLines);
    // A scope made without a name uses the calling thread's default driver.
    EXPECT_EQ(scope->connect, db.connect());
    // run enters the scope, calls the block, and leaves it; leaving is what commits.
    scope->run([&](Transaction& t) {
        EXPECT_EQ(t.execute("INSERT INTO t (name) VALUES ('a')"), Value(1));
        // The separate "other" link cannot see the uncommitted insert.
        EXPECT_EQ(committed().repr(), "[]") << "nothing is committed before the scope is left";
        EXPECT_EQ(t.query("SELECT name FROM t").repr(), "[{'name': 'a'}]");
    });
    EXPECT_EQ(committed().repr(), "['a']");
    // Leaving the scope brought the depth back to zero.
    EXPECT_EQ(db.connect()->transTimes(), 0);

    // The same lines for a named connection and for a driver given directly.
    EXPECT_EQ(capture([&] { db.transaction("other"); }).out, kTransactionLines);
    auto other = db.connect("other");
    std::shared_ptr<Transaction> onDriver;
    EXPECT_EQ(capture([&] { onDriver = db.transaction(other, true); }).out, kTransactionLines);
    EXPECT_EQ(onDriver->connect, other);
    // A driver wrapped as a Value of Object is accepted like one given directly.
    EXPECT_EQ(capture([&] { db.transaction(Value(std::static_pointer_cast<Object>(other))); }).out, kTransactionLines);
}

TEST_F(ConnHubSqlite, NestedScopesRollBackTheInnerLevelAndCommitTheOuter) {
    quiet([&] {
        db.transaction()->run([&](Transaction& outer) {
            outer.execute("INSERT INTO t (name) VALUES ('outer 1')");
            try {
                db.transaction()->run([&](Transaction& inner) {
                    EXPECT_EQ(inner.connect, outer.connect) << "scopes of one thread share the driver";
                    // Depth 2 because the inner scope nests inside the outer one on the same
                    // driver.
                    EXPECT_EQ(inner.connect->transTimes(), 2);
                    inner.execute("INSERT INTO t (name) VALUES ('inner')");
                    // The exception rolls back only the inner level and then goes on to the
                    // caller.
                    throw std::runtime_error("inner block failed");
                });
                ADD_FAILURE() << "the inner block's failure must reach its caller";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "inner block failed");
            }
            // After the inner failure the depth is back to 1, and the outer scope continues.
            EXPECT_EQ(outer.connect->transTimes(), 1);
            outer.execute("INSERT INTO t (name) VALUES ('outer 2')");
        });
    });
    // The inner row is gone, while both outer rows are committed.
    EXPECT_EQ(committed().repr(), "['outer 1', 'outer 2']");

    // A failing outer block rolls everything back and its failure goes on.
    quiet([&] {
        // The block takes no argument; db.execute goes to the same default driver, so its insert
        // is part of the scope.
        EXPECT_THROW(db.transaction()->run([&] {
            db.execute("INSERT INTO t (name) VALUES ('lost')");
            throw std::logic_error("outer block failed");
        }),
                     std::logic_error);
    });
    EXPECT_EQ(committed().repr(), "['outer 1', 'outer 2']");
}

TEST_F(ConnHubSqlite, AFailedCommitRollsTheLevelBackSoLaterScopesCommit) {
    // Foreign keys are switched on for the default link outside any transaction.
    db.execute("PRAGMA foreign_keys = ON");
    // The deferred constraint is checked only at commit, so the failure comes from leaving the
    // scope rather than from the insert.
    db.execute("CREATE TABLE child (parent INTEGER REFERENCES t (id) DEFERRABLE INITIALLY DEFERRED)");
    auto driver = db.connect();
    quiet([&] {
        try {
            db.transaction()->run([&](Transaction& scope) {
                scope.execute("INSERT INTO t (name) VALUES ('with a bad child')");
                scope.execute("INSERT INTO child VALUES (99)");
            });
            ADD_FAILURE() << "the commit must fail on the deferred foreign key";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("FOREIGN KEY constraint failed"), std::string::npos) << e.what();
        }
    });
    // After the failed commit, the depth is zero and no transaction is open.
    EXPECT_EQ(driver->transTimes(), 0);
    EXPECT_FALSE(driver->isTransactionBegin());
    // The parent row in t was rolled back together with the bad child row.
    EXPECT_EQ(committed().repr(), "[]");

    // The next scope begins a transaction of its own and commits it.
    quiet([&] { db.transaction()->run([&](Transaction& t) { t.execute("INSERT INTO t (name) VALUES ('b')"); }); });
    EXPECT_EQ(committed().repr(), "['b']");
}

TEST_F(ConnHubSqlite, TheFacesStartCommitAndRollBackTheDefaultConnection) {
    auto other = db.connect("other");
    // enter without leave leaves "other" at depth 1.
    quiet([&] { db.transaction("other")->enter(); });
    EXPECT_EQ(other->transTimes(), 1);
    db.startTrans();
    db.execute("INSERT INTO t (name) VALUES ('a')");
    // The manager's commit acts on the default driver only; "other" keeps its open level.
    db.commit();  // the default connection's, not the scope's
    EXPECT_EQ(db.connect()->transTimes(), 0);
    EXPECT_EQ(other->transTimes(), 1);
    // Rolling back "other" by hand discards nothing, since no insert ran on it.
    other->rollback();
    EXPECT_EQ(committed().repr(), "['a']");

    db.startTrans();
    db.execute("INSERT INTO t (name) VALUES ('b')");
    db.rollback();
    EXPECT_EQ(committed().repr(), "['a']");
}

TEST_F(ConnHubSqlite, AScopeOnAReplacedDriverKeepsWorkingOnIt) {
    std::shared_ptr<Transaction> open;
    quiet([&] { open = db.transaction(); });
    // The scope is entered by hand and left open while its driver is replaced.
    open->enter();
    open->execute("INSERT INTO t (name) VALUES ('kept')");
    std::shared_ptr<Transaction> forced;
    // Forcing with the name "main" replaces the registry entry while the open scope still holds
    // the old driver.
    quiet([&] { forced = db.transaction("main", true); });
    EXPECT_NE(forced->connect, open->connect);
    EXPECT_EQ(db.connect(), forced->connect);
    // Leaving commits on the scope's own driver, the replaced one, which is why 'kept' becomes
    // visible.
    open->leave();
    EXPECT_EQ(committed().repr(), "['kept']");
}

}  // namespace
