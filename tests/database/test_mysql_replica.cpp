// Read/write splitting against a real MariaDB primary and a replica that follows it by
// GTID (the fixture "mariadb_replica"). Each server's general log is the truth of where a
// statement ran; waiting for replication uses MASTER_GTID_WAIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quendrix/database/driver/detail/mysql_client.h"
#include "Quendrix/database/driver/transaction/transaction.h"
#include "Quendrix/database/driver/transaction/xa_commitflow.h"
#include "tests/database/driver/mysql_driver.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

const MariaDbServer& primaryServer() {
    static const MariaDbServer server = readServerFile(QUENDRIX_TEST_MARIADB_REPLICA "/primary/server.env");
    return server;
}

const MariaDbServer& replicaServer() {
    static const MariaDbServer server = readServerFile(QUENDRIX_TEST_MARIADB_REPLICA "/replica/server.env");
    return server;
}

// What `run` returns, with the driver's printed lines kept off the test's output (where
// they would also swallow the messages of failed expectations).
Value quietly(const std::function<Value()>& run) {
    Value result;
    capture([&] { result = run(); });
    return result;
}

class Replica : public ::testing::Test {
protected:
    Replica() : db(primaryServer()), replica(replicaServer()) {}

    void SetUp() override {
        primary().exec("CREATE TABLE `" + db.name() + "`.t (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB");
        synced();
    }

    AdminSession& primary() { return db.admin(); }

    // Waits until the replica has applied everything the primary has logged so far.
    void synced() {
        const std::string position = primary().scalar("SELECT @@GLOBAL.gtid_binlog_pos").value_or("");
        if (replica.scalar("SELECT MASTER_GTID_WAIT('" + position + "', 30)") != "0")
            throw std::runtime_error("the replica did not reach " + position + " within 30 s");
    }

    // A distributed configuration: server 0 is the primary, server 1 the replica, each
    // with its own account.
    Value config(const Map& extra = {}) {
        const MariaDbServer &p = primaryServer(), &r = replicaServer();
        Value c = Map{{"deploy", 1},
                      {"rw_separate", true},
                      {"host", p.host + "," + r.host},
                      {"port", std::to_string(p.port) + "," + std::to_string(r.port)},
                      {"username", p.user + "," + r.user},
                      {"password", p.password + "," + r.password},
                      {"database", db.name()},
                      {"charset", "utf8mb4"}};
        for (const auto& [k, v] : extra) c.asMap().set(k, v);
        return c;
    }
    std::shared_ptr<BaseDriver> driver(const Map& extra = {}) { return mysqlDriver(config(extra)); }

    // What the sessions of this test's database ran on each server so far, as the servers
    // logged it.
    struct Logs {
        std::vector<std::string> primary, replica;
        // Where `statement` ran: "primary", "replica", "both" or "nowhere".
        std::string ranOn(const std::string& statement) const {
            auto holds = [&](const std::vector<std::string>& log) {
                return std::find(log.begin(), log.end(), statement) != log.end();
            };
            const bool onPrimary = holds(primary), onReplica = holds(replica);
            return onPrimary ? (onReplica ? "both" : "primary") : (onReplica ? "replica" : "nowhere");
        }
    };
    Logs logs() { return {primary().databaseLog(db.name()), replica.databaseLog(db.name())}; }

    std::string rows(AdminSession& server) {
        return server.scalar("SELECT IFNULL(GROUP_CONCAT(id, ':', name ORDER BY id), '') FROM `" + db.name() + "`.t")
            .value_or("NULL");
    }

    TestDatabase db;
    AdminSession replica;
};

// Only a statement that is certainly a read may reach the replica: anything else would be
// committed there, and the two servers would silently diverge.
TEST_F(Replica, OnlyRecognisableReadsGoToTheReplica) {
    struct Case {
        bool viaStatement;       // statement(), else query()
        std::string sql;         // as passed
        std::string logged;      // as the server receives it
        const char* where;
    };
    const Case cases[] = {
        {false, " INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (1, 'a')", "primary"},
        {false, "\n UPDATE t SET name = 'b' WHERE id = 1", "UPDATE t SET name = 'b' WHERE id = 1", "primary"},
        {false, "/* c */ INSERT INTO t VALUES (2, 'c')", "/* c */ INSERT INTO t VALUES (2, 'c')", "primary"},
        {true, "CREATE TABLE u (id INT)", "CREATE TABLE u (id INT)", "primary"},
        {false, "SELECT id FROM t WHERE id = 1 FOR UPDATE", "SELECT id FROM t WHERE id = 1 FOR UPDATE", "primary"},
        {false, "SELECT id FROM t WHERE id = 2 LOCK IN SHARE MODE", "SELECT id FROM t WHERE id = 2 LOCK IN SHARE MODE",
         "primary"},
        {false, "SELECT id FROM t ORDER BY id", "SELECT id FROM t ORDER BY id", "replica"},
        {false, "  -- note\n SELECT name FROM t", "-- note\n SELECT name FROM t", "replica"},
        {false, "SHOW TABLES", "SHOW TABLES", "replica"},
        {false, "DESCRIBE t", "DESCRIBE t", "replica"},
        {false, "EXPLAIN SELECT * FROM t", "EXPLAIN SELECT * FROM t", "replica"},
        {false, "WITH x AS (SELECT id FROM t) SELECT count(*) AS n FROM x",
         "WITH x AS (SELECT id FROM t) SELECT count(*) AS n FROM x", "replica"},
        {true, "SELECT 'statement' AS s", "SELECT 'statement' AS s", "replica"},
    };
    auto d = driver();
    for (const Case& c : cases) {
        capture([&] {
            if (c.viaStatement) d->statement(c.sql);
            else d->query(c.sql);
        });
        EXPECT_EQ(d->getLastError(), Value("")) << c.sql;
    }
    {
        const Logs log = logs();
        for (const Case& c : cases) EXPECT_EQ(log.ranOn(c.logged), c.where) << c.sql;
    }

    // The replica has the changes through replication only.
    synced();
    EXPECT_EQ(rows(primary()), "1:b,2:c");
    EXPECT_EQ(rows(replica), "1:b,2:c");
    EXPECT_EQ(replica.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + db.name() +
                             "' AND table_name = 'u'"),
              "1");
}

// A statement that locks, sets session state or changes data, however it hides that
// (an executable comment, a WITH body, a second statement, quoting that the SQL mode
// changes), runs on the primary; a plain read still runs on the replica.
TEST_F(Replica, OnlyCertainPlainReadsGoToTheReplica) {
    primary().exec("INSERT INTO `" + db.name() + "`.t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    synced();
    struct Case {
        std::string sql;
        const char* where;
    };
    const Case cases[] = {
        {"SELECT id FROM t WHERE id = 1 FOR /*!*/ UPDATE", "primary"},
        {"SELECT id FROM t WHERE id = 1 /*!50000 FOR */ UPDATE", "primary"},
        {"SELECT id FROM t WHERE id = 2 LOCK /*M!*/ IN SHARE MODE", "primary"},
        {"WITH x AS (SELECT id FROM t WHERE id = 1 FOR UPDATE) SELECT id FROM x", "primary"},
        {"SELECT GET_LOCK('qx_job', 0) AS got", "primary"},
        {"SELECT RELEASE_ALL_LOCKS() AS released", "primary"},
        {"SELECT name INTO @n FROM t WHERE id = 2", "primary"},
        {"SELECT id FROM t WHERE name = 'it''s INTO' ORDER BY id", "replica"},
        {"WITH x AS (SELECT id FROM t) SELECT count(*) AS n FROM x", "replica"},
    };
    // CLIENT_MULTI_STATEMENTS, so the server runs whatever follows a ";".
    auto d = driver(Map{{"client_flag", 1 << 16}});
    for (const Case& c : cases) {
        capture([&] { d->query(c.sql); });
        EXPECT_EQ(d->getLastError(), Value("")) << c.sql;
    }
    // The variable was set where the write that uses it runs.
    capture([&] { d->execute("INSERT INTO t VALUES (4, @n)"); });
    capture([&] { d->query("SELECT 1 AS one; DELETE FROM t WHERE id = 3"); });
    {
        const Logs log = logs();
        for (const Case& c : cases) EXPECT_EQ(log.ranOn(c.sql), c.where) << c.sql;
        EXPECT_EQ(log.ranOn("SELECT 1 AS one; DELETE FROM t WHERE id = 3"), "primary");
    }
    synced();
    EXPECT_EQ(rows(primary()), "1:one,2:two,4:two");
    EXPECT_EQ(rows(replica), "1:one,2:two,4:two");

    // Quotes are read as the SQL mode says: what the default mode takes for one string
    // is a string and a locking clause without backslash escapes, and a quoted name and a
    // locking clause with ANSI quotes.
    const std::string noBackslash = "SELECT id FROM t WHERE id = 1 AND 'C:\\' <> '' FOR UPDATE /* it's locked */";
    const std::string ansi = "SELECT id AS \"x\\\" FROM t WHERE id = 2 FOR UPDATE -- \"";
    const std::string plain = "SELECT name AS plain FROM t ORDER BY id";
    auto literal = driver(Map{{"sql_mode", "NO_BACKSLASH_ESCAPES"}});
    auto quoted = driver(Map{{"sql_mode", "ANSI_QUOTES"}});
    capture([&] {
        literal->query(noBackslash);
        quoted->query(ansi);
        literal->query(plain + " LIMIT 1");
        quoted->query(plain + " LIMIT 2");
    });
    EXPECT_EQ(literal->getLastError(), Value(""));
    EXPECT_EQ(quoted->getLastError(), Value(""));
    const Logs log = logs();
    EXPECT_EQ(log.ranOn(noBackslash), "primary");
    EXPECT_EQ(log.ranOn(ansi), "primary");
    EXPECT_EQ(log.ranOn(plain + " LIMIT 1"), "replica");
    EXPECT_EQ(log.ranOn(plain + " LIMIT 2"), "replica");
}

// The replica's session decides, by its own reading of the statement: the bytes it will
// receive in its character set (in latin1 0xA0 is a blank), numbers ended where the server
// ends them, quotes read as its SQL mode says (the replica's global mode holds
// NO_BACKSLASH_ESCAPES; an option file's initial command may set another). What reads or
// sets the session's own state runs on the primary, whose session ran the caller's
// statements, and gives the answer that session has.
TEST_F(Replica, TheReplicaSessionsOwnReadingDecides) {
    const std::string q = "`" + db.name() + "`.";
    primary().exec("CREATE TABLE " + q + "a (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20))");
    primary().exec("CREATE SEQUENCE " + q + "s");
    primary().exec("INSERT INTO " + q + "t VALUES (1, 'one'), (2, 'two')");
    synced();
    TempDir dir;
    const auto optionFile = [&](const std::string& name, const std::string& mode) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path) << "[client]\ninit-command=SET SESSION sql_mode='" << mode << "'\n";
        return path;
    };
    std::map<std::string, std::shared_ptr<BaseDriver>> drivers{
        {"utf8mb4", driver()},
        {"latin1", driver(Map{{"charset", "latin1"}})},
        {"file: no backslash escapes",
         driver(Map{{"read_default_file", optionFile("nbe.cnf", "NO_BACKSLASH_ESCAPES")}})},
        {"file: ANSI quotes", driver(Map{{"read_default_file", optionFile("ansi.cnf", "ANSI_QUOTES")}})},
    };
    const std::string lock = "named_lock_" + db.name();
    struct Case {
        const char* driver;
        std::string sql;
        const char* where;
        std::string logged = {};  // as the general log writes it, when not the same
    };
    const Case cases[] = {
        // Numbers run into keywords.
        {"utf8mb4", "SELECT id FROM t WHERE id = 1.e0FOR UPDATE", "primary"},
        {"utf8mb4", "SELECT id FROM t WHERE id = 2 AND 1.E0LOCK IN SHARE MODE", "primary"},
        {"utf8mb4", "SELECT id FROM t WHERE id = 1 OR 1e0FOR UPDATE", "primary"},
        {"utf8mb4", "SELECT 1.5e0 AS number, 0x41 AS hex FROM t WHERE id = 1", "replica"},
        // Blanks of the session's character set.
        {"latin1", "SELECT id FROM t WHERE id = 1 FOR\u00A0UPDATE", "primary",
         "SELECT id FROM t WHERE id = 1 FOR\\xA0UPDATE"},
        {"latin1", "SELECT id FROM t WHERE id = 2 LOCK\u00A0IN SHARE MODE", "primary",
         "SELECT id FROM t WHERE id = 2 LOCK\\xA0IN SHARE MODE"},
        {"latin1", "SELECT name AS caf\u00E9\u00A0FROM t WHERE id = 1", "replica",
         "SELECT name AS caf\\xE9\\xA0FROM t WHERE id = 1"},
        // Quoting set outside the configuration: 'C:\' ends at its second quote without
        // backslash escapes, so FOR UPDATE is a locking clause there.
        {"utf8mb4", "SELECT id FROM t WHERE name <> 'C:\\' OR id = 1 FOR UPDATE -- '", "primary"},
        {"utf8mb4", "SELECT 'C:\\' AS dir", "replica"},
        {"file: no backslash escapes", "SELECT id FROM t WHERE name <> 'D:\\' OR id = 1 FOR UPDATE -- '", "primary"},
        {"file: ANSI quotes", "SELECT id FROM t WHERE name <> 'E:\\' OR id = 1 FOR UPDATE -- '", "replica"},
        // The session's own state.
        {"utf8mb4", "INSERT INTO a (name) VALUES ('x')", "primary"},
        {"utf8mb4", "SELECT LAST_INSERT_ID() AS inserted", "primary"},
        {"utf8mb4", "SELECT LAST_INSERT_ID(42) AS set_id", "primary"},
        {"utf8mb4", "SELECT SQL_CALC_FOUND_ROWS id FROM t LIMIT 1", "primary"},
        {"utf8mb4", "SELECT FOUND_ROWS() AS found", "primary"},
        {"utf8mb4", "SELECT ROW_COUNT() AS changed", "primary"},
        {"utf8mb4", "SELECT name INTO @n FROM t WHERE id = 2", "primary"},
        {"utf8mb4", "SELECT @n AS n", "primary"},
        {"utf8mb4", "SELECT @@SESSION.sql_mode AS mode", "primary"},
        {"utf8mb4", "SHOW WARNINGS", "primary"},
        {"utf8mb4", "SHOW COUNT(*) ERRORS", "primary"},
        {"utf8mb4", "SELECT NEXTVAL(s) AS next", "primary"},
        {"utf8mb4", "SELECT LASTVAL(s) AS last", "primary"},
        {"utf8mb4", "SELECT PREVIOUS VALUE FOR s AS previous", "primary"},
        {"utf8mb4", "SELECT IS_FREE_LOCK('" + lock + "') AS free", "primary"},
        {"utf8mb4", "SELECT IS_USED_LOCK('" + lock + "') AS used", "primary"},
        {"utf8mb4", "SELECT name AS plain FROM t WHERE id = 2", "replica"},
    };
    std::map<std::string, Value> answers;
    for (const Case& c : cases) {
        BaseDriver& d = *drivers.at(c.driver);
        answers[c.sql] = quietly([&] { return d.query(c.sql); });
        EXPECT_EQ(d.getLastError(), Value("")) << c.sql << ": " << d.getLastError().repr();
    }
    const Logs log = logs();
    for (const Case& c : cases)
        EXPECT_EQ(log.ranOn(c.logged.empty() ? c.sql : c.logged), c.where) << c.driver << ": " << c.sql;
    // Answers of the session that ran the caller's statements (a replica's session gives 0,
    // NULL and none).
    EXPECT_EQ(answers["SELECT LAST_INSERT_ID() AS inserted"].repr(), "[{'inserted': 1}]");
    EXPECT_EQ(answers["SELECT FOUND_ROWS() AS found"].repr(), "[{'found': 2}]");
    EXPECT_EQ(answers["SELECT @n AS n"].repr(), "[{'n': 'two'}]");
    EXPECT_EQ(answers["SELECT LASTVAL(s) AS last"].repr(), "[{'last': 1}]");
    EXPECT_EQ(answers["SELECT 'C:\\' AS dir"].repr(), "[{'dir': 'C:\\\\'}]");
}

// Once the caller changes its session on the primary, its later reads run there, where
// they answer as that session does, until close; a replica's session would answer as its
// own. What the configuration sets is on every session and changes nothing.
TEST_F(Replica, AChangeOfTheCallersSessionKeepsItsReadsOnThePrimary) {
    primary().exec("INSERT INTO `" + db.name() + "`.t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    TestDatabase other(primaryServer(), "other");
    primary().exec("CREATE TABLE `" + other.name() + "`.t (id INT PRIMARY KEY, name VARCHAR(20))");
    primary().exec("CREATE TABLE `" + db.name() + "`.trg (a INT)");
    primary().exec("CREATE TRIGGER `" + db.name() + "`.trg_zone BEFORE INSERT ON `" + db.name() +
                   "`.trg FOR EACH ROW SET time_zone = '+07:00'");
    primary().exec("CREATE FUNCTION `" + db.name() +
                   "`.mk_tmp() RETURNS INT DETERMINISTIC MODIFIES SQL DATA BEGIN CREATE TEMPORARY TABLE IF NOT EXISTS ftmp "
                   "(a INT); RETURN 1; END");
    synced();
    struct Case {
        std::string change;  // run through statement(), on the primary
        std::string read;    // then through query()
        std::string answer;  // the caller's session's
        const char* where;
        Map config = {};
        bool viaQuery = false;  // the change through query(change, {}, true), as a read that writes
    };
    const Case cases[] = {
        {"USE `" + other.name() + "`", "SELECT COUNT(*) AS in_other FROM t", "[{'in_other': 0}]", "primary"},
        {"CREATE TEMPORARY TABLE t (a INT)", "SELECT COUNT(*) AS shadowed FROM t", "[{'shadowed': 0}]", "primary"},
        {"CREATE TEMPORARY TABLE tmp (a INT)", "SELECT COUNT(*) AS temporary FROM tmp", "[{'temporary': 0}]",
         "primary"},
        {"SET time_zone = '+09:00'", "SELECT CAST(FROM_UNIXTIME(0) AS CHAR) AS tokyo",
         "[{'tokyo': '1970-01-01 09:00:00'}]", "primary"},
        {"SET sql_mode = 'ANSI_QUOTES'", "SELECT \"name\" AS quoted FROM t WHERE id = 1", "[{'quoted': 'one'}]",
         "primary"},
        {"LOCK TABLES t READ", "SELECT COUNT(*) AS locked FROM t", "[{'locked': 3}]", "primary"},
        {"PREPARE s FROM 'SELECT 1'", "SELECT COUNT(*) AS prepared FROM t", "[{'prepared': 3}]", "primary"},
        // Hidden in an executable comment, or in a second statement.
        {"/*!40103 SET time_zone = '+08:00' */", "SELECT CAST(FROM_UNIXTIME(0) AS CHAR) AS shanghai",
         "[{'shanghai': '1970-01-01 08:00:00'}]", "primary"},
        {"SELECT 1 AS one; SET time_zone = '+07:00'", "SELECT CAST(FROM_UNIXTIME(0) AS CHAR) AS bangkok",
         "[{'bangkok': '1970-01-01 07:00:00'}]", "primary", Map{{"client_flag", 1 << 16}}},
        // The opener's version is no part of the code, with a blank after it or not.
        {"CREATE /*!50000TEMPORARY*/ TABLE t SELECT 7 AS id", "SELECT COUNT(*) AS n, MAX(id) AS top FROM t",
         "[{'n': 1, 'top': 7}]", "primary"},
        {"CREATE /*M!100000TEMPORARY*/ TABLE t SELECT 8 AS id", "SELECT COUNT(*) AS m, MAX(id) AS last FROM t",
         "[{'m': 1, 'last': 8}]", "primary"},
        {"/*!50000 SELECT 1 AS versioned_read */", "SELECT name AS after_versioned_read FROM t WHERE id = 1",
         "[{'after_versioned_read': 'one'}]", "replica"},
        {"/*M!100100 SELECT 1 AS mariadb_read */", "SELECT name AS after_mariadb_read FROM t WHERE id = 1",
         "[{'after_mariadb_read': 'one'}]", "replica"},
        // Made by code the server runs, which the text cannot show: the server reports it.
        {"INSERT INTO trg VALUES (1)", "SELECT CAST(FROM_UNIXTIME(0) AS CHAR) AS trigger_zone",
         "[{'trigger_zone': '1970-01-01 07:00:00'}]", "primary"},
        {"SELECT mk_tmp() AS made", "SELECT COUNT(*) AS function_made FROM ftmp", "[{'function_made': 0}]",
         "primary", {}, true},
        // Set by the configuration, on every session.
        {"", "SELECT CAST(FROM_UNIXTIME(0) AS CHAR) AS configured", "[{'configured': '1970-01-01 05:30:00'}]",
         "replica", Map{{"init_command", "SET time_zone = '+05:30'"}}},
        // Writes, other tables and locking reads leave the session as it was.
        {"INSERT INTO t VALUES (4, 'four')", "SELECT name AS after_insert FROM t WHERE id = 1",
         "[{'after_insert': 'one'}]", "replica"},
        {"CREATE TABLE u (a INT)", "SELECT name AS after_create FROM t WHERE id = 1", "[{'after_create': 'one'}]",
         "replica"},
        {"SELECT id FROM t WHERE id = 1 FOR UPDATE", "SELECT name AS after_lock FROM t WHERE id = 1",
         "[{'after_lock': 'one'}]", "replica"},
    };
    for (const Case& c : cases) {
        auto d = driver(c.config);
        if (c.viaQuery) capture([&] { d->query(c.change, Value(), true); });
        else if (!c.change.empty()) capture([&] { d->statement(c.change); });
        EXPECT_EQ(quietly([&] { return d->query(c.read); }).repr(), c.answer) << c.change;
        EXPECT_EQ(d->getLastError(), Value("")) << c.change << ": " << d->getLastError().repr();
        // Until close.
        if (std::string(c.where) == "primary") {
            capture([&] {
                d->close();
                d->query(c.read + " LIMIT 1");
            });
        }
    }
    const Logs log = logs();
    for (const Case& c : cases) {
        EXPECT_EQ(log.ranOn(c.change), c.change.empty() ? "nowhere" : "primary") << c.change;
        EXPECT_EQ(log.ranOn(c.read), c.where) << c.change;
        if (std::string(c.where) == "primary") {
            EXPECT_EQ(log.ranOn(c.read + " LIMIT 1"), "replica") << c.change;
        }
    }
}

// What tells the session's variables, status, profiles, database, id and role answers for
// the caller's session, on the primary.
TEST_F(Replica, ReadsOfTheSessionsInformationRunOnThePrimary) {
    const std::string serverId = primary().scalar("SELECT @@server_id").value_or("");
    ASSERT_NE(serverId, replica.scalar("SELECT @@server_id").value_or("")) << "the servers must be told apart";
    const std::string reads[] = {
        "SHOW VARIABLES LIKE 'server_id'",
        "SHOW SESSION VARIABLES LIKE 'time_zone'",
        "SHOW GLOBAL STATUS LIKE 'Uptime'",
        "show status like 'Com_select'",
        "SELECT variable_value AS id FROM information_schema.SESSION_VARIABLES WHERE variable_name = 'SERVER_ID'",
        "SELECT COUNT(*) AS n FROM information_schema.session_status",
        "SELECT COUNT(*) AS n FROM information_schema.`PROFILING`",
        "SHOW PROFILES",
        "SHOW PROFILE",
        "SELECT DATABASE() AS db",
        "SELECT SCHEMA () AS db",
        "SELECT CONNECTION_ID() AS id",
        "SELECT CURRENT_ROLE() AS role",
    };
    auto d = driver();
    std::map<std::string, Value> answers;
    for (const std::string& sql : reads) {
        answers[sql] = quietly([&] { return d->query(sql); });
        EXPECT_EQ(d->getLastError(), Value("")) << sql << ": " << d->getLastError().repr();
    }
    // A table or a column of those names is an ordinary read.
    const std::string plain = "SELECT name AS database_name, id AS user FROM t ORDER BY id";
    capture([&] { d->query(plain); });
    const Logs log = logs();
    for (const std::string& sql : reads) EXPECT_EQ(log.ranOn(sql), "primary") << sql;
    EXPECT_EQ(log.ranOn(plain), "replica");
    EXPECT_EQ(answers["SHOW VARIABLES LIKE 'server_id'"].repr(),
              "[{'Variable_name': 'server_id', 'Value': '" + serverId + "'}]");
    EXPECT_EQ(answers["SELECT DATABASE() AS db"].repr(), "[{'db': '" + db.name() + "'}]");
}

// A read of what the previous statement left (its warnings, errors, found rows) runs where
// that statement ran, and answers for it.
TEST_F(Replica, DiagnosticsFollowThePreviousStatement) {
    primary().exec("INSERT INTO `" + db.name() + "`.t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    synced();
    struct Case {
        std::string statement;
        bool master;  // asked of the primary
        std::string diagnostics;
        std::string answer;
        const char* where;  // where both ran
    };
    const Case cases[] = {
        {"SELECT CAST('12abc' AS INTEGER) AS x", false, "SHOW WARNINGS",
         "[{'Level': 'Warning', 'Code': 1292, 'Message': \"Truncated incorrect INTEGER value: '12abc'\"}]", "replica"},
        {"SELECT CAST('13abc' AS INTEGER) AS x", false, "SHOW COUNT(*) WARNINGS", "[{'@@session.warning_count': 1}]",
         "replica"},
        {"SELECT id FROM no_such_table", false, "SHOW ERRORS",
         "[{'Level': 'Error', 'Code': 1146, 'Message': \"Table '" + db.name() +
             ".no_such_table' doesn't exist\"}]",
         "replica"},
        {"SELECT id FROM t", false, "SELECT FOUND_ROWS() AS n", "[{'n': 3}]", "replica"},
        {"SELECT id FROM t WHERE id < 3", true, "SELECT FOUND_ROWS() AS m", "[{'m': 2}]", "primary"},
        {"SELECT CAST('14abc' AS INTEGER) AS x", true, "SHOW COUNT(*) ERRORS", "[{'@@session.error_count': 0}]",
         "primary"},
    };
    auto d = driver();
    for (const Case& c : cases) {
        capture([&] { d->query(c.statement, Value(), c.master); });
        EXPECT_EQ(quietly([&] { return d->query(c.diagnostics); }).repr(), c.answer) << c.statement;
    }
    const Logs log = logs();
    for (const Case& c : cases) {
        EXPECT_EQ(log.ranOn(c.statement), c.where) << c.statement;
        EXPECT_EQ(log.ranOn(c.diagnostics), c.where) << c.diagnostics;
    }

    // The first statements of a fresh driver, inside a transaction, in a text whose quotes
    // the modelled quotings read differently: nothing of the driver's own runs between them.
    const Case first[] = {
        {"UPDATE t SET name = CONCAT(name, '!')", true, "SELECT ROW_COUNT() AS rc, 'it\\'s' AS q",
         "[{'rc': 3, 'q': \"it's\"}]", "primary"},
        {"SELECT SQL_CALC_FOUND_ROWS id FROM t LIMIT 1", true, "SELECT FOUND_ROWS() AS n, 'it\\'s' AS q",
         "[{'n': 3, 'q': \"it's\"}]", "primary"},
    };
    for (const Case& c : first) {
        auto fresh = driver();
        Value answer;
        capture([&] {
            fresh->startTrans();
            fresh->query(c.statement, Value(), c.master);
            answer = fresh->query(c.diagnostics);
            fresh->rollback();
        });
        EXPECT_EQ(answer.repr(), c.answer) << c.statement;
        const std::vector<std::string> session = primary().databaseLog(db.name());
        const auto ran = std::find(session.begin(), session.end(), c.statement);
        ASSERT_NE(ran, session.end()) << c.statement;
        ASSERT_NE(ran + 1, session.end());
        EXPECT_EQ(ran[1], c.diagnostics) << "right after " << c.statement;
    }
}

// A read link never holds a transaction, whatever the caller's autocommit: a later read
// sees what was applied since, and replication goes on under SERIALIZABLE.
TEST_F(Replica, AReadLinkHoldsNoTransaction) {
    primary().exec("INSERT INTO `" + db.name() + "`.t VALUES (1, 'before')");
    synced();
    auto d = driver(Map{{"autocommit", false},
                        {"init_command", "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"}});
    EXPECT_EQ(quietly([&] { return d->query("SELECT name AS first_read FROM t WHERE id = 1"); }).repr(),
              "[{'first_read': 'before'}]");
    primary().exec("UPDATE `" + db.name() + "`.t SET name = 'after' WHERE id = 1");
    synced();  // a lock held by the read would stop the replica here
    EXPECT_EQ(quietly([&] { return d->query("SELECT name AS second_read FROM t WHERE id = 1"); }).repr(),
              "[{'second_read': 'after'}]");
    const Logs log = logs();
    EXPECT_EQ(log.ranOn("SELECT name AS first_read FROM t WHERE id = 1"), "replica");
    EXPECT_EQ(log.ranOn("SELECT name AS second_read FROM t WHERE id = 1"), "replica");

    // A read link on a server the write link may be drawn from keeps the caller's
    // autocommit, and ends each read's transaction itself.
    auto own = driver(Map{{"autocommit", false}, {"slave_no", 0}});
    EXPECT_EQ(quietly([&] { return own->query("SELECT name AS third_read FROM t WHERE id = 1"); }).repr(),
              "[{'third_read': 'after'}]");
    primary().exec("UPDATE `" + db.name() + "`.t SET name = 'later' WHERE id = 1");
    EXPECT_EQ(quietly([&] { return own->query("SELECT name AS fourth_read FROM t WHERE id = 1"); }).repr(),
              "[{'fourth_read': 'later'}]");
    EXPECT_EQ(logs().ranOn("SELECT name AS fourth_read FROM t WHERE id = 1"), "primary");
}

// A configuration that alone keeps every statement on the primary (a character set or an
// SQL mode the read test cannot model) never opens a read link: a replica that is down
// changes nothing.
TEST_F(Replica, AConfigurationThatSettlesThePrimaryOpensNoReadLink) {
    primary().exec("INSERT INTO `" + db.name() + "`.t VALUES (1, 'one')");
    const std::string down = std::to_string(primaryServer().port) + ",1";  // nothing listens on port 1
    const Map configs[] = {
        Map{{"charset", "gbk"}},
        Map{{"charset", "big5"}},
        Map{{"sql_mode", "ORACLE"}},
        Map{{"init_command", "SET SESSION sql_mode = 'ORACLE,NO_BACKSLASH_ESCAPES'"}},
    };
    int n = 0;
    for (const Map& settings : configs) {
        Map config = settings;
        config.set("port", down);
        auto d = driver(config);
        const std::string read = "SELECT name AS settled_" + std::to_string(++n) + " FROM t";
        EXPECT_EQ(quietly([&] { return d->query(read); }).repr(), "[{'settled_" + std::to_string(n) + "': 'one'}]")
            << Value(settings).repr();
        EXPECT_EQ(d->getLastError(), Value("")) << Value(settings).repr() << ": " << d->getLastError().repr();
        EXPECT_EQ(logs().ranOn(read), "primary");
    }
}

// Writes, reads asked of the primary, and read_master, as they always went.
TEST_F(Replica, WritesAndReadsOfThePrimary) {
    auto d = driver();
    EXPECT_EQ(quietly([&] { return d->execute("INSERT INTO t VALUES (1, 'a')"); }), Value(1));
    synced();
    EXPECT_EQ(quietly([&] { return d->query("SELECT name FROM t WHERE id = 1"); }).repr(), "[{'name': 'a'}]");
    EXPECT_EQ(quietly([&] { return d->fetchone("SELECT name AS one FROM t"); }).repr(), "{'one': 'a'}");
    EXPECT_EQ(quietly([&] { return d->query("SELECT name AS forced FROM t", Value(), true); }).repr(),
              "[{'forced': 'a'}]");
    EXPECT_EQ(quietly([&] { return d->value("SELECT name AS v FROM t", "v"); }), Value("a"));
    EXPECT_EQ(quietly([&] { return d->column("SELECT name AS c FROM t", "c"); }).repr(), "['a']");
    {
        const Logs log = logs();
        EXPECT_EQ(log.ranOn("INSERT INTO t VALUES (1, 'a')"), "primary");
        EXPECT_EQ(log.ranOn("SELECT name FROM t WHERE id = 1"), "replica");
        EXPECT_EQ(log.ranOn("SELECT name AS one FROM t"), "replica");
        EXPECT_EQ(log.ranOn("SELECT name AS forced FROM t"), "primary");
        EXPECT_EQ(log.ranOn("SELECT name AS v FROM t"), "primary");
        EXPECT_EQ(log.ranOn("SELECT name AS c FROM t"), "primary");
    }

    // With read_master, the first write sends every later read to the primary, which has
    // the write at once.
    auto follows = driver(Map{{"read_master", true}});
    capture([&] {
        follows->query("SELECT id AS before_write FROM t");
        follows->execute("INSERT INTO t VALUES (2, 'b')");
    });
    EXPECT_EQ(quietly([&] { return follows->query("SELECT count(*) AS after_write FROM t"); }).repr(),
              "[{'after_write': 2}]");
    {
        const Logs log = logs();
        EXPECT_EQ(log.ranOn("SELECT id AS before_write FROM t"), "replica");
        EXPECT_EQ(log.ranOn("INSERT INTO t VALUES (2, 'b')"), "primary");
        EXPECT_EQ(log.ranOn("SELECT count(*) AS after_write FROM t"), "primary");
    }
}

// Ordinary use changes nothing of the caller's session, by its text or by the server's
// reports: after autocommitted writes, the driver's transaction levels and scopes, and reads
// (the schema readers' among them), with `autocommit` on or off, plain reads still run on the
// replica.
TEST_F(Replica, OrdinaryUseKeepsPlainReadsOnTheReplica) {
    int id = 0;
    for (const bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "no autocommit");
        auto d = driver(Map{{"autocommit", autocommit}});
        const auto insert = [&] { d->execute("INSERT INTO t VALUES (?, 'x')", List{++id}); };
        capture([&] {
            insert();
            d->query("SELECT COUNT(*) AS n FROM t");
            d->startTrans();
            insert();
            d->startTrans();
            insert();
            d->rollback();
            d->commit();
            d->startTrans();
            insert();
            d->rollback();
            Transaction(d).run(insert);
            TransactionXa({d}).run(insert);
            schema(*d).getFields("t", true);
            d->execute("UPDATE t SET name = 'y' WHERE id = ?", List{id});
        });
        EXPECT_EQ(d->getLastError(), Value("")) << d->getLastError().repr();
        const std::string read = std::string("SELECT COUNT(*) AS after_use_") + (autocommit ? "on" : "off") + " FROM t";
        synced();
        capture([&] { d->query(read); });
        EXPECT_EQ(logs().ranOn(read), "replica");
    }
}

// A transaction, its savepoints and every statement inside it, reads included, run on the
// primary.
TEST_F(Replica, TransactionsAndSavepointsRunOnThePrimary) {
    auto d = driver();
    Value inside;
    capture([&] {
        d->startTrans();
        d->execute("INSERT INTO t VALUES (1, 'kept')");
        inside = d->query("SELECT count(*) AS n FROM t");
        d->startTrans();
        d->execute("INSERT INTO t VALUES (2, 'undone')");
        d->rollback();
        d->commit();
    });
    EXPECT_EQ(inside.repr(), "[{'n': 1}]") << "the transaction's own write";
    EXPECT_EQ(primary().databaseLog(db.name()),
              (std::vector<std::string>{Quendrix::detail::mysql::sessionSetup(true), "START TRANSACTION", "INSERT INTO t VALUES (1, 'kept')",
                                        "SELECT count(*) AS n FROM t", "SAVEPOINT trans2",
                                        "INSERT INTO t VALUES (2, 'undone')", "ROLLBACK TO SAVEPOINT trans2",
                                        "COMMIT"}));
    EXPECT_TRUE(replica.databaseLog(db.name()).empty());
    synced();
    EXPECT_EQ(rows(replica), "1:kept");
}

// While an XA branch is open, its reads run where its writes do, and see them.
TEST_F(Replica, AnXaBranchReadsItsOwnWrites) {
    auto d = driver();
    TransactionXa xa({d});
    Value inside, seen;
    capture([&] {
        xa.run([&] {
            d->execute("INSERT INTO t VALUES (1, 'xa')");
            inside = d->query("SELECT count(*) AS n FROM t");
            seen = d->value("SELECT count(*) AS m FROM t", "m");
        });
    });
    EXPECT_EQ(inside.repr(), "[{'n': 1}]");
    EXPECT_EQ(seen, Value(1));
    const std::string q = "'" + xa.xid + "'";
    EXPECT_EQ(primary().databaseLog(db.name()),
              (std::vector<std::string>{Quendrix::detail::mysql::sessionSetup(true), std::string(Quendrix::detail::mysql::kIdentityQuery),
                                        "XA START " + q, "INSERT INTO t VALUES (1, 'xa')",
                                        "SELECT count(*) AS n FROM t", "SELECT count(*) AS m FROM t", "XA END " + q,
                                        "XA PREPARE " + q, "XA COMMIT " + q}));
    EXPECT_TRUE(replica.databaseLog(db.name()).empty());

    // Once the branch is over, reads go to the replica again.
    synced();
    EXPECT_EQ(quietly([&] { return d->query("SELECT count(*) AS later FROM t"); }).repr(), "[{'later': 1}]");
    EXPECT_EQ(logs().ranOn("SELECT count(*) AS later FROM t"), "replica");
}

// A transaction begun through SQL text is not the driver's: every write is committed at
// once, so the ROLLBACK text undoes nothing. All of it runs on the primary.
TEST_F(Replica, ATransactionBegunInSqlTextIsNotOne) {
    auto d = driver();
    capture([&] {
        d->execute("START TRANSACTION");
        d->execute("INSERT INTO t VALUES (1, 'stays')");
        d->execute("ROLLBACK");
    });
    {
        const Logs log = logs();
        EXPECT_EQ(log.ranOn("START TRANSACTION"), "primary");
        EXPECT_EQ(log.ranOn("ROLLBACK"), "primary");
    }
    EXPECT_EQ(rows(primary()), "1:stays");
}

// Each link opens with the connection options of the configuration, as a one-server link
// does: character set, initial command, SQL mode and time-outs.
TEST_F(Replica, EveryLinkTakesTheConnectionOptions) {
    auto d = driver(Map{{"charset", "latin1"},
                        {"init_command", "SET SESSION group_concat_max_len = 4321"},
                        {"sql_mode", "ANSI_QUOTES"}});
    // What each session's settings make of a plain read (one naming a variable, or the
    // session's own tables of them, runs on the primary): the text's character set, a
    // GROUP_CONCAT cut at group_concat_max_len, and "one" read as a name (ANSI_QUOTES).
    const std::string probe =
        "SELECT CHARSET('x') AS cs, LENGTH(GROUP_CONCAT(REPEAT('x', 5000))) AS len, \"one\" AS q, ";
    const std::string from = " FROM (SELECT 1 AS one) s";
    const std::string expected = "'cs': 'latin1', 'len': 4321, 'q': 1";
    EXPECT_EQ(quietly([&] { return d->query(probe + "'read' AS link" + from); }).repr(),
              "[{" + expected + ", 'link': 'read'}]");
    EXPECT_EQ(quietly([&] { return d->query(probe + "'write' AS link" + from, Value(), true); }).repr(),
              "[{" + expected + ", 'link': 'write'}]");
    {
        const Logs log = logs();
        EXPECT_EQ(log.ranOn(probe + "'read' AS link" + from), "replica");
        EXPECT_EQ(log.ranOn(probe + "'write' AS link" + from), "primary");
        EXPECT_EQ(log.ranOn("SET SESSION group_concat_max_len = 4321"), "both");
    }

    // A read that outlasts read_timeout gives up instead of waiting for the server.
    auto patient = driver(Map{{"read_timeout", 1}});
    EXPECT_TRUE(quietly([&] { return patient->query("SELECT SLEEP(10) AS slept"); }).isNone()) << "without the time-out the read returns [{'slept': 0}] after 10 s";
    EXPECT_EQ(patient->getLastError().typeName(), "ConnectionLostError");
    EXPECT_EQ(logs().ranOn("SELECT SLEEP(10) AS slept"), "replica");
}

// A configuration that asks for TLS never connects in the clear: these servers offer no
// TLS, so no link opens and nothing runs.
TEST_F(Replica, LinksThatAskForTlsNeverConnectInTheClear) {
    const std::string ca = "/etc/ssl/certs/ca-certificates.crt";
    const Map settings[] = {Map{{"ssl_ca", ca}}, Map{{"ssl", Map{{"ca", ca}}}}};
    for (const Map& tls : settings) {
        auto d = driver(tls);
        EXPECT_TRUE(quietly([&] { return d->query("SELECT 'read in the clear' AS leak"); }).isNone());
        EXPECT_TRUE(quietly([&] { return d->value("SELECT 'written in the clear' AS leak", "leak"); }).isNone());
        EXPECT_EQ(d->getLastError().typeName(), "DatabaseError") << d->getLastError().repr();
    }
    EXPECT_TRUE(primary().databaseLog(db.name()).empty());
    EXPECT_TRUE(replica.databaseLog(db.name()).empty());
}

}  // namespace
