// Sqlite_Link, loaded through the plug-in loader, against real database files in a
// temporary directory: construction, the path rules, rows, callbacks, the write test and
// the failure handler, transactions through savepoints, the key and the journal mode, and a
// driver shared by threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/transaction/commitflow_contract.h"
#include "Quendrix/database/driver/transaction/transaction.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/driver_checks.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

using namespace Quendrix;
using Quendrix::test::lastError;
using Quendrix::test::sqliteDriver;
namespace fs = std::filesystem;

namespace {

std::string fileStart(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

class SqliteLink : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DATA_PATH");
        Env::remove("DATA_PATH");
        Env::setAttr("RUNTIME_PATH", runtime().string());
    }
    void TearDown() override {
        Env::remove("DATA_PATH");
        Env::resetAttr("RUNTIME_PATH");
    }
    fs::path runtime() const { return dir.path() / "run"; }
    fs::path data() const { return runtime() / "data"; }

    // A driver on `database` (relative: under the data directory), without the connect
    // timing line.
    std::shared_ptr<BaseDriver> driver(const Value& database = "app.db", Map extra = {}) {
        Map config{{"type", "sqlite"}, {"database", database}, {"trigger_sql", false}};
        for (const auto& [key, value] : extra) config.set(key, value);
        return sqliteDriver(Value(std::move(config)));
    }

    test::TempDir dir;
};

// ---- construction ----

TEST_F(SqliteLink, ConstructionWritesTheTypeIntoTheCallersMap) {
    Value config = Map{{"type", "SQLite"}, {"database", ":memory:"}, {"trigger_sql", false}};
    auto link = sqliteDriver(config);
    EXPECT_EQ(config.asMap().get("type"), Value("sqlite"));
    EXPECT_EQ(link->dbType(), Value("sqlite"));
    EXPECT_EQ(link->typeName(), "Sqlite_Link");
    ASSERT_TRUE(link->getBuilder());

    Value list = List{Map{{"database", ":memory:"}}};
    try {
        sqliteDriver(list);
        ADD_FAILURE();
    } catch (const TypeError& e) {
        EXPECT_EQ(std::string(e.what()), "Argument 'config' has incorrect type (expected dict, got list)");
    }
    EXPECT_EQ(list.repr(), "[{'database': ':memory:'}]");
    EXPECT_THROW(sqliteDriver(Value()), TypeError);
    // No link until the first statement; the first link leaves the last SQL text alone.
    EXPECT_EQ(link->getLastSql(), Value(""));
    ASSERT_TRUE(link->getConnection(true));
    EXPECT_EQ(link->getLastSql(), Value(""));
}

// ---- where the database lies ----

TEST_F(SqliteLink, PathRules) {
    struct Case {
        Value database;
        fs::path file;  // empty: nothing is created
    };
    const fs::path elsewhere = dir.path() / "var" / "db" / "abs.db";
    const Case cases[] = {
        {"app.db", data() / "app.db"},
        {"sub/dir/app.db", data() / "sub" / "dir" / "app.db"},
        {elsewhere.string(), elsewhere},
        {":MEMORY:", data() / ":MEMORY:"},
    };
    for (const Case& c : cases) {
        auto link = driver(c.database);
        EXPECT_EQ(link->execute("CREATE TABLE t (x)"), Value(-1)) << lastError(*link);
        EXPECT_TRUE(fs::is_regular_file(c.file)) << c.file;
        link->close();
    }

    // DATA_PATH is taken as it is, a trailing separator included.
    Env::set("DATA_PATH", (dir.path() / "elsewhere").string() + "/");
    auto moved = driver("moved.db");
    moved->execute("CREATE TABLE t (x)");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "elsewhere" / "moved.db"));
    moved->close();
    Env::remove("DATA_PATH");

    // An empty name is the data directory itself: created, and no database.
    fs::remove_all(data());
    auto empty = driver("");
    test::capture([&] { EXPECT_TRUE(empty->execute("SELECT 1").isNone()); });
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_EQ(lastError(*empty), "DatabaseError: unable to open database file: '" + data().string() + "/'");

    // A file: text with uri is still a plain path under the data directory.
    auto uri = driver("file:u.db", Map{{"uri", true}});
    uri->execute("CREATE TABLE t (x)");
    EXPECT_TRUE(fs::is_regular_file(data() / "file:u.db"));
}

TEST_F(SqliteLink, MemoryLinksStayApart) {
    auto a = driver(":memory:"), b = driver(":memory:");
    a->execute("CREATE TABLE t (x)");
    a->execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(a->fetchall("SELECT * FROM t").repr(), "[{'x': 1}]");
    test::capture([&] { EXPECT_TRUE(b->fetchall("SELECT * FROM t").isNone()); });
    EXPECT_EQ(lastError(*b), "DatabaseError: no such table: t");
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(SqliteLink, OpenOptionsReachTheLink) {
    // isolation_level none: autocommit, so a leading-blank write needs no commit at all.
    auto autocommit = driver("app.db", Map{{"isolation_level", Value()}, {"journal_mode", "wal"}});
    autocommit->execute("CREATE TABLE t (x)");
    EXPECT_EQ(autocommit->value("PRAGMA journal_mode", "journal_mode"), Value("wal"));
    // A value the engine refuses fails the link as a connection failure.
    auto refused = driver("app.db", Map{{"timeout", "5"}});
    test::capture([&] { EXPECT_TRUE(refused->fetchall("SELECT 1").isNone()); });
    EXPECT_EQ(lastError(*refused), "TypeError: SQLite open option 'timeout' must be a number, not 'unicode'");
    // A journal mode outside the six is not sent.
    auto other = driver("other.db", Map{{"journal_mode", "wal; DROP TABLE t"}});
    EXPECT_EQ(other->value("PRAGMA journal_mode", "journal_mode"), Value("delete"));
}

// ---- rows and callbacks ----

TEST_F(SqliteLink, RowsAndTheCursorsOwnMembers) {
    auto link = driver();
    link->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    link->execute("INSERT INTO t (name) VALUES (:name)", Map{{"name", "a"}});
    EXPECT_EQ(link->fetchone("SELECT id, name AS id FROM t").repr(), "{'id': 'a'}") << "one key, the later value";
    EXPECT_EQ(link->_executeSQL("INSERT INTO t (name) VALUES ('c')", Value(), false, "lastrowid"), Value(2));
}

// Without a statement cache each statement is prepared into the cursor's own entry and
// finalized after it, so a new statement's column names may lie where the last one's were.
// Each row must still carry its own statement's names. The fault shows only where freed
// memory is handed out again at once: the plain column falls on freed names under the C
// library's allocator, the expression under ASan's, where this test runs with the
// quarantine off.
TEST_F(SqliteLink, RowsCarryTheirOwnStatementsNames) {
    auto link = driver(":memory:", Map{{"cached_statements", 0}});
    link->execute("CREATE TABLE t (alpha, beta, gamma, delta, epsilon, zeta)");
    link->execute("INSERT INTO t VALUES (1, 2, 3, 4, 5, 6)");
    const char* columns[][2] = {{"alpha", "q"}, {"beta", "r"},    {"gamma", "s"},
                                {"delta", "u"}, {"epsilon", "v"}, {"zeta", "w"}};
    for (const char* expression : {"", " + 0"}) {
        int wrong = 0;
        std::string first;
        for (int round = 0; round < 100; ++round) {
            for (int i = 0; i < 6; ++i) {
                const auto [column, alias] = columns[i];
                const std::string sql =
                    std::string("SELECT ") + column + expression + " AS " + alias + " FROM t";
                const std::string got = link->fetchall(sql).repr();
                if (got != "[{'" + std::string(alias) + "': " + std::to_string(i + 1) + "}]" && wrong++ == 0)
                    first = sql + " gave " + got;
            }
        }
        EXPECT_EQ(wrong, 0) << "first: " << first;
    }
}

TEST_F(SqliteLink, NaNIsRefusedAndInfinitiesAreKept) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    auto link = driver();
    link->execute("CREATE TABLE t (id INTEGER, x REAL)");
    EXPECT_EQ(link->execute("INSERT INTO t VALUES (?, ?), (?, ?)", List{1, inf, 2, -inf}), Value(2));
    EXPECT_EQ(link->fetchall("SELECT x FROM t ORDER BY id").repr(), "[{'x': inf}, {'x': -inf}]");

    // NaN fails its statement, naming the parameter; outside a transaction that is the last
    // error, and nothing is stored.
    const struct {
        const char* sql;
        Value bind;
        const char* error;
    } refused[] = {
        {"INSERT INTO t VALUES (?, ?)", List{3, nan},
         "ValueError: parameter 2 is a float NaN, which SQLite cannot store (it would become NULL)"},
        {"INSERT INTO t VALUES (:id, :x)", Map{{"id", 3}, {"x", -nan}},
         "ValueError: parameter ':x' is a float NaN, which SQLite cannot store (it would become NULL)"},
    };
    for (const auto& c : refused) {
        Value result = 0;
        test::capture([&] { result = link->execute(c.sql, c.bind); });
        EXPECT_TRUE(result.isNone());
        EXPECT_EQ(lastError(*link), c.error);
    }
    EXPECT_EQ(link->value("SELECT count(*) AS n FROM t", "n"), Value(2));

    link->startTrans();
    EXPECT_THROW(link->execute("INSERT INTO t VALUES (?, ?)", List{4, nan}), ValueError);
    link->rollback();
}

// ---- the write test and the failure handler ----

TEST_F(SqliteLink, WritesAreCommittedOutsideTransactions) {
    auto link = driver();
    link->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    EXPECT_EQ(link->execute("insert into t values (?)", List{1}), Value(1));
    // A leading blank hides the write from the write test, yet the link began its own
    // transaction before it: the driver commits that as well.
    EXPECT_EQ(link->_executeSQL(" INSERT INTO t VALUES (2)"), Value(1));
    EXPECT_EQ(link->_executeSQL("-- note\nDELETE FROM t WHERE id = 1", Value(), false, "rowcount"), Value(1));
    link->close();
    auto reader = driver();
    EXPECT_EQ(reader->fetchall("SELECT id FROM t").repr(), "[{'id': 2}]");
    // A failed statement hidden from the write test is rolled back likewise: no lock stays.
    test::capture([&] { EXPECT_TRUE(reader->_executeSQL(" INSERT INTO t VALUES (2)").isNone()); });
    auto writer = driver("app.db", Map{{"timeout", 0}});
    EXPECT_EQ(writer->execute("INSERT INTO t VALUES (3)"), Value(1)) << lastError(*writer);
}

TEST_F(SqliteLink, ALiteralThatCannotBeRenderedReachesTheCaller) {
    auto link = driver();
    link->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    // A bind-count mismatch: the engine refuses it, and the literal SQL cannot be rendered
    // either, so that error reaches the caller; the engine's error is the last error.
    try {
        link->fetchall("SELECT * FROM t WHERE id = ?", List{1, 2});
        ADD_FAILURE();
    } catch (const TypeError& e) {
        EXPECT_EQ(std::string(e.what()), "not all arguments converted during string formatting");
    }
    EXPECT_EQ(lastError(*link), "DatabaseError: the statement uses 1 parameters, but 2 values were given");
}

// The last SQL text is written out when it is read, with the values as they were when the
// statement ran.
TEST_F(SqliteLink, TheLastSqlTextIsTheStatementAsItRan) {
    auto link = driver();
    link->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    Value values = List{1, "it's"};
    link->execute("INSERT INTO t VALUES (?, ?)", values);
    values.asList()[1] = "changed";
    EXPECT_EQ(link->getLastSql(), Value("INSERT INTO t VALUES (1, 'it''s')"));

    // A statement that fails before it starts leaves the one before it as the last text,
    // even when it reuses the same prepared statement.
    link->startTrans();
    link->execute("INSERT INTO t VALUES (?, ?)", List{2, "b"});
    EXPECT_THROW(link->execute("INSERT INTO t VALUES (?, ?)", List{3}), DatabaseError);
    EXPECT_EQ(link->getLastSql(), Value("INSERT INTO t VALUES (2, 'b')"));
    link->rollback();

    // The text is kept across close.
    link->execute("SELECT * FROM t WHERE name = :n", Map{{"n", "x"}});
    test::capture([&] { link->close(); });
    EXPECT_EQ(link->getLastSql(), Value("SELECT * FROM t WHERE name = 'x'"));
}

// The last SQL text is the statement the engine last ran, with the values it ran with,
// whatever the caller does with its Bind values afterwards and whoever closes the link.
TEST_F(SqliteLink, TheLastSqlTextKeepsTheValuesItRanWith) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Map options;
        std::function<void(BaseDriver&)> run;
        const char* expected;
    };
    const Case cases[] = {
        {"a scope reusing one list, its last values refused before they ran",
         {},
         [&](BaseDriver& link) {
             const char* insert = "INSERT INTO t (id, score) VALUES (?, ?)";
             Value values = List{1, 1.5};
             link.startTrans();
             link.execute(insert, values);
             values.asList() = List{2, 2.5};
             link.execute(insert, values);
             values.asList() = List{3, nan};
             EXPECT_THROW(link.execute(insert, values), ValueError);
         },
         "INSERT INTO t (id, score) VALUES (2, 2.5)"},
        {"the list changed after the statement, without a statement cache",
         {{"cached_statements", 0}},
         [](BaseDriver& link) {
             Value values = List{7};
             link.execute("INSERT INTO t (id) VALUES (?)", values);
             values.asList()[0] = "changed later";
         },
         "INSERT INTO t (id) VALUES (7)"},
        {"the link closed by hand",
         {},
         [](BaseDriver& link) {
             link.execute("INSERT INTO t (id) VALUES (?)", List{42});
             link.getConnection()->close();
         },
         "INSERT INTO t (id) VALUES (42)"},
        {"the link closed by hand and replaced",
         {},
         [](BaseDriver& link) {
             link.execute("INSERT INTO t (id) VALUES (?)", List{43});
             link.getConnection()->close();
             link.getConnection();
         },
         "INSERT INTO t (id) VALUES (43)"},
        {"a link of _createConnection, let go",
         {},
         [](BaseDriver& link) { link._createConnection(Map{{"database", ":memory:"}})->run("SELECT ?", List{44}); },
         "SELECT 44"},
    };
    for (const Case& c : cases) {
        auto link = driver(":memory:", c.options);
        link->execute("CREATE TABLE t (id, score)");
        c.run(*link);
        EXPECT_EQ(link->getLastSql().str(), c.expected) << c.what;
    }
}

// ---- transactions ----

TEST_F(SqliteLink, NestingWalkThrough) {
    auto link = driver();
    auto other = driver();
    link->execute("CREATE TABLE t (x)");
    auto count = [&] { return other->value("SELECT count(*) AS n FROM t", "n"); };
    auto& flow = dynamic_cast<NestedCommitflow&>(*link);
    EXPECT_TRUE(flow.supportSavepoint());
    EXPECT_EQ(flow.parseSavepoint("trans2"), "SAVEPOINT trans2");
    EXPECT_EQ(flow.parseSavepointRollBack(Value()), "ROLLBACK TO SAVEPOINT None");
    EXPECT_THROW(flow.parseSavepoint(2), TypeError);

    // Each call with the depth and begun flag after it, and the statement it ran on the
    // link as the trace saw it (none: nothing traced; the connection's own commit and
    // rollback are not).
    struct Step {
        const char* call;
        std::int64_t depth;
        bool begun;
        const char* traced;
    };
    auto check = [&](const Step& s) {
        const Value before = link->getLastSql();
        if (std::string_view(s.call) == "startTrans") link->startTrans();
        else if (std::string_view(s.call) == "commit") link->commit();
        else link->rollback();
        EXPECT_EQ(link->transTimes(), s.depth) << s.call;
        EXPECT_EQ(link->isTransactionBegin(), s.begun) << s.call;
        EXPECT_EQ(link->getLastSql().repr(), s.traced ? Value(s.traced).repr() : before.repr()) << s.call;
    };
    check({"startTrans", 1, true, "BEGIN TRANSACTION"});
    link->execute("INSERT INTO t VALUES (1)");
    check({"startTrans", 2, true, "SAVEPOINT trans2"});
    link->execute("INSERT INTO t VALUES (2)");
    check({"startTrans", 3, true, "SAVEPOINT trans3"});
    link->execute("INSERT INTO t VALUES (3)");
    check({"rollback", 2, true, "ROLLBACK TO SAVEPOINT trans3"});
    check({"startTrans", 3, true, "SAVEPOINT trans3"});
    link->execute("INSERT INTO t VALUES (4)");
    EXPECT_EQ(count(), Value(0)) << "nothing committed inside";
    check({"commit", 2, true, nullptr});
    check({"commit", 1, true, nullptr});
    check({"commit", 0, false, nullptr});
    EXPECT_EQ(other->column("SELECT x FROM t ORDER BY x", "x").repr(), "[1, 2, 4]");
    check({"commit", 0, false, nullptr});
    check({"rollback", 0, false, nullptr});

    // The other ending: the outer rollback undoes the inner levels closed by commit.
    link->startTrans();
    link->startTrans();
    link->execute("INSERT INTO t VALUES (5)");
    link->commit();
    link->rollback();
    EXPECT_EQ(count(), Value(3));
}

TEST_F(SqliteLink, FailedBeginAndFailedCommit) {
    auto link = driver();
    link->execute("PRAGMA foreign_keys = ON");
    link->execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    link->execute("CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");

    // A transaction the application left open: the level cannot begin, and says so.
    link->execute("BEGIN");
    auto printed = test::capture([&] { EXPECT_THROW(link->startTrans(), DatabaseError); });
    EXPECT_NE(printed.err.find("cannot start a transaction within a transaction"), std::string::npos);
    EXPECT_EQ(link->transTimes(), 0);
    link->execute("ROLLBACK");

    // A commit failing on a deferred foreign key raises and keeps the state.
    link->startTrans();
    link->execute("INSERT INTO child VALUES (7)");
    EXPECT_THROW(link->commit(), DatabaseError);
    EXPECT_EQ(link->transTimes(), 1);
    EXPECT_TRUE(link->isTransactionBegin());
    link->execute("INSERT INTO parent VALUES (7)");
    link->commit();
    EXPECT_EQ(link->transTimes(), 0);
    EXPECT_EQ(driver()->fetchall("SELECT * FROM child").repr(), "[{'pid': 7}]");
}

// ---- the key and the journal mode ----

TEST_F(SqliteLink, KeyedDatabase) {
    const Map keyed{{"password", "it's secret"}, {"journal_mode", "WAL"}};
    auto link = driver("keyed.db", keyed);
    link->execute("CREATE TABLE t (x)");
    link->execute("INSERT INTO t VALUES ('hidden')");
    EXPECT_EQ(link->getLastSql(), Value("INSERT INTO t VALUES ('hidden')"));
    link->close();
    EXPECT_NE(fileStart(data() / "keyed.db", 15), "SQLite format 3");
    EXPECT_EQ(driver("keyed.db", keyed)->value("SELECT x FROM t", "x"), Value("hidden"));

    // A wrong key shows at the first read; with a journal mode, when the link opens.
    auto wrong = driver("keyed.db", Map{{"password", "its secret"}});
    auto printed = test::capture([&] { EXPECT_TRUE(wrong->fetchall("SELECT x FROM t").isNone()); });
    EXPECT_EQ(lastError(*wrong), "DatabaseError: file is encrypted or is not a database");
    auto wrongJournal = driver("keyed.db", Map{{"password", "its secret"}, {"journal_mode", "wal"}});
    printed = test::capture([&] { EXPECT_EQ(wrongJournal->getConnection(true), nullptr); });
    EXPECT_EQ(lastError(*wrongJournal), "DatabaseError: file is encrypted or is not a database");
    EXPECT_EQ(printed.err.find("secret"), std::string::npos);

    // A key holding a NUL byte is refused before anything is sent.
    auto nul = driver("nul.db", Map{{"password", std::string("a\0b", 3)}});
    test::capture([&] { nul->getConnection(true); });
    EXPECT_EQ(lastError(*nul), "ValueError: the SQLCipher key holds a NUL character");
    // A blank password sends no key.
    auto blank = driver("blank.db", Map{{"password", "  "}});
    blank->execute("CREATE TABLE t (x)");
    EXPECT_EQ(fileStart(data() / "blank.db", 15), "SQLite format 3");
}

// ---- a driver shared by threads ----

// Every public operation of a driver opened with check_same_thread false, each run again
// and again on one thread while another closes the driver as often. A step of either that
// ran without the driver's lock would race on its links or state: ThreadSanitizer reports
// it (this test is in the tsan preset), and AddressSanitizer soon finds the heap damaged.
// Each operation must still give its usual answer, with nothing failed, since a close
// never lands inside another operation.
TEST_F(SqliteLink, ASharedDriverHoldsItsLockInEveryOperationWhileAnotherThreadCloses) {
    const Map unchecked{{"check_same_thread", false}};
    auto shared = driver("app.db", unchecked);
    shared->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x')");
    shared->execute("INSERT INTO t (id, name) VALUES (1, 'one')");
    const Value linkMap(Map{{"database", "app.db"}, {"check_same_thread", false}});
    auto flow = [](BaseDriver& d) -> NestedCommitflow& { return dynamic_cast<NestedCommitflow&>(d); };
    // A link handed out may be closed by the other thread before it is used.
    auto runOn = [](const std::shared_ptr<Link>& link) {
        try {
            link->run("SELECT 1");
        } catch (const DatabaseError& e) {
            return std::string_view(e.what()) == "the SQLite link is closed";
        }
        return true;
    };

    struct Operation {
        const char* name;
        std::function<bool(BaseDriver&)> run;  // whether it gave its usual answer
    };
    const std::vector<Operation> operations{
        // configuration and classes
        {"getConfig", [](BaseDriver& d) { return d.getConfig("database") == Value("app.db"); }},
        {"dbType", [](BaseDriver& d) { return d.dbType() == Value("sqlite"); }},
        {"getQueryClass", [](BaseDriver& d) { return d.getQueryClass() != nullptr; }},
        {"getBuilderClass", [](BaseDriver& d) { return d.getBuilderClass() != nullptr; }},
        {"getBuilder", [](BaseDriver& d) { return d.getBuilder() != nullptr; }},
        // links
        {"_createConnection",
         [&](BaseDriver& d) {
             auto link = d._createConnection(linkMap.deepCopy());
             link->run("SELECT 1");
             link->close();
             return true;
         }},
        {"ping", [](BaseDriver& d) { return d.ping(); }},
        {"ping a link",
         [](BaseDriver& d) {
             auto link = d.getConnection();  // the other thread may close it before the ping
             return d.ping(link, true) || link->closed();
         }},
        {"getConnection", [](BaseDriver& d) { return d.getConnection(true) != nullptr; }},
        {"heldWriteLink",
         [](BaseDriver& d) {
             d.heldWriteLink();  // none after a close, the link before
             return true;
         }},
        {"a link's own statement", [&](BaseDriver& d) { return runOn(d.getConnection()); }},
        {"multiConnect", [](BaseDriver& d) { return d.multiConnect(false) != nullptr; }},
        {"connect", [](BaseDriver& d) { return d.connect() != nullptr; }},
        {"connect another index", [&](BaseDriver& d) { return runOn(d.connect(linkMap, 1)); }},
        // SQL
        {"_executeSQL",
         [](BaseDriver& d) { return d._executeSQL("SELECT 1 AS one", Value(), false, "fetchone").repr() == "{'one': 1}"; }},
        {"query", [](BaseDriver& d) { return d.query("SELECT id FROM t WHERE id = 1").repr() == "[{'id': 1}]"; }},
        {"fetchall", [](BaseDriver& d) { return d.fetchall("SELECT id FROM t WHERE id = ?", List{1}).repr() == "[{'id': 1}]"; }},
        {"fetchone", [](BaseDriver& d) { return d.fetchone("SELECT 1 AS one").repr() == "{'one': 1}"; }},
        {"execute", [](BaseDriver& d) { return d.execute("INSERT INTO t (name) VALUES ('x')") == Value(1); }},
        {"statement",
         [](BaseDriver& d) {
             d.statement("UPDATE t SET name = 'one' WHERE id = 1");
             return true;
         }},
        {"value", [](BaseDriver& d) { return d.value("SELECT name FROM t WHERE id = 1", "NAME") == Value("one"); }},
        {"column", [](BaseDriver& d) { return d.column("SELECT id FROM t WHERE id = 1", "id").repr() == "[1]"; }},
        {"select", [](BaseDriver& d) { return d.select(*d.table("t")).isNone(); }},
        {"newQuery", [](BaseDriver& d) { return d.newQuery() != nullptr; }},
        {"table", [](BaseDriver& d) { return d.table("t") != nullptr; }},
        {"name", [](BaseDriver& d) { return d.name("t") != nullptr; }},
        {"getLastSql", [](BaseDriver& d) { return d.getLastSql().isText(); }},
        {"getLastError", [](BaseDriver& d) { return d.getLastError() == Value(""); }},
        {"prepareSQL", [](BaseDriver& d) { return d.prepareSQL(" SELECT 1 ", Value()).sql == "SELECT 1"; }},
        {"getRealSql", [](BaseDriver& d) { return d.getRealSql("SELECT ?", List{"a"}) == Value("SELECT \"a\""); }},
        {"escape_string", [](BaseDriver& d) { return d.escape_string("it's") == "\"it\\'s\""; }},
        // metadata
        {"getVersion", [](BaseDriver& d) { return d.getVersion().isText(); }},
        {"getDatabases", [](BaseDriver& d) { return d.getDatabases().isList(); }},
        {"getDbUsage", [](BaseDriver& d) { return !d.getDbUsage().isNone(); }},
        {"getTables", [](BaseDriver& d) { return d.getTables().repr() == "['t']"; }},
        {"getTablesUsage", [](BaseDriver& d) { return !d.getTablesUsage("t").isNone(); }},
        {"getFields", [](BaseDriver& d) { return d.getFields("t", true).asMap().size() == 2; }},
        {"getTableFieldsInfo", [](BaseDriver& d) { return d.getTableFieldsInfo("t", true).asMap().size() == 4; }},
        {"getSchemaInfo", [](BaseDriver& d) { return d.getSchemaInfo("t", true).isMap(); }},
        {"getTableInfo", [](BaseDriver& d) { return d.getTableInfo("t", "pk") == Value("id"); }},
        {"getPk", [](BaseDriver& d) { return d.getPk("t") == Value("id"); }},
        {"getAutoInc", [](BaseDriver& d) { return d.getAutoInc("t") == Value("id"); }},
        {"getFieldsDefaultVal", [](BaseDriver& d) { return d.getFieldsDefaultVal("t", "name") == Value("'x'"); }},
        {"getFieldType", [](BaseDriver& d) { return d.getFieldType("INTEGER") == "int"; }},
        {"toFieldType", [](BaseDriver& d) { return d.toFieldType("int", "7") == Value(7); }},
        {"getFieldBindType", [](BaseDriver& d) { return d.getFieldBindType("int") == Value::Kind::Int; }},
        // transactions
        {"supportSavepoint", [](BaseDriver& d) { return d.supportSavepoint(); }},
        {"startTrans and commit",
         [](BaseDriver& d) {
             d.startTrans();
             d.execute("UPDATE t SET name = 'one' WHERE id = 1");
             d.commit();
             return true;
         }},
        {"startTrans and rollback",
         [](BaseDriver& d) {
             d.startTrans();
             d.startTrans();
             d.rollback();
             d.rollback();
             return true;
         }},
        {"the transaction state",
         [](BaseDriver& d) {
             return d.transTimes() >= 0 && !d.isTransactionBegin() && d.transactionXId().isNone() &&
                    !d.inTransaction();
         }},
        {"acknowledgeLoss",
         [](BaseDriver& d) {
             if (auto link = d.getConnection(true)) d.acknowledgeLoss(*link);
             return true;
         }},
        {"parseSavepoint", [&](BaseDriver& d) { return flow(d).parseSavepoint("s") == "SAVEPOINT s"; }},
        {"parseSavepointRollBack",
         [&](BaseDriver& d) { return flow(d).parseSavepointRollBack("s") == "ROLLBACK TO SAVEPOINT s"; }},
    };

    // Standard error is left alone: a sanitizer that ends the process reports there.
    constexpr int kRounds = 400;
    for (const Operation& operation : operations) {
        int unusual = 0;
        std::string raised;  // the first error the operation raised
        test::captureOut([&] {
            std::latch start(2);
            std::thread closer([&] {
                start.arrive_and_wait();
                for (int i = 0; i < kRounds; ++i) shared->close();
            });
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                try {
                    if (!operation.run(*shared)) ++unusual;
                } catch (const std::exception& e) {
                    if (raised.empty()) raised = e.what();
                }
            }
            closer.join();
        });
        EXPECT_EQ(unusual, 0) << operation.name;
        EXPECT_EQ(raised, "") << operation.name;
        EXPECT_EQ(lastError(*shared), "") << operation.name << ": nothing failed";
    }
}

// A link may outlive its driver, whether the driver held it or only made it
// (_createConnection): its statements then reach nothing of the driver (AddressSanitizer
// reports a use after free if its trace did), on a plain driver and on a shared one.
TEST_F(SqliteLink, ALinkOutlivesItsDriver) {
    for (const Map& extra : {Map{}, Map{{"check_same_thread", false}}}) {
        auto d = driver("app.db", extra);
        Value linkMap(Map{{"database", "app.db"}});
        for (const auto& [key, value] : extra) linkMap.asMap().set(key, value);
        const std::shared_ptr<Link> links[] = {d->_createConnection(linkMap), d->getConnection(true)};
        d.reset();
        for (const auto& link : links) {
            link->run("CREATE TABLE IF NOT EXISTS t (x)");
            link->run("INSERT INTO t VALUES (1)");
            link->commit();
            link->close();
        }
    }
    EXPECT_EQ(driver()->value("SELECT count(*) AS n FROM t", "n"), Value(4));
}

// The same with the driver's last holder letting go on one thread while another runs
// statements on its link: a step of the driver's end that reached the link without the lock
// would race with the link's trace (ThreadSanitizer, in the tsan preset), or free what the
// trace then used (AddressSanitizer).
TEST_F(SqliteLink, ALinkOutlivesItsDriverOnAnotherThread) {
    for (int round = 0; round < 20; ++round) {
        auto d = driver("app.db", Map{{"check_same_thread", false}});
        const std::shared_ptr<Link> link = d->getConnection(true);
        std::latch start(2);
        std::thread user([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) link->run("SELECT 1");
        });
        start.arrive_and_wait();
        d.reset();
        user.join();
    }
}

// One thread's transaction levels are never joined by another: 3 threads run Transaction
// scopes on one shared driver, each inserting a row (every 10th block fails), while a fourth
// inserts rows with plain statements. A scope that returned committed its row, a failed one
// left none, and no plain insert was undone by another thread's rollback.
TEST_F(SqliteLink, ASharedDriversLevelsAreHeldByOneThreadAtATime) {
    auto shared = driver("app.db", Map{{"check_same_thread", false}});
    shared->execute("CREATE TABLE t (kind TEXT, thread INTEGER, n INTEGER)");
    constexpr int kScopeThreads = 3, kRounds = 100;
    std::atomic<int> returned{0}, blockFailed{0}, plain{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kScopeThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRounds; ++n) {
                try {
                    Transaction(shared).run([&] {
                        shared->execute("INSERT INTO t VALUES ('scope', ?, ?)", List{t, n});
                        if (n % 10 == 9) throw std::logic_error("the block failed");
                    });
                    ++returned;
                } catch (const std::logic_error&) {
                    ++blockFailed;
                } catch (const std::exception&) {
                    ++other;
                }
            }
        });
    threads.emplace_back([&] {
        for (int n = 0; n < kRounds; ++n)
            if (shared->execute("INSERT INTO t VALUES ('plain', 0, ?)", List{n}) == Value(1)) ++plain;
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(returned.load(), kScopeThreads * kRounds * 9 / 10);
    EXPECT_EQ(blockFailed.load(), kScopeThreads * kRounds / 10);
    EXPECT_EQ(plain.load(), kRounds);
    auto count = [&](const char* kind) {
        return driver()->value("SELECT count(*) AS n FROM t WHERE kind = '" + std::string(kind) + "'", "n").repr();
    };
    EXPECT_EQ(count("scope"), std::to_string(returned.load())) << "every scope that returned, and no other";
    EXPECT_EQ(count("plain"), std::to_string(kRounds)) << "no plain insert undone by another thread";
    EXPECT_EQ(shared->transTimes(), 0);
}

// While one thread has a level open, another thread's statement waits for it to close
// rather than run inside it (where the first thread's rollback would undo it); past the
// driver's `timeout` every step of the other thread that would reach the link raises, and
// its commit and rollback leave the first thread's level alone.
TEST_F(SqliteLink, AnotherThreadWaitsForAnOpenLevelWithinTheTimeout) {
    auto shared = driver("app.db", Map{{"check_same_thread", false}});
    shared->execute("CREATE TABLE t (x TEXT)");
    auto rows = [&] { return driver()->column("SELECT x FROM t ORDER BY x", "x").repr(); };

    shared->startTrans();
    shared->execute("INSERT INTO t VALUES ('undone')");
    std::thread waiting([&] { shared->execute("INSERT INTO t VALUES ('plain')"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets it reach its wait
    shared->rollback();
    waiting.join();
    EXPECT_EQ(rows(), "['plain']");

    auto brief = driver("app.db", Map{{"check_same_thread", false}, {"timeout", 0.05}});
    brief->startTrans();
    brief->execute("INSERT INTO t VALUES ('kept')");
    const std::string refused =
        "another thread holds a transaction open on this shared SQLite driver, and it did not end within the "
        "timeout (50 ms)";
    std::thread([&] {
        auto raised = [&](const std::function<void()>& step) {
            try {
                step();
            } catch (const DatabaseError& e) {
                return std::string(e.what());
            }
            return std::string("nothing raised");
        };
        std::string printed = test::capture([&] {
                                  EXPECT_EQ(raised([&] { brief->startTrans(); }), refused);
                              }).err;
        EXPECT_NE(printed.find(refused), std::string::npos) << "a level that cannot open prints its trace";
        EXPECT_EQ(raised([&] { brief->query("SELECT 1"); }), refused);
        EXPECT_EQ(raised([&] { brief->getConnection(true); }), refused);
        EXPECT_EQ(raised([&] { brief->close(); }), refused);
        EXPECT_EQ(raised([&] { brief->heldWriteLink()->run("SELECT 1"); }), refused);
        brief->commit();
        brief->rollback();
    }).join();
    EXPECT_EQ(brief->transTimes(), 1);
    EXPECT_EQ(rows(), "['plain']") << "the level is still open";
    brief->commit();
    EXPECT_EQ(rows(), "['kept', 'plain']");
}

// A plain driver's link opened with check_same_thread false may be used on any thread; what
// it runs there stays the link's own. Read on the driver's thread while the other thread
// runs statements on that link, the driver's last SQL text is always the driver's own last
// statement, whole (a trace writing it from the other thread raced with those reads:
// ThreadSanitizer, in the tsan preset, or a use after free under AddressSanitizer). Back on
// the thread that made it, the link's statements are the driver's again, and stay so once
// the link is let go.
TEST_F(SqliteLink, ALinkUsedOnAnotherThreadKeepsItsTextApartFromAPlainDriver) {
    auto plain = driver();
    auto link = plain->_createConnection(Map{{"database", "app.db"}, {"check_same_thread", false}});
    constexpr int kRounds = 300;
    int wrong = 0;
    std::string first;
    std::latch start(2);
    std::thread user([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) link->run("SELECT ? AS elsewhere", List{i});
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        plain->query("SELECT ? AS here", List{i});
        const std::string got = plain->getLastSql().str();
        if (got != "SELECT " + std::to_string(i) + " AS here" && wrong++ == 0) first = got;
    }
    user.join();
    EXPECT_EQ(wrong, 0) << "first: " << first;
    link->run("SELECT ? AS home", List{"again"});
    link.reset();
    EXPECT_EQ(plain->getLastSql(), Value("SELECT 'again' AS home"));
}

// A statement of a shared driver that waits for the file lock a transaction on the driver's
// second link holds keeps nothing that link needs: its COMMIT, on another thread, goes
// through, then the statement, and both rows are kept. With a `timeout` of an hour, a
// COMMIT held up until the wait ended would hang the test (the watchdog ends it). Alike
// when the waiting thread holds the driver's level: the level is on the driver's own link,
// and the second link's steps do not wait for the level's turn.
TEST_F(SqliteLink, AStatementWaitingForTheFileLockLetsItsHoldersCommitThrough) {
    auto rows = [&] { return driver()->column("SELECT x FROM t ORDER BY x", "x").repr(); };
    for (const bool inLevel : {false, true}) {
        auto shared = driver("app.db", Map{{"check_same_thread", false}, {"timeout", 3600}});
        shared->execute("CREATE TABLE IF NOT EXISTS t (x TEXT)");
        shared->execute("DELETE FROM t");
        const test::Watchdog watchdog(std::chrono::seconds(300), "a COMMIT behind a statement waiting for its lock");
        const std::shared_ptr<Link> second = shared->connect(Value(), 1);
        second->begin();
        second->run("INSERT INTO t VALUES ('second')");
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            second->commit();
        });
        if (inLevel) shared->startTrans();
        const Value inserted = shared->execute("INSERT INTO t VALUES ('first')");
        if (inLevel) shared->commit();
        holder.join();
        EXPECT_EQ(inserted, Value(1)) << "in a level: " << inLevel;
        EXPECT_EQ(lastError(*shared), "") << "in a level: " << inLevel;
        EXPECT_EQ(rows(), "['first', 'second']") << "in a level: " << inLevel;
    }
}

// A thread that ends holding a shared driver's levels (its scope never left) has them
// rolled back as it ends: its row is gone, the turn passes on, and the file is free for
// another driver's writes. With a `timeout` of an hour, levels left open would hold up the
// next statement for that hour (the watchdog ends the test then).
TEST_F(SqliteLink, AThreadThatEndsHoldingALevelHasItRolledBack) {
    auto shared = driver("app.db", Map{{"check_same_thread", false}, {"timeout", 3600}});
    shared->execute("CREATE TABLE t (x TEXT)");
    const test::Watchdog watchdog(std::chrono::seconds(300), "a statement after a thread ended holding a level");
    std::thread([&] {
        Transaction(shared).enter();
        shared->execute("INSERT INTO t VALUES ('dropped')");
        Transaction(shared).enter();
        shared->execute("INSERT INTO t VALUES ('dropped too')");
    }).join();
    EXPECT_EQ(shared->transTimes(), 0);
    EXPECT_EQ(shared->execute("INSERT INTO t VALUES ('kept')"), Value(1));
    auto other = driver("app.db", Map{{"timeout", 0.2}});
    EXPECT_EQ(other->execute("INSERT INTO t VALUES ('other')"), Value(1)) << lastError(*other);
    EXPECT_EQ(other->column("SELECT x FROM t ORDER BY x", "x").repr(), "['kept', 'other']");
}

// A link closed on one thread is replaced for every thread of a shared driver.
TEST_F(SqliteLink, ALinkClosedOnOneThreadIsReplacedForAll) {
    auto shared = driver("app.db", Map{{"check_same_thread", false}});
    std::thread([&] { shared->getConnection(true)->close(); }).join();
    EXPECT_FALSE(shared->ping());
    EXPECT_EQ(shared->query("SELECT 1 AS one").repr(), "[{'one': 1}]");
    EXPECT_TRUE(shared->ping());
}

}  // namespace
