// Mysql_Link against the MariaDB test server: the plug-in, connections and their options,
// the liveness check, statement execution and its failure rules.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/mysql_driver.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

// The last error's kind and message ("" when there is none).
std::string lastError(BaseDriver& d) {
    const Value e = d.getLastError();
    if (!e.isObject()) return e.str();
    return e.asObject()->repr();
}

TEST(MysqlLink, PluginMakesDriversFromTheCallersMap) {
    Value config = Map{{"type", "sqlite"}, {"host", "127.0.0.1"}};
    std::shared_ptr<BaseDriver> d = mysqlDriver(config);
    EXPECT_EQ(d->typeName(), "Mysql_Link");
    EXPECT_EQ(config.asMap().get("type"), Value("mysql"));  // written into the caller's map
    EXPECT_EQ(d->dbType(), Value("mysql"));
    EXPECT_TRUE(xa(*d).supportSavepoint());

    EXPECT_THROW(mysqlDriver(Value()), TypeError);
    try {
        mysqlDriver(Value("mysql://x"));
        FAIL() << "a text configuration was accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'config' has incorrect type (expected dict, got unicode)");
    }
}

TEST(MysqlLink, OpensWithTheAllowedOptionsOnly) {
    TestDatabase db;
    const MariaDbServer& s = mariadb();
    // A port in text with blanks around it, and two entries the client never sees.
    Value config = mysqlConfig(db.name(), Map{{"port", " " + std::to_string(s.port) + " "},
                                              {"prefix", "x_"},
                                              {"dsn", "mysql:host=elsewhere"}});
    auto d = mysqlDriver(config);
    Value rows;
    const Captured first = capture([&] { rows = d->query("SELECT CURRENT_USER() AS who, DATABASE() AS db"); });
    EXPECT_EQ(rows, Value(List{Map{{"who", s.user + "@127.0.0.1"}, {"db", db.name()}}}));

    const std::string map =
        "{'type': 'mysql', 'host': '127.0.0.1', 'port': " + std::to_string(s.port) + ", 'database': '" + db.name() +
        "', 'username': '" + s.user +
        "', 'params': {}, 'charset': 'utf8mb4', 'prefix': 'x_', 'deploy': 0, 'rw_separate': False, "
        "'master_num': 1, 'slave_no': '', 'read_master': False, 'strict': True, 'fields_cache': False, "
        "'trigger_sql': True, 'builder': '', 'query': '', 'break_reconnect': False, 'break_match_str': [], "
        "'debug': True, 'dsn': 'mysql:host=elsewhere', 'user': '" +
        s.user + "', 'cursorclass': <class 'Quendrix.database.driver.mysql_client.DictCursor'>}";
    const std::regex lines(
        "\\[Quendrix\\.database\\.driver\\.mysql_link -> _createConnection\\] 创建数据库连接\n"
        "CONNECT:\\[ UseTime: [0-9]+\\.[0-9]{6}s\\] (.*)\n"
        "\\[Quendrix\\.database\\.driver\\.mysql_link -> ping\\] 测试数据连连接是否成功\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first.out, m, lines)) << first.out;
    EXPECT_EQ(m[1].str(), map);
    EXPECT_EQ(first.out.find(s.password), std::string::npos);
    EXPECT_EQ(first.err, "");
    // The driver's own configuration is untouched by what the link added.
    EXPECT_EQ(d->getConfig("port"), config.asMap().get("port"));
    EXPECT_FALSE(d->getConfig().asMap().contains("user"));

    // A statement on an open link prints only the liveness check.
    EXPECT_EQ(capture([&] { d->execute("SELECT 1"); }).out,
              "[Quendrix.database.driver.mysql_link -> ping] 测试数据连连接是否成功\n");

    // passwd and db are client options too; a configured user wins over username.
    auto legacy = mysqlDriver(mysqlConfig(Value(), Map{{"password", ""}, {"passwd", s.password}, {"db", db.name()}}));
    capture([&] { EXPECT_EQ(legacy->value("SELECT DATABASE() AS db", "db"), Value(db.name())); });
    auto other = mysqlDriver(mysqlConfig(db.name(), Map{{"user", "nobody"}}));
    const Captured refused = capture([&] { EXPECT_TRUE(other->query("SELECT 1").isNone()); });
    EXPECT_NE(lastError(*other).find("Access denied for user 'nobody'"), std::string::npos) << lastError(*other);
    EXPECT_EQ(refused.out.find(s.password), std::string::npos);
    EXPECT_EQ(refused.err.find(s.password), std::string::npos);
}

TEST(MysqlLink, ATextPortIsReadAsAnInteger) {
    // Over the socket the port plays no part in connecting, so every case connects and its
    // timing line shows the port the client was given.
    const MariaDbServer& s = mariadb();
    const std::pair<Value, const char*> cases[] = {
        {" 3307 ", "'port': 3307,"}, {"abc", "'port': 3306,"}, {"+12", "'port': 12,"},
        {3308, "'port': 3308,"},     {Value(), "'port': None,"},
    };
    for (const auto& [port, shown] : cases) {
        SCOPED_TRACE(port.repr());
        auto d = mysqlDriver(mysqlConfig(Value(), Map{{"host", "localhost"}, {"unix_socket", s.socket}, {"port", port}}));
        const Captured out = capture([&] { EXPECT_EQ(d->query("SELECT 1 AS one"), Value(List{Map{{"one", 1}}})); });
        EXPECT_NE(out.out.find(shown), std::string::npos) << out.out;
        EXPECT_EQ(d->getConfig("port"), port);
    }
}

TEST(MysqlLink, WritesAreCommittedOutsideTransactionsOnly) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB");
    auto rows = [&] { return db.admin().scalar("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM " + t); };
    {
        // With autocommit off only the driver's commit keeps a write (every spelling of one:
        // the statement contract).
        auto d = openDriver(mysqlConfig(db.name(), Map{{"autocommit", false}}));
        capture([&] { EXPECT_EQ(d->execute("insert into t values (1, 'a')"), Value(1)); });
        EXPECT_EQ(rows(), "1");
        capture([&] { d->close(); });
        EXPECT_EQ(rows(), "1");
    }
    auto d = openDriver(mysqlConfig(db.name()));
    capture([&] {
        EXPECT_EQ(d->execute(" INSERT INTO t VALUES (2, 'b')"), Value(1));
        EXPECT_EQ(d->execute("REPLACE INTO t VALUES (3, 'c')"), Value(1));
        EXPECT_TRUE(d->execute("SELECT * FROM t").isNone());
        EXPECT_EQ(d->query("UPDATE t SET name = 'z' WHERE id < 3"), Value(List{}));
    });
    EXPECT_EQ(rows(), "1,2,3");
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM " + t), "z,z,c");

    // A text whose first statement only controls a transaction may write in a later one:
    // it is committed like any write, and kept after close().
    for (const char* sql : {"COMMIT; INSERT INTO t VALUES (401, 'd')", "ROLLBACK; INSERT INTO t VALUES (402, 'e')",
                            "SAVEPOINT a; INSERT INTO t VALUES (403, 'f')",
                            "BEGIN; INSERT INTO t VALUES (404, 'g'); COMMIT"}) {
        auto multi = openDriver(mysqlConfig(db.name(), Map{{"autocommit", false}, {"client_flag", 1 << 16}}));
        Value result;
        capture([&] {
            result = multi->execute(sql);
            multi->close();
        });
        EXPECT_FALSE(result.isNone()) << sql << ": " << lastError(*multi);
    }
    EXPECT_EQ(rows(), "1,2,3,401,402,403,404");
}

// SET TRANSACTION (with no scope) sets the characteristics of the next transaction, which
// the driver's own statements leave for it: no commit follows it.
TEST(MysqlLink, SetTransactionHoldsForTheNextTransaction) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    auto d = openDriver(mysqlConfig(db.name()));
    std::string refused;
    capture([&] {
        d->execute("SET TRANSACTION READ ONLY");
        d->startTrans();
        try {
            d->execute("INSERT INTO t VALUES (1)");
        } catch (const DatabaseError& e) {
            refused = e.what();
        }
        d->rollback();
    });
    EXPECT_NE(refused.find("Cannot execute statement in a READ ONLY transaction"), std::string::npos) << refused;
    // Only the next one.
    Value level;
    capture([&] {
        d->startTrans();
        EXPECT_EQ(d->execute("INSERT INTO t VALUES (2)"), Value(1));
        d->commit();
        d->execute("set transaction isolation level serializable");
        d->startTrans();
        d->query("SELECT COUNT(*) AS n FROM t");
        level = d->value("SELECT trx_isolation_level AS level FROM information_schema.INNODB_TRX "
                         "WHERE trx_mysql_thread_id = CONNECTION_ID()",
                         "level");
        d->commit();
    });
    EXPECT_EQ(level.repr(), "'SERIALIZABLE'");
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(id) FROM " + t), "2");
}

// BEGIN, ATOMIC and DO start statements only inside a compound statement; elsewhere they are
// names, and an assignment to a column, to NEW.x or to a user variable changes nothing of the
// session: these run, and the session keeps its character sets.
TEST(MysqlLink, WordsThatStartStatementsInABlockAreNamesElsewhere) {
    TestDatabase db;
    const std::string q = "`" + db.name() + "`.";
    db.admin().exec("CREATE TABLE " + q + "atomic (id INT, names VARCHAR(20), `charset` VARCHAR(20))");
    db.admin().exec("CREATE TABLE " + q + "people (id INT, names VARCHAR(20))");
    auto d = openDriver(mysqlConfig(db.name()));
    const char* statements[] = {
        "INSERT INTO atomic SET id = 1, names = 'y'",
        "UPDATE atomic SET names = 'x'",
        "INSERT INTO people VALUES (1, 'a')",
        "UPDATE people AS do SET names = 'z'",
        "CREATE TRIGGER up BEFORE INSERT ON people FOR EACH ROW BEGIN SET NEW.names = UPPER(NEW.names); END",
        "CREATE TRIGGER cs BEFORE INSERT ON atomic FOR EACH ROW BEGIN SET NEW.charset = 'utf8mb4'; END",
        "INSERT INTO people VALUES (2, 'b')",
        "INSERT INTO atomic SET id = 2, names = 'w'",
        "SET @names = 'latin1', @charset = 'latin1'",
    };
    for (const char* sql : statements) {
        capture([&] { d->execute(sql); });
        EXPECT_EQ(lastError(*d), "") << sql;
    }
    Value sets;
    capture([&] {
        sets = d->value("SELECT CONCAT_WS(' ', @@character_set_client, @@character_set_connection, "
                        "@@character_set_results) AS sets",
                        "sets");
    });
    EXPECT_EQ(sets, Value("utf8mb4 utf8mb4 utf8mb4"));
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', id, names, `charset`) ORDER BY id) FROM " + q +
                                "atomic"),
              "1:x,2:w:utf8mb4");
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', id, names) ORDER BY id) FROM " + q + "people"),
              "1:z,2:B");
}

TEST(MysqlLink, PlaceholdersCarryEveryKindOfValue) {
    TestDatabase db;
    auto d = openDriver(mysqlConfig(db.name()));
    const Value row = Map{{"id", 1},
                          {"id2", std::int64_t(-9000000000)},
                          {"price", Decimal("12.50")},
                          {"ratio", 0.25},
                          {"note", "it's a \\ \"test\" :id"},
                          {"raw", Bytes(std::string("\x00\xff\x27", 3))},
                          {"day", CalendarDate(2024, 2, 29)},
                          {"at", DateTime(2024, 1, 31, 8, 0, 1, 500000)},
                          {"gone", Value()}};
    capture([&] {
        d->execute("CREATE TABLE v (id INT, id2 BIGINT, price DECIMAL(8,2), ratio DOUBLE, note TEXT, raw BLOB, "
                   "day DATE, at DATETIME(6), gone INT NULL)");
        EXPECT_EQ(d->execute("INSERT INTO v VALUES (:id, :id2, :price, :ratio, :note, :raw, :day, :at, :gone)", row),
                  Value(1));
        EXPECT_EQ(d->getLastSql(),
                  Value("INSERT INTO v VALUES (1, -9000000000, 12.50, 0.25, 'it\\'s a \\\\ \\\"test\\\" :id', "
                        "_binary X'00FF27', '2024-02-29', '2024-01-31 08:00:01.500000', NULL)"));
        const Value back = d->fetchone("SELECT * FROM v WHERE id = ? AND note LIKE ?", List{1, "it%"});
        EXPECT_EQ(back, row);
        for (const auto& [key, value] : back.asMap()) EXPECT_EQ(value.kind(), row.asMap().get(key).kind()) << key.str();
        EXPECT_EQ(d->getLastSql(), Value("SELECT * FROM v WHERE id = 1 AND note LIKE 'it%'"));
        // Without bind values the text goes as it is, "?" and "%" included.
        EXPECT_EQ(d->value("SELECT '100%?' AS t", "T"), Value("100%?"));
    });
}

// Text keeps its characters whatever character set the connection names: every value goes
// through both placeholder forms into a utf8mb4 and a latin1 column (with its bytes beside
// it, never converted), is stored as those characters (read through the server's own
// tables) and comes back as it went in; one that the session's set or the column cannot
// hold fails its statement instead of being stored as another.
TEST(MysqlLink, TextKeepsItsCharactersInTheSessionsCharacterSet) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT, u VARCHAR(20) CHARACTER SET utf8mb4, " +
                    "l VARCHAR(20) CHARACTER SET latin1, raw VARBINARY(20))");
    struct Session {
        Value charset;  // none: the default, "utf8"
        bool latin1;    // holds only what latin1 does
    };
    const Session sessions[] = {{"utf8mb4", false}, {"latin1", true}, {Value(), false}};
    struct Text {
        std::string value;
        bool inLatin1;
    };
    const Text texts[] = {{"plain", true}, {"é", true}, {"€ ‰ Œ", true}, {"😀", false}, {"中文", false}};
    int id = 0;
    for (const Session& session : sessions) {
        Value config = mysqlConfig(db.name());
        if (session.charset.isNone()) config.asMap().erase(Value("charset"));
        else config.asMap().set("charset", session.charset);
        auto d = mysqlDriver(config);
        const Captured opened = capture([&] { d->getConnection(true); });
        // The configured name is the one printed, whatever the server is asked for.
        EXPECT_NE(opened.out.find("'charset': '" + d->getConfig("charset").str() + "'"), std::string::npos);
        for (const Text& text : texts)
            for (const char* column : {"u", "l"})
                for (const bool named : {false, true}) {
                    SCOPED_TRACE(session.charset.repr() + " " + text.value + " " + column + (named ? " :name" : " ?"));
                    const bool fits = (!session.latin1 || text.inLatin1) && (column[0] == 'u' || text.inLatin1);
                    const std::string insert = std::string("INSERT INTO t (id, ") + column + ", raw) VALUES ";
                    Value written;
                    capture([&] {
                        written = named ? d->execute(insert + "(:id, :text, :raw)",
                                                     Map{{"id", ++id}, {"text", text.value}, {"raw", Bytes(text.value)}})
                                        : d->execute(insert + "(?, ?, ?)", List{++id, text.value, Bytes(text.value)});
                    });
                    if (!fits) {
                        EXPECT_TRUE(written.isNone());
                        EXPECT_EQ(d->getLastError().typeName(), session.latin1 ? "EncodingError" : "DatabaseError");
                        continue;
                    }
                    ASSERT_EQ(written, Value(1)) << d->getLastError().repr();
                    EXPECT_NE(d->getLastSql().str().find(text.value), std::string::npos);
                    EXPECT_EQ(db.admin().scalar(std::string("SELECT CONCAT(HEX(CONVERT(") + column +
                                                " USING utf8mb4)), ' ', HEX(raw)) FROM " + t +
                                                " WHERE id = " + std::to_string(id)),
                              serverHex(text.value) + " " + serverHex(text.value));
                    Value back;
                    capture([&] {
                        back = d->fetchone(std::string("SELECT ") + column + " AS text, raw FROM t WHERE id = :id",
                                           Map{{"id", id}});
                    });
                    EXPECT_EQ(back, Value(Map{{"text", text.value}, {"raw", Bytes(text.value)}}));
                }
    }
}

// Text is converted for the configured set only, so the session's character sets never
// become another: a statement that may change them is refused before it is sent, however it
// is written; one whose text does not show it (an EXECUTE, a CALL) is reported by the server,
// and the session is set back; a result sent in another set fails, naming the column.
TEST(MysqlLink, TheSessionsCharacterSetStaysTheConfiguredOne) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT, g VARCHAR(20) CHARACTER SET gbk)");
    db.admin().exec("CREATE PROCEDURE `" + db.name() + "`.p_names() SET NAMES latin1");
    db.admin().exec("CREATE FUNCTION `" + db.name() +
                    "`.f_results() RETURNS INT BEGIN SET character_set_results = latin1; RETURN 1; END");
    auto d = openDriver(mysqlConfig(db.name(), Map{{"charset", "gbk"}}));
    const auto sets = [&] {
        Value row;
        capture([&] {
            row = d->fetchone("SELECT CONCAT_WS(' ', @@character_set_client, @@character_set_connection, "
                              "@@character_set_results) AS sets");
        });
        return row.isMap() ? row.asMap().get("sets").str() : lastError(*d);
    };
    const auto fails = [&](const Value& sql, const std::string& error) {
        Value result = 0;
        capture([&] { result = d->execute(sql); });
        EXPECT_TRUE(result.isNone()) << sql.str();
        EXPECT_NE(lastError(*d).find(error), std::string::npos) << sql.str() << ": " << lastError(*d);
        EXPECT_EQ(sets(), "gbk gbk gbk") << sql.str();
    };
    for (const char* sql : {"SET NAMES latin1", "set character set gbk", "SET @@session.character_set_results = NULL",
                            "/* c */ SET @a = 1, NAMES utf8mb4", "/*!40101 SET NAMES latin1 */"})
        fails(sql, "DatabaseError(\"a statement that may change the session's character set is refused: Quendrix "
                   "converts text only in the set the connection's 'charset' names ('gbk'); set 'charset' instead\")");
    capture([&] {
        EXPECT_EQ(d->execute("SET NAMES gbk"), Value(0)) << "its own set";
        EXPECT_EQ(d->execute("INSERT INTO t VALUES (1, ?)", List{"表"}), Value(1));
        EXPECT_EQ(d->value("SELECT g FROM t", "g"), Value("表"));
    });
    EXPECT_EQ(db.admin().scalar("SELECT HEX(g) FROM " + t), "B1ED");

    capture([&] { d->statement("PREPARE s FROM 'SET NAMES latin1'"); });
    fails("EXECUTE s", "the statement ran, and changed the session's character set (character_set_");
    EXPECT_NE(lastError(*d).find(" to 'latin1'), in which Quendrix does not convert text: the session was set back to "
                                 "'gbk'; set the connection's 'charset' instead"),
              std::string::npos);
    fails("CALL p_names()", "(character_set_results to 'latin1')");
    capture([&] { d->statement("SELECT f_results()"); });
    Value read = 0;
    capture([&] { read = d->query("SELECT g FROM t"); });
    EXPECT_TRUE(read.isNone());
    EXPECT_EQ(lastError(*d), "EncodingError(\"result column 1 'g' comes in the character set 'latin1', not in the "
                             "session's 'gbk': the session's character sets were changed; set the connection's "
                             "'charset' instead\")");

    // So for a UTF-8 session, and for an initial command, which fails the connection.
    auto utf8 = openDriver(mysqlConfig(db.name()));
    capture([&] {
        EXPECT_TRUE(utf8->execute("SET NAMES latin1").isNone());
        EXPECT_EQ(utf8->execute("SET NAMES utf8mb4 COLLATE utf8mb4_bin"), Value(0));
    });
    auto init = mysqlDriver(mysqlConfig(db.name(), Map{{"init_command", "SET NAMES latin1"}}));
    capture([&] { EXPECT_TRUE(init->query("SELECT 1").isNone()); });
    EXPECT_EQ(lastError(*init).rfind("ValueError(\"connection option 'init_command' may change", 0), 0u)
        << lastError(*init);
}

// Character sets changed where the statement's text cannot show it (code the server runs,
// or a change of what the server reports) are seen in the server's answer: the session is
// set back and the statement raises, so a bound text that follows is stored exactly (or
// its statement fails), never stored in another set.
TEST(MysqlLink, ACharacterSetChangeTheTextCannotShowIsSeen) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.sn";
    db.admin().exec("CREATE TABLE " + t + " (id INT PRIMARY KEY, s VARCHAR(20) CHARACTER SET utf8mb4)");
    db.admin().exec("CREATE PROCEDURE `" + db.name() + "`.p_untrack() SET session_track_state_change = OFF");
    const std::string text = "\u00E9\u65E5\U0001F600";
    const std::string stored = "C3A9E697A5F09F9880";
    const std::vector<std::vector<std::string>> cases = {
        {"EXECUTE IMMEDIATE 'SET collation_connection = latin1_swedish_ci'"},
        {"PREPARE s FROM 'SET collation_connection = latin1_swedish_ci'", "EXECUTE s"},
        {"BEGIN NOT ATOMIC DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET collation_connection = latin1_swedish_ci; "
         "SIGNAL SQLSTATE '45000'; END"},
        // What stops the server's reports is seen and undone too, so a later change is seen.
        {"SET session_track_system_variables = ''", "EXECUTE IMMEDIATE 'SET NAMES latin1'"},
        {"EXECUTE IMMEDIATE 'SET session_track_system_variables = ''character_set_results'''",
         "EXECUTE IMMEDIATE 'SET NAMES latin1'"},
        {"EXECUTE IMMEDIATE 'SET session_track_state_change = OFF, session_track_system_variables = DEFAULT'",
         "EXECUTE IMMEDIATE 'SET NAMES latin1'"},
        {"CALL p_untrack()", "EXECUTE IMMEDIATE 'SET NAMES latin1'"},
    };
    int id = 0;
    for (const auto& statements : cases) {
        SCOPED_TRACE(statements.front());
        auto d = openDriver(mysqlConfig(db.name()));
        for (const std::string& sql : statements) {
            capture([&] { d->statement(sql); });
            if (sql.rfind("PREPARE", 0) != 0) {
                EXPECT_NE(lastError(*d).find("DatabaseError(\"the statement ran, and changed "), std::string::npos)
                    << sql << ": " << lastError(*d);
            }
        }
        Value inserted;
        capture([&] { inserted = d->execute("INSERT INTO sn VALUES (?, ?)", List{++id, text}); });
        const auto hex = db.admin().scalar("SELECT HEX(s) FROM " + t + " WHERE id = " + std::to_string(id));
        if (inserted == Value(1)) EXPECT_EQ(hex, stored);
        else EXPECT_FALSE(hex.has_value()) << *hex;
        EXPECT_EQ(inserted, Value(1)) << "the session was set back: " << lastError(*d);
        Value sets;
        capture([&] {
            sets = d->value("SELECT CONCAT_WS(' ', @@character_set_client, @@collation_connection, "
                            "@@session_track_state_change) AS sets", "sets");
        });
        EXPECT_EQ(sets.repr(), "'utf8mb4 utf8mb4_general_ci ON'");
    }
}

// With `autocommit` off, nothing stays open outside the driver's levels: whatever a statement
// left open by the server's word (a read, a function that wrote) is committed after it.
TEST(MysqlLink, WithoutAutocommitNothingStaysOpenOutsideTheDriversLevels) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.fw";
    db.admin().exec("CREATE TABLE " + t + " (id INT PRIMARY KEY) ENGINE=InnoDB");
    db.admin().exec("INSERT INTO " + t + " VALUES (1)");
    db.admin().exec("CREATE FUNCTION `" + db.name() +
                    "`.add_fw(i INT) RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO fw VALUES (i); RETURN i; END");
    const auto rows = [&] { return db.admin().scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t); };
    auto d = openDriver(mysqlConfig(db.name(), Map{{"autocommit", false}}));
    capture([&] {
        // A function that writes, read through query and value: kept at once.
        EXPECT_EQ(d->query("SELECT add_fw(201) AS v", Value(), true).repr(), "[{'v': 201}]");
        EXPECT_EQ(d->value("SELECT add_fw(202) AS v", "v"), Value(202));
    });
    EXPECT_EQ(rows(), "1,201,202");
    // A read keeps no snapshot: another session's commit is seen by the next read.
    Value first, second;
    capture([&] { first = d->value("SELECT COUNT(*) AS n FROM fw", "n"); });
    db.admin().exec("INSERT INTO " + t + " VALUES (3)");
    capture([&] { second = d->value("SELECT COUNT(*) AS n FROM fw", "n"); });
    EXPECT_EQ(first, Value(3));
    EXPECT_EQ(second, Value(4));
    // Nor a metadata lock: another session's DDL goes through (it would wait out
    // lock_wait_timeout, made short here, and fail).
    db.admin().exec("SET SESSION lock_wait_timeout = 30");
    EXPECT_NO_THROW(db.admin().exec("ALTER TABLE " + t + " ADD COLUMN c INT"));
    db.admin().exec("SET SESSION lock_wait_timeout = DEFAULT");
    capture([&] { d->close(); });
    EXPECT_EQ(rows(), "1,3,201,202");
    EXPECT_EQ(lastError(*d), "");
}

TEST(MysqlLink, TheCursorsOwnMembers) {
    TestDatabase db;
    auto d = openDriver(mysqlConfig(db.name()));
    capture([&] {
        d->execute("CREATE TABLE c (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(9))");
        EXPECT_EQ(d->_executeSQL("INSERT INTO c (name) VALUES ('a'), ('b')", Value(), false, Tuple{"lastrowid"}),
                  Value(List{1}));
        const std::string select = "SELECT id FROM c ORDER BY id";
        EXPECT_EQ(d->_executeSQL(select, Value(), false, "_last_executed"), Value(select));
        EXPECT_EQ(d->_executeSQL(select, Value(), false, List{"rowcount", "fetchall"}),
                  Value(List{2, List{Map{{"id", 1}}, Map{{"id", 2}}}}));
    });
}

TEST(MysqlLink, AFailedWriteIsRolledBackOnTheServer) {
    TestDatabase db;
    db.admin().exec("CREATE TABLE `" + db.name() + "`.t (id INT PRIMARY KEY)");
    auto d = openDriver(mysqlConfig(db.name()));
    const std::uint64_t session = sessionId(*d);
    capture([&] { EXPECT_TRUE(d->execute("INSERT INTO missing VALUES (1)").isNone()); });
    EXPECT_EQ(lastError(*d), "DatabaseError(\"Table '" + db.name() + ".missing' doesn't exist\")");
    EXPECT_EQ(d->getLastSql(), Value("INSERT INTO missing VALUES (1)"));
    const auto log = db.admin().generalLog(session);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "INSERT INTO missing VALUES (1)");
    EXPECT_EQ(log.back(), "ROLLBACK");

    // Values that do not fit the placeholders: nothing is sent and no text is recorded.
    capture([&] { EXPECT_TRUE(d->execute("SELECT ?, ?", List{1}).isNone()); });
    EXPECT_EQ(lastError(*d), "TypeError('not enough arguments for format string')");
    EXPECT_TRUE(d->getLastSql().isNone());
    EXPECT_EQ(db.admin().generalLog(session).size(), log.size());
}

TEST(MysqlLink, PlaceholdersWithoutValuesAreSentAsTheyAreAndFailInsideATransaction) {
    TestDatabase db;
    auto d = openDriver(mysqlConfig(db.name()));
    capture([&] {
        d->startTrans();
        EXPECT_THROW(d->query("SELECT ?", List{}), DatabaseError);  // "?" reaches the server
        d->rollback();

        const Value branch = "branch-" + db.name().substr(db.name().size() - 20);
        xa(*d).startTransXa(branch);
        EXPECT_THROW(d->execute("SELECT %s"), DatabaseError);  // so does "%s" without values
        xa(*d).prepareXa(branch);
        xa(*d).rollbackXa(branch);
    });
    EXPECT_EQ(lastError(*d), "");
}

TEST(MysqlLink, NoLinkMeansNoStatement) {
    auto d = mysqlDriver(mysqlConfig(Value(), Map{{"port", 1}}));
    const Captured out = capture([&] { EXPECT_TRUE(d->execute("INSERT INTO t VALUES (1)").isNone()); });
    EXPECT_NE(lastError(*d).find("Can't connect"), std::string::npos) << lastError(*d);
    EXPECT_EQ(d->getLastSql(), Value(""));
    EXPECT_EQ(out.out, "[Quendrix.database.driver.mysql_link -> _createConnection] 创建数据库连接\n");
    EXPECT_NE(out.err.find("Traceback"), std::string::npos);
}

TEST(MysqlLink, PingChecksAndReconnects) {
    TestDatabase db;
    // A link, then the server's side of it gone for good: its account is dropped.
    const std::string user = "qx_ping_" + std::to_string(::getpid());
    db.admin().exec("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY 'pw-ping'");
    auto d = mysqlDriver(mysqlConfig(db.name(), Map{{"username", user}, {"password", "pw-ping"}, {"database", ""}}));
    std::vector<std::int64_t> sleeps;
    asMysql(*d).setSleep([&](std::int64_t s) { sleeps.push_back(s); });

    // No link yet: ping opens one (its check prints the line a second time).
    const Captured opened = capture([&] { EXPECT_TRUE(d->ping()); });
    EXPECT_EQ(std::count(opened.out.begin(), opened.out.end(), '\n'), 4) << opened.out;
    EXPECT_NE(opened.out.find("] 创建数据库连接\n"), std::string::npos);

    std::shared_ptr<Link> link;
    capture([&] { link = d->getConnection(true); });
    const std::uint64_t session = sessionId(*d);
    db.admin().exec("DROP USER '" + user + "'@'127.0.0.1'");
    db.admin().exec("KILL " + std::to_string(session));

    const Captured once = capture([&] { EXPECT_FALSE(d->ping(link, false)); });
    EXPECT_EQ(once.out, "[Quendrix.database.driver.mysql_link -> ping] 测试数据连连接是否成功\n");
    EXPECT_TRUE(sleeps.empty());
    const Captured five = capture([&] { EXPECT_FALSE(d->ping(link, true)); });
    EXPECT_EQ(five.out, "[Quendrix.database.driver.mysql_link -> ping] 测试数据连连接是否成功\n");
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1, 1, 1, 1, 1}));

    // A server that cannot be reached: one opening attempt, false.
    auto down = mysqlDriver(mysqlConfig(Value(), Map{{"port", 1}}));
    const Captured unreachable = capture([&] { EXPECT_FALSE(down->ping()); });
    EXPECT_EQ(unreachable.out,
              "[Quendrix.database.driver.mysql_link -> ping] 测试数据连连接是否成功\n"
              "[Quendrix.database.driver.mysql_link -> _createConnection] 创建数据库连接\n");
}

TEST(MysqlLink, ADroppedSessionIsReopenedOutsideATransactionOnly) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT) ENGINE=InnoDB");
    auto rows = [&] { return db.admin().scalar("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM " + t); };
    auto d = openDriver(mysqlConfig(db.name()));
    std::vector<std::int64_t> sleeps;
    asMysql(*d).setSleep([&](std::int64_t s) { sleeps.push_back(s); });

    // Outside a transaction the next statement finds a new session.
    const std::uint64_t first = sessionId(*d);
    db.admin().exec("KILL " + std::to_string(first));
    capture([&] { EXPECT_EQ(d->execute("INSERT INTO t VALUES (1)"), Value(1)); });
    EXPECT_NE(sessionId(*d), first);
    EXPECT_EQ(rows(), "1");

    // Inside one, the session's loss fails the statement instead of carrying on in a new
    // session, and the closing commit cannot commit half of the work.
    capture([&] {
        d->startTrans();
        d->execute("INSERT INTO t VALUES (2)");
    });
    db.admin().exec("KILL " + std::to_string(sessionId(*d)));
    capture([&] {
        try {
            d->execute("INSERT INTO t VALUES (3)");
            ADD_FAILURE() << "the write ran outside its transaction";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("lost while a transaction was open"), std::string::npos) << e.what();
        }
        EXPECT_THROW(d->commit(), DatabaseError);
        EXPECT_EQ(d->transTimes(), 1);
        d->rollback();  // the server has rolled it back already
    });
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(d->transTimes(), 0);
    EXPECT_EQ(rows(), "1");
    capture([&] { EXPECT_EQ(d->execute("INSERT INTO t VALUES (4)"), Value(1)); });
    EXPECT_EQ(rows(), "1,4");

    // The same for an XA branch: nothing of it reaches the table.
    const std::string branch = "lost-" + std::to_string(sessionId(*d));
    capture([&] {
        xa(*d).startTransXa(branch);
        d->execute("INSERT INTO t VALUES (5)");
    });
    db.admin().exec("KILL " + std::to_string(sessionId(*d)));
    capture([&] { EXPECT_THROW(d->execute("INSERT INTO t VALUES (6)"), TransactionLostError); });
    EXPECT_EQ(rows(), "1,4");
    for (const auto& row : db.admin().rows("XA RECOVER")) EXPECT_NE(row[3], branch);
    // Its rollback acknowledges the loss, finds the branch gone with its session in a new
    // one, and forgets the id: the next statement works.
    capture([&] { EXPECT_NO_THROW(xa(*d).rollbackXa(branch)); });
    EXPECT_TRUE(d->transactionXId().isNone());
    capture([&] { EXPECT_EQ(d->execute("INSERT INTO t VALUES (7)"), Value(1)); });
    EXPECT_EQ(rows(), "1,4,7");
}

// The session a reconnect opens is a new one: what the old one held outside a transaction
// (SET variables, user variables) is gone without an error, and what the configuration
// gives every session (init_command, sql_mode, charset) is applied again.
TEST(MysqlLink, AReconnectedSessionTakesTheConfiguredSettingsAgain) {
    TestDatabase db;
    auto d = openDriver(mysqlConfig(db.name(), Map{{"init_command", "SET @qx_init = 'ran'"},
                                                   {"sql_mode", "ANSI_QUOTES"},
                                                   {"charset", "latin1"}}));
    const Value probe = "SELECT @@character_set_client AS cs, @qx_init AS init, @@SESSION.sql_mode AS mode, "
                        "@@SESSION.time_zone AS tz, @mine AS mine";
    const auto settings = [&] {
        Value row;
        capture([&] { row = d->fetchone(probe); });
        return row.repr();
    };
    capture([&] {
        d->statement("SET time_zone = '+08:00'");
        d->statement("SET @mine = 1, @qx_init = 'changed'");
    });
    EXPECT_EQ(settings(), "{'cs': 'latin1', 'init': 'changed', 'mode': 'ANSI_QUOTES', 'tz': '+08:00', 'mine': 1}");
    const std::uint64_t first = sessionId(*d);
    db.admin().exec("KILL " + std::to_string(first));
    EXPECT_EQ(settings(), "{'cs': 'latin1', 'init': 'ran', 'mode': 'ANSI_QUOTES', 'tz': 'SYSTEM', 'mine': None}");
    EXPECT_NE(sessionId(*d), first);
    EXPECT_EQ(lastError(*d), "");
}

TEST(MysqlLink, AWriteWhoseSessionIsKilledIsRecordedNotRolledBackOnADeadLink) {
    TestDatabase db;
    db.admin().exec("CREATE TABLE `" + db.name() + "`.t (id INT)");
    auto d = openDriver(mysqlConfig(db.name()));
    const std::uint64_t session = sessionId(*d);
    // The session is killed while its write runs: its answer never comes, so for all this
    // side can tell the write may have been carried out (the outcome is unknown); a rollback
    // on the dead connection would only fail in the failure's place.
    std::thread killer([&] {
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            AdminSession admin;
            if (admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                             std::to_string(session) + " AND INFO LIKE 'INSERT%'") == "1") {
                admin.exec("KILL " + std::to_string(session));
                return;
            }
        }
    });
    Value result = 0;
    const Captured out = capture([&] { result = d->execute("INSERT INTO t SELECT SLEEP(20)"); });
    killer.join();
    EXPECT_TRUE(result.isNone());
    EXPECT_TRUE(lastError(*d).starts_with("TransactionInDoubtError(")) << lastError(*d);
    EXPECT_NE(lastError(*d).find("unknown"), std::string::npos) << lastError(*d);
    EXPECT_NE(out.err.find("TransactionInDoubtError: "), std::string::npos) << out.err;
    // The next statement opens a new session.
    capture([&] { EXPECT_EQ(d->execute("INSERT INTO t VALUES (1)"), Value(1)); });
    EXPECT_NE(sessionId(*d), session);
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(id) FROM `" + db.name() + "`.t"), "1");
}

TEST(MysqlLink, ReadsFollowTheFirstWriteWithReadMaster) {
    TestDatabase db;
    db.admin().exec("CREATE TABLE `" + db.name() + "`.t (id INT)");
    const MariaDbServer& s = mariadb();
    const std::string port = std::to_string(s.port);
    for (bool readMaster : {true, false}) {
        SCOPED_TRACE(readMaster);
        auto d = mysqlDriver(Map{{"deploy", 1},
                                 {"rw_separate", true},
                                 {"host", s.host + "," + s.host},
                                 {"port", port + "," + port},
                                 {"username", s.user},
                                 {"password", s.password},
                                 {"database", db.name()},
                                 {"read_master", readMaster}});
        // The session that runs a plain read, as the server's general log names it (asking
        // for CONNECTION_ID() or the process list runs on the write link).
        auto id = [&](bool master) {
            Value row;
            capture([&] {
                row = d->fetchone("SELECT thread_id AS id FROM mysql.general_log WHERE argument LIKE '%session probe " +
                                      db.name() + "%' ORDER BY event_time DESC LIMIT 1",
                                  Value(), master);
            });
            return row.asMap().get("id");
        };
        const Value reader = id(false), writer = id(true);
        EXPECT_NE(reader, writer);
        capture([&] { EXPECT_EQ(d->execute("INSERT INTO t VALUES (1)"), Value(1)); });
        EXPECT_EQ(id(false), readMaster ? writer : reader);
    }
}

}  // namespace
