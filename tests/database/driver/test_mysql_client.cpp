// The MySQL client layer against the MariaDB test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/mariadb.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

using namespace Quendrix;
using namespace Quendrix::detail::mysql;
using Quendrix::test::AdminSession;
using Quendrix::test::HoldingProxy;
using Quendrix::test::mariadb;
using Quendrix::test::serverHex;
using Quendrix::test::TestDatabase;
using Quendrix::test::Watchdog;

namespace {

Map serverOptions(const std::string& database = {}) {
    const auto& s = mariadb();
    Map m{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"password", s.password}, {"charset", "utf8mb4"}};
    if (!database.empty()) m.set("database", database);
    return m;
}

std::shared_ptr<Connection> connect(const std::string& database = {}, Map extra = {}) {
    Map options = serverOptions(database);
    for (const auto& [k, v] : extra) options.set(k, v);
    return Connection::open(options);
}

Value one(Connection& c, const std::string& sql, const Value& args = Value()) {
    Cursor cur = c.cursor();
    cur.execute(sql, args);
    Value row = cur.fetchone();
    return row.isNone() ? row : row.asMap().begin()->second;
}

TEST(MysqlClient, OpensFromOptionsAndRefusesUnknownOnes) {
    TestDatabase db;
    // The legacy spellings passwd and db reach the server as well.
    const auto& s = mariadb();
    auto c = Connection::open(Map{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"passwd", s.password},
                                  {"db", db.name()}, {"cursorclass", dictCursorClass()}});
    EXPECT_EQ(one(*c, "SELECT DATABASE()"), Value(db.name()));
    EXPECT_EQ(one(*c, "SELECT CURRENT_USER()"), Value(s.user + "@127.0.0.1"));
    EXPECT_EQ(c->repr().find(s.password), std::string::npos);

    // The socket reaches the server too.
    auto viaSocket = Connection::open(Map{{"unix_socket", s.socket}, {"user", s.user}, {"password", s.password}});
    EXPECT_EQ(one(*viaSocket, "SELECT 1"), Value(1));

    EXPECT_THROW(connect({}, Map{{"prefix", "x_"}}), TypeError);
    EXPECT_THROW(connect({}, Map{{"port", "3306"}}), TypeError);
    EXPECT_THROW(connect({}, Map{{"port", 70000}}), ValueError);
    EXPECT_THROW(connect({}, Map{{"cursorclass", "tuple"}}), TypeError);
    EXPECT_THROW(connect({}, Map{{"named_pipe", true}}), ValueError);

    try {
        connect({}, Map{{"password", "not-the-password"}});
        FAIL() << "a wrong password was accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), 1045);
        EXPECT_EQ(e.sqlstate(), "28000");
        EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
    }
}

TEST(MysqlClient, AutocommitIsOnUnlessConfigured) {
    TestDatabase db;
    db.admin().exec("CREATE TABLE `" + db.name() + "`.t (x INT) ENGINE=InnoDB");
    {
        auto c = connect(db.name());
        EXPECT_EQ(one(*c, "SELECT @@autocommit"), Value(1));
        // A write nobody commits explicitly is kept when the connection closes.
        c->cursor().execute(" /* not an INSERT by its first word */ INSERT INTO t VALUES (1)");
        c->close();
    }
    {
        auto c = connect(db.name(), Map{{"autocommit", false}});
        EXPECT_EQ(one(*c, "SELECT @@autocommit"), Value(0));
        c->cursor().execute("INSERT INTO t VALUES (2)");
    }
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(x) FROM `" + db.name() + "`.t"), "1");
}

TEST(MysqlClient, ValuesRoundTripAsLiterals) {
    const std::string kTricky = std::string("it's a \"quote\", a back\\slash, a NUL ") + '\0' + " and 中文";
    TestDatabase db;
    auto c = connect(db.name());
    c->cursor().execute(
        "CREATE TABLE t (id INT PRIMARY KEY, i BIGINT, d DECIMAL(12,4), f DOUBLE, t TEXT, b BLOB, dt DATE, "
        "ts DATETIME(6), n INT NULL)");
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i) every[i] = static_cast<char>(i);
    const Value none;
    struct Case {
        const char* column;
        Value value;
    };
    const Case cases[] = {
        {"i", std::int64_t(INT64_MAX)},
        {"i", std::int64_t(INT64_MIN)},
        {"i", true},
        {"d", Decimal("12.5000")},
        {"d", Decimal("-0.0001")},
        {"d", Decimal("1E+3")},
        {"f", 0.1},
        {"f", 1e300},
        {"f", -2.5e-300},
        {"f", 1.0},
        {"t", kTricky},
        {"t", "'; DROP TABLE t; --"},
        {"b", Bytes(every)},
        {"b", Bytes("")},
        {"dt", CalendarDate(2024, 2, 29)},
        {"ts", DateTime(2024, 1, 31, 8, 5, 9, 123456)},
        {"ts", DateTime(1999, 12, 31, 23, 59, 59)},
        {"n", none},
    };
    int id = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.column) + " = " + k.value.repr());
        ++id;
        Cursor cur = c->cursor();
        cur.execute(std::string("INSERT INTO t (id, ") + k.column + ") VALUES (%s, %s)", List{id, k.value});
        EXPECT_EQ(cur.rowcount(), 1);
        Value back = one(*c, std::string("SELECT ") + k.column + " FROM t WHERE id = %s", List{id});
        Value expected = k.value;
        if (k.value.isBool()) expected = Value(1);
        EXPECT_EQ(back, expected);
        EXPECT_EQ(back.kind(), expected.kind());
    }
    // A decimal keeps its scale on the way back.
    EXPECT_EQ(one(*c, "SELECT d FROM t WHERE id = 4").str(), "12.5000");
    // The text with a NUL came back whole.
    EXPECT_EQ(one(*c, "SELECT LENGTH(t) FROM t WHERE id = 11"), Value(kTricky.size()));
}

TEST(MysqlClient, ColumnTypesMapToValueKinds) {
    TestDatabase db;
    auto c = connect(db.name());
    Cursor cur = c->cursor();
    cur.execute(
        "CREATE TABLE k (ti TINYINT, si SMALLINT, mi MEDIUMINT, ii INT, bi BIGINT, bu BIGINT UNSIGNED, "
        "de DECIMAL(5,2), fl FLOAT, do DOUBLE, bt BIT(8), da DATE, dt DATETIME, tsp TIMESTAMP NULL, tm TIME, "
        "yr YEAR, ch CHAR(3), vc VARCHAR(10), tx TEXT, bn BINARY(2), vb VARBINARY(4), bl BLOB, "
        "en ENUM('a','b'), st SET('x','y'), js JSON, nu INT NULL, zd DATE)");
    cur.execute("SET SESSION sql_mode = ''");
    cur.execute(
        "INSERT INTO k VALUES (-1, 2, 3, 4, -5, 18446744073709551615, 1.50, 0.5, 2.25, b'101', '2024-01-31', "
        "'2024-01-31 08:00:00', '2024-02-01 09:30:00', '12:34:56', 2024, 'abc', 'vé', 'text', 'ab', 'cd', "
        "'blob', 'b', 'x,y', '{\"k\": 1}', NULL, '0000-00-00')");
    cur.execute("SELECT * FROM k");
    Value row = cur.fetchone();
    ASSERT_TRUE(row.isMap());
    const Map& r = row.asMap();
    const std::pair<const char*, Value> expected[] = {
        {"ti", -1},
        {"si", 2},
        {"mi", 3},
        {"ii", 4},
        {"bi", -5},
        {"bu", Decimal("18446744073709551615")},
        {"de", Decimal("1.50")},
        {"fl", 0.5},
        {"do", 2.25},
        {"bt", Bytes("\x05")},
        {"da", CalendarDate(2024, 1, 31)},
        {"dt", DateTime(2024, 1, 31, 8)},
        {"tsp", DateTime(2024, 2, 1, 9, 30)},
        {"tm", "12:34:56"},
        {"yr", 2024},
        {"ch", "abc"},
        {"vc", "vé"},
        {"tx", "text"},
        {"bn", Bytes("ab")},
        {"vb", Bytes("cd")},
        {"bl", Bytes("blob")},
        {"en", "b"},
        {"st", "x,y"},
        {"js", "{\"k\": 1}"},
        {"nu", Value()},
        {"zd", "0000-00-00"},
    };
    ASSERT_EQ(r.size(), std::size(expected));
    auto it = r.begin();
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(it->first, Value(name));  // in column order
        EXPECT_EQ(it->second, value);
        EXPECT_EQ(it->second.kind(), value.kind());
        ++it;
    }
}

TEST(MysqlClient, InterpolatesInOneLeftToRightPass) {
    auto c = connect();
    struct Case {
        const char* sql;
        Value args;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT %s, %s", List{1, "a"}, "SELECT 1, 'a'"},
        {"SELECT %s", Tuple{Value()}, "SELECT NULL"},
        {"SELECT %(a)s + %(b)s + %(a)s", Map{{"a", 1}, {"b", 2}}, "SELECT 1 + 2 + 1"},
        {"SELECT %(1)s", Map{{1, "x"}}, "SELECT 'x'"},
        {"SELECT '100%%', %s", List{"%s"}, "SELECT '100%', '%s'"},
        {"SELECT %s, %s", List{"%s", 2}, "SELECT '%s', 2"},
        {"SELECT %s", 7, "SELECT 7"},
        {"SELECT %s IN %s", List{1, List{1, "b", Tuple{2, 3}}}, "SELECT 1 IN (1,'b',(2,3))"},
        {"SELECT %s", List{"a'b\\c\n"}, "SELECT 'a\\'b\\\\c\\n'"},
        {"SELECT %s", List{Bytes(std::string("\x00\xff'", 3))}, "SELECT _binary X'00FF27'"},
        {"SELECT %s, %s", List{Decimal("-0.050"), Decimal("12E+2")}, "SELECT -0.050, 1200"},
        {"SELECT %s, %s, %s", List{0.1, 2.0, -1e-300}, "SELECT 0.1, 2e0, -1e-300"},
        {"SELECT %s, %s", List{CalendarDate(2024, 1, 2), DateTime(2024, 1, 2, 3, 4, 5, 6)},
         "SELECT '2024-01-02', '2024-01-02 03:04:05.000006'"},
        {"SELECT %s, %s", List{true, false}, "SELECT 1, 0"},
        {"SELECT 1", List{}, "SELECT 1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(c->interpolate(k.sql, k.args), k.expected);
    }

    auto selfHolding = std::make_shared<List>();
    selfHolding->push_back(Value(selfHolding));
    struct Bad {
        const char* sql;
        Value args;
    };
    const Bad typeErrors[] = {
        {"SELECT %s, %s", List{1}},
        {"SELECT %s", List{1, 2}},
        {"SELECT 1", List{1}},
        {"SELECT %s", Map{{"a", 1}}},
        {"SELECT %(a)s", List{1}},
        {"SELECT %s", List{Map{{"a", 1}}}},
    };
    for (const Bad& k : typeErrors) EXPECT_THROW(c->interpolate(k.sql, k.args), TypeError) << k.sql;
    EXPECT_THROW(c->interpolate("SELECT %(b)s", Map{{"a", 1}}), KeyError);
    const Bad valueErrors[] = {
        {"SELECT %d", List{1}},
        {"SELECT 5 %", List{}},
        {"SELECT %(a", Map{{"a", 1}}},
        {"SELECT %(a)d", Map{{"a", 1}}},
        {"SELECT %s", List{std::numeric_limits<double>::infinity()}},
        {"SELECT %s", List{DateTime(2024, 1, 1, 0, 0, 0, 0, 3600)}},
        {"SELECT %s", List{Value(selfHolding)}},
    };
    for (const Bad& k : valueErrors) EXPECT_THROW(c->interpolate(k.sql, k.args), ValueError) << k.sql;
    selfHolding->clear();
}

TEST(MysqlClient, StatementsStopAtTheLengthLimit) {
    const Escaper verbatim = [](std::string& out, std::string_view text) { out.append(text); };
    EXPECT_EQ(interpolate("SELECT %s", List{"abc"}, verbatim, 12), "SELECT 'abc'");
    EXPECT_THROW(interpolate("SELECT %s", List{"abc"}, verbatim, 11), ValueError);
    // Lists that share their items stand for text far longer than their memory (here
    // 2^40 items): the writing stops as soon as the text passes the limit.
    Value shared = List{"x"};
    for (int i = 0; i < 40; ++i) shared = List{shared, shared};
    try {
        interpolate("SELECT %s", List{shared}, verbatim, 4096);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "the statement with its values filled in would be longer than 4096 bytes");
    }
    std::string out;
    EXPECT_THROW(appendLiteral(out, shared, verbatim, 4096), ValueError);
    EXPECT_LE(out.size(), 4096u + 8);
}

TEST(MysqlClient, EscapesForTheSessionsQuotingRules) {
    // With NO_BACKSLASH_ESCAPES a backslash is an ordinary character, and the escaping follows.
    auto c = connect({}, Map{{"sql_mode", "NO_BACKSLASH_ESCAPES"}});
    const Value tricky = "a\\' OR 1=1 -- \\";
    EXPECT_EQ(one(*c, "SELECT %s", List{tricky}), tricky);
    auto plain = connect();
    EXPECT_EQ(one(*plain, "SELECT %s", List{tricky}), tricky);
}

// How a session reads statements is asked of the session itself, once, and kept; a session
// opened again (the server ended the first) is asked again. A statement is sent in the
// session's character set, its values escaped the session's way.
TEST(MysqlClient, TellsHowItsSessionReadsStatements) {
    TestDatabase db;
    auto c = connect({}, Map{{"charset", "latin1"}, {"sql_mode", "NO_BACKSLASH_ESCAPES"}});
    EXPECT_EQ(c->charsetName(), "latin1");
    EXPECT_EQ(connect()->charsetName(), "utf8mb4");
    ASSERT_TRUE(c->tracksSession());
    EXPECT_EQ(c->sessionModes().sqlMode, "NO_BACKSLASH_ESCAPES");
    EXPECT_EQ(c->sessionModes().charset, "latin1");
    // The server reports a change with the statement's answer, however it was made.
    c->cursor().execute("SET SESSION sql_mode = 'ANSI_QUOTES'");
    EXPECT_EQ(c->sessionModes().sqlMode, "ANSI_QUOTES");
    c->cursor().execute("EXECUTE IMMEDIATE 'SET SESSION sql_mode = ''NO_BACKSLASH_ESCAPES,ANSI_QUOTES'''");
    EXPECT_EQ(c->sessionModes().sqlMode, "ANSI_QUOTES,NO_BACKSLASH_ESCAPES");

    // A new session is the configured one again.
    const std::uint64_t first = c->threadId();
    db.admin().exec("KILL " + std::to_string(first));
    c->ping(true);
    EXPECT_EQ(c->sessionModes().sqlMode, "NO_BACKSLASH_ESCAPES");
    // Known from the answers to the session's own setup: never asked between two statements.
    for (const std::uint64_t session : {first, c->threadId()}) {
        const auto log = db.admin().generalLog(session);
        EXPECT_EQ(std::count(log.begin(), log.end(), sessionSetup(true, true)), 1) << "session " << session;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) { return line.find("@@SESSION.sql_mode") != std::string::npos; }),
                  0)
            << "session " << session;
    }

    EXPECT_EQ(c->sent("SELECT %s FOR\u00A0UPDATE", List{"caf\u00E9 'x'"}), "SELECT 'caf\xE9 ''x''' FOR\xA0UPDATE");
    EXPECT_EQ(c->sent("SELECT 'caf\u00E9'", Value()), "SELECT 'caf\xE9'");
}

// The server's run is read from the session's clock and the server's uptime, which the
// session's own clock moves alike (an Uptime near 2^64 for a clock set before the start):
// every setting of the clock gives the one start. Readings that cannot be trusted give none.
TEST(MysqlClient, TheServersRunIsReadAlikeWhateverTheSessionsClock) {
    AdminSession session;
    const auto started = [&] {
        const auto rows = session.rows(std::string(kIdentityQuery));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::nullopt : runStarted(rows[0][3].value_or(""), rows[0][4].value_or(""));
    };
    const std::optional<std::int64_t> start = started();
    ASSERT_TRUE(start.has_value());
    for (const char* clock : {"1", "1000000000", "1000000000.75", "2147483647", "DEFAULT"}) {
        SCOPED_TRACE(clock);
        session.exec(std::string("SET timestamp = ") + clock);
        session.exec("SET time_zone = '+09:00'");
        EXPECT_EQ(started(), start);
    }

    const std::pair<const char*, const char*> untrusted[] = {
        {"", "5"},
        {"1700000000", "abc"},
        {"-1700000000", "5"},
        {"+1700000000", "5"},
        {"1700000000.5", "5"},
        {"1700000000", "18446744073709551616"},  // past 64 bits
        {"5", "10"},                             // before 1970
        {"1700000000", "1700000000"},
        {"9999999999", "5"},  // after the server's clock ends
    };
    for (const auto& [clock, uptime] : untrusted) EXPECT_EQ(runStarted(clock, uptime), std::nullopt) << clock << " " << uptime;
    EXPECT_EQ(runStarted("1000000000", "18446744072912170115"), 1797381501);
}

TEST(MysqlClient, TextTravelsInTheSessionsCharacterSet) {
    TestDatabase db;
    const std::string t = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + t + " (id INT, u VARCHAR(40) CHARACTER SET utf8mb4, " +
                    "g VARCHAR(40) CHARACTER SET gbk, b VARCHAR(40) CHARACTER SET big5)");
    // Each text goes in as a value and comes back; stored, it reads through the server's own
    // tables as the same characters. 乗 (gbk) and 功 (big5) end in a backslash byte: escaped
    // by the session's own set, the quote after them stays in the value. The big5 symbols,
    // kana and Cyrillic are characters ICU's table has otherwise.
    struct Case {
        const char* charset;
        const char* column;
        std::string text;
    };
    const Case cases[] = {
        {"gbk", "g", "乗' OR 1=1 -- \\"},
        {"gbk", "u", "中文乗'"},
        {"big5", "b", "功' OR 1=1 -- \\"},
        {"big5", "u", "許功•¥¢ぁァДё①"},
        {"ascii", "u", "plain"},
        {"UTF8", "u", "😀 utf8 is utf8mb4"},
        {"utf8mb3", "u", "😀 and so is utf8mb3"},
    };
    int id = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.charset) + " " + k.column);
        auto c = connect(db.name(), Map{{"charset", k.charset}});
        Cursor cur = c->cursor();
        cur.execute(std::string("INSERT INTO t (id, ") + k.column + ") VALUES (%s, %s)", List{++id, k.text});
        EXPECT_EQ(cur.lastExecuted(), Value(std::string("INSERT INTO t (id, ") + k.column + ") VALUES (" +
                                            std::to_string(id) + ", " + c->literal(k.text) + ")"));
        EXPECT_EQ(one(*c, std::string("SELECT ") + k.column + " FROM t WHERE id = %s", List{id}), Value(k.text));
        EXPECT_EQ(db.admin().scalar(std::string("SELECT HEX(CONVERT(") + k.column + " USING utf8mb4)) FROM " + t +
                                    " WHERE id = " + std::to_string(id)),
                  serverHex(k.text));
    }
    auto utf8 = connect({}, Map{{"charset", "utf8"}});
    EXPECT_EQ(one(*utf8, "SELECT @@character_set_client"), Value("utf8mb4"));

    // In latin1 (Windows-1252, as the server has it) the initial command, the names of
    // columns and the server's messages are converted too, and the last statement reads as
    // text.
    auto latin1 = connect(db.name(), Map{{"charset", "latin1"}, {"init_command", "SET @greeting = 'hé'"}});
    Cursor cur = latin1->cursor();
    cur.execute("SELECT %s AS `é`, CONVERT(_utf8mb4 X'E282AC' USING latin1) AS euro, @greeting AS hi", List{"‰ é"});
    EXPECT_EQ(cur.fetchall().repr(), "[{'é': '‰ é', 'euro': '€', 'hi': 'hé'}]");
    EXPECT_EQ(cur.lastExecuted(),
              Value("SELECT '‰ é' AS `é`, CONVERT(_utf8mb4 X'E282AC' USING latin1) AS euro, @greeting AS hi"));
    try {
        cur.execute("SELECT * FROM `tàble`");
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(".tàble' doesn't exist"), std::string::npos) << e.what();
    }

    // A character the session's set has no form for fails before anything is sent.
    auto ascii = connect(db.name(), Map{{"charset", "ascii"}});
    cur = ascii->cursor();
    try {
        cur.execute("SELECT %s", List{"café"});
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the character U+00E9 'é' has no form in the connection's character set 'ascii'");
    }
    EXPECT_TRUE(cur.lastExecuted().isNone());
    EXPECT_THROW(cur.execute("SELECT 'café'"), EncodingError);
    // So does a character whose bytes in the set (by ICU's table) the server stores but
    // reads as "?": the euro sign, ICU's private-use characters, big5's box drawings and
    // U+0080. Such bytes stored before (by an earlier writer) still read back as the
    // character ICU's table gives them.
    const struct {
        const char* charset;
        const char* column;
        const char* text;
        const char* code;
        const char* bytes;
    } unreadable[] = {
        {"gbk", "g", "€", "U+20AC", "80"},    {"gbk", "g", "\uE000", "U+E000", "AAA1"},
        {"big5", "b", "€", "U+20AC", "A3E1"}, {"big5", "b", "║", "U+2551", "F9F8"},
        {"big5", "b", "\u0080", "U+0080", "80"},
    };
    for (const auto& k : unreadable) {
        SCOPED_TRACE(std::string(k.charset) + " " + k.bytes);
        auto c = connect(db.name(), Map{{"charset", k.charset}});
        cur = c->cursor();
        try {
            cur.execute(std::string("INSERT INTO t (id, ") + k.column + ") VALUES (0, %s)", List{k.text});
            FAIL() << "no error";
        } catch (const EncodingError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("the character ") + k.code + " ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(cur.lastExecuted().isNone());
        if (std::string_view(k.bytes) == "80") continue;  // the server refuses it in strict mode
        db.admin().exec(std::string("INSERT INTO ") + t + " (id, " + k.column + ") VALUES (-1, X'" + k.bytes + "')");
        cur.execute(std::string("SELECT ") + k.column + " AS v FROM t WHERE id = -1");
        EXPECT_EQ(cur.fetchone().asMap().at(Value("v")), Value(k.text));
        db.admin().exec("DELETE FROM " + t + " WHERE id <= 0");
    }

    // big5's A3C0 to A3FE (but A3E1) are no character to the server, which stores them
    // without a word and reads them as "?", nor to Quendrix: reading them fails, naming the
    // column.
    db.admin().exec("INSERT INTO " + t + " (id, b) VALUES (-1, X'A3C0'), (-2, X'A3FE')");
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(HEX(CONVERT(b USING utf8mb4))) FROM " + t + " WHERE id < 0"),
              "3F,3F");
    auto big5 = connect(db.name(), Map{{"charset", "big5"}});
    cur = big5->cursor();
    try {
        cur.execute("SELECT b AS v FROM t WHERE id = -1");
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        EXPECT_STREQ(e.what(), "column 'v' holds text that is not valid big5");
    }
    db.admin().exec("DELETE FROM " + t + " WHERE id < 0");

    // A set whose text cannot be converted is refused before connecting (this port has no
    // server), and one the server does not know (MariaDB has no gb18030) when it opens.
    EXPECT_THROW(connect({}, Map{{"charset", "koi8r"}, {"port", 1}}), ValueError);
    EXPECT_THROW(connect({}, Map{{"charset", "binary"}, {"port", 1}}), ValueError);
    try {
        connect({}, Map{{"charset", "gb18030"}});
        FAIL() << "a server without gb18030 took it";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), 1115) << e.what();  // unknown character set
    }
}

TEST(MysqlClient, CursorReadsRowsCountsAndTheLastStatement) {
    TestDatabase db;
    auto c = connect(db.name());
    Cursor cur = c->cursor();
    EXPECT_EQ(cur.rowcount(), -1);
    EXPECT_TRUE(cur.lastExecuted().isNone());
    cur.execute("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20))");
    cur.execute("INSERT INTO t (name) VALUES (%s), (%s)", List{"a", "b"});
    EXPECT_EQ(cur.rowcount(), 2);
    EXPECT_EQ(cur.lastrowid(), 1);
    EXPECT_EQ(cur.lastExecuted(), Value("INSERT INTO t (name) VALUES ('a'), ('b')"));

    cur.execute("SELECT id, name FROM t ORDER BY id");
    EXPECT_EQ(cur.rowcount(), 2);
    EXPECT_EQ(cur.fetchone(), Value(Map{{"id", 1}, {"name", "a"}}));
    EXPECT_EQ(cur.fetchall(), Value(List{Map{{"id", 2}, {"name", "b"}}}));
    EXPECT_EQ(cur.fetchall(), Value(List{}));
    EXPECT_TRUE(cur.fetchone().isNone());

    // A named argument: the count, the text sent and the rows of that statement.
    cur.execute("SELECT name FROM t WHERE id = %(id)s", Map{{"id", 2}});
    EXPECT_EQ(cur.rowcount(), 1);
    EXPECT_EQ(cur.lastExecuted(), Value("SELECT name FROM t WHERE id = 2"));
    EXPECT_EQ(cur.fetchall(), Value(List{Map{{"name", "b"}}}));

    // Two columns of one name: the name holds the later value, a NULL too (a row the outer
    // join found no match for does not look matched).
    cur.execute("SELECT a.id, a.name, b.id FROM t a JOIN t b ON b.id = a.id + 1");
    EXPECT_EQ(cur.fetchone().repr(), "{'id': 2, 'name': 'a'}");
    cur.execute("SELECT a.id, b.id FROM t a LEFT JOIN t b ON b.id = a.id + 1 ORDER BY a.id");
    EXPECT_EQ(cur.fetchall().repr(), "[{'id': 2}, {'id': None}]");
    cur.execute("SELECT 1 AS x, NULL AS x, 2 AS y");
    EXPECT_EQ(cur.fetchall().repr(), "[{'x': None, 'y': 2}]");

    // The server refuses: the statement was sent, so its text is recorded.
    try {
        cur.execute("SELECT * FROM missing WHERE x = %s", List{1});
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), 1146);
        EXPECT_EQ(e.sqlstate(), "42S02");
        EXPECT_EQ(e.statement(), "SELECT * FROM missing WHERE x = %s");
    }
    EXPECT_EQ(cur.lastExecuted(), Value("SELECT * FROM missing WHERE x = 1"));
    // The interpolation fails: nothing was sent, and no text is recorded.
    EXPECT_THROW(cur.execute("SELECT %s", List{}), TypeError);
    EXPECT_TRUE(cur.lastExecuted().isNone());
}

TEST(MysqlClient, DrainsPendingResultsAndChecksText) {
    TestDatabase db;
    auto c = connect(db.name());
    Cursor cur = c->cursor();
    cur.execute("CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
    cur.execute("CALL two()");
    EXPECT_EQ(cur.fetchall(), Value(List{Map{{"a", 1}}}));
    cur.execute("SELECT 3 AS c");  // nothing left pending from the call
    EXPECT_EQ(cur.fetchall(), Value(List{Map{{"c", 3}}}));

    cur.execute("CREATE PROCEDURE failing() BEGIN SELECT 1 AS a; SELECT * FROM missing; END");
    EXPECT_THROW(cur.execute("CALL failing()"), DatabaseError);
    cur.execute("SELECT 4 AS d");
    EXPECT_EQ(cur.fetchall(), Value(List{Map{{"d", 4}}}));

    // The session's character sets stay its own: a change the server reports is set back,
    // and the statement says so.
    cur.execute("CREATE TABLE l (name VARCHAR(10) CHARACTER SET latin1)");
    cur.execute("INSERT INTO l VALUES (_latin1 X'E9'), ('ok')");
    EXPECT_THROW(cur.execute("SET character_set_results = NULL"), DatabaseError);
    EXPECT_EQ(one(*c, "SELECT name FROM l LIMIT 1"), Value("é"));
    // Text the server sends in another set (a function changed it as the statement ran)
    // fails the statement and names the column; the session goes on.
    cur.execute("CREATE FUNCTION results_null() RETURNS INT BEGIN SET character_set_results = NULL; RETURN 1; END");
    cur.execute("SELECT results_null()");
    try {
        cur.execute("SELECT name AS latin FROM l");
        FAIL() << "latin1 text was read as UTF-8";
    } catch (const EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("'latin' comes in the character set 'latin1'"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(cur.rowcount(), -1);
    cur.execute("SELECT COUNT(*) AS n FROM l");
    EXPECT_EQ(cur.fetchone(), Value(Map{{"n", 2}}));
}

TEST(MysqlClient, BeginCommitRollback) {
    TestDatabase db;
    const std::string table = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + table + " (x INT) ENGINE=InnoDB");
    auto c = connect(db.name());
    EXPECT_FALSE(c->inTransaction());
    c->begin();
    EXPECT_TRUE(c->inTransaction());
    c->cursor().execute("INSERT INTO t VALUES (1)");
    c->rollback();
    EXPECT_FALSE(c->inTransaction());
    c->begin();
    c->cursor().execute("INSERT INTO t VALUES (2)");
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM " + table), "0");
    c->commit();
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(x) FROM " + table), "2");
}

TEST(MysqlClient, PingReconnectsOnlyOutsideATransaction) {
    TestDatabase db;
    const std::string table = "`" + db.name() + "`.t";
    db.admin().exec("CREATE TABLE " + table + " (x INT) ENGINE=InnoDB");
    auto c = connect(db.name());
    c->ping(false);
    c->ping(true);

    // Outside a transaction a dropped session is opened again.
    std::uint64_t first = c->threadId();
    db.admin().exec("KILL " + std::to_string(first));
    EXPECT_THROW(c->ping(false), DatabaseError);
    c->ping(true);
    EXPECT_NE(c->threadId(), first);
    EXPECT_EQ(one(*c, "SELECT DATABASE()"), Value(db.name()));
    EXPECT_EQ(one(*c, "SELECT @@autocommit"), Value(1));

    // Inside one the client refuses: the server has dropped the transaction.
    c->begin();
    c->cursor().execute("INSERT INTO t VALUES (1)");
    db.admin().exec("KILL " + std::to_string(c->threadId()));
    EXPECT_THROW(c->ping(true), TransactionLostError);
    EXPECT_THROW(c->cursor().execute("INSERT INTO t VALUES (2)"), TransactionLostError);
    EXPECT_THROW(c->commit(), TransactionLostError);
    EXPECT_THROW(c->ping(true), TransactionLostError);
    c->rollback();  // acknowledges the loss
    c->ping(true);
    c->cursor().execute("INSERT INTO t VALUES (3)");
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(x) FROM " + table), "3");

    // The same for an XA branch.
    Cursor cur = c->cursor();
    cur.execute("XA START %s", List{"branch'1"});
    cur.execute("INSERT INTO t VALUES (4)");
    db.admin().exec("KILL " + std::to_string(c->threadId()));
    EXPECT_THROW(c->ping(true), TransactionLostError);
    c->rollback();
    c->ping(true);
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(x) FROM " + table), "3");
}

// A server that accepts the connection and never answers (not even its greeting): the
// attempt ends within connect_timeout, or the default 10 s when none is set; so does the
// reopening of a connection by ping.
TEST(MysqlClient, AConnectionAttemptEndsWithinItsBound) {
    HoldingProxy proxy(mariadb().host, mariadb().port);
    const Map viaProxy{{"host", "127.0.0.1"}, {"port", proxy.port()}};
    auto c = connect({}, Map{{"host", "127.0.0.1"}, {"port", proxy.port()}, {"connect_timeout", 1}});
    proxy.freeze();
    struct Case {
        const char* what;
        Map extra;
        std::string bound;
    };
    const Case cases[] = {
        {"connect_timeout", Map{{"connect_timeout", 1}}, "within 1 s (connect_timeout)"},
        {"no connect_timeout", Map{}, "within 10 s (the default connect_timeout)"},
    };
    for (const Case& k : cases) {
        Map options = viaProxy;
        for (const auto& [key, value] : k.extra) options.set(key, value);
        const Watchdog watchdog(std::chrono::seconds(120), std::string("a connection attempt with ") + k.what);
        try {
            connect({}, options);
            ADD_FAILURE() << k.what << ": a server that never answers was connected to";
        } catch (const ConnectionLostError& e) {
            EXPECT_NE(std::string(e.what()).find(k.bound), std::string::npos) << k.what << ": " << e.what();
        }
    }
    {
        const Watchdog watchdog(std::chrono::seconds(120), "ping reopening a connection");
        c->close();
        EXPECT_THROW(c->ping(true), ConnectionLostError);
    }
}

// What a failed command tells: whether it went out and its answer never came (the server
// may have carried it out), or it never went out; in the clear and over TLS (where Connector/C
// reports a read that broke off as a TLS error).
TEST(MysqlClient, AFailureTellsWhetherTheCommandWentOut) {
    TestDatabase db;
    HoldingProxy proxy(mariadb().host, mariadb().port);
    struct Case {
        const char* what;
        std::function<void(Connection&)> loseIt;  // makes the next statement fail
        bool wentOut;
    };
    const Case cases[] = {
        {"a closed connection", [](Connection& c) { c.close(); }, false},
        {"a session lost with its transaction",
         [&](Connection& c) {
             c.begin();
             db.admin().exec("KILL " + std::to_string(c.threadId()));
             proxy.sync();  // KILL closed the server's side; the relay passes that on
             EXPECT_THROW(c.ping(true), TransactionLostError);
         },
         false},
        {"an answer that never comes", [&](Connection&) { proxy.holdAnswers(); }, true},
    };
    for (const Map& tls : {Map{}, Map{{"ssl_ca", test::tlsFile("ca.pem")}}}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (tls.empty() ? "" : " over TLS"));
            Map options{{"host", "127.0.0.1"}, {"port", proxy.port()}, {"read_timeout", 1}};
            for (const auto& [key, value] : tls) options.set(key, value);
            auto c = connect(db.name(), options);
            k.loseIt(*c);
            try {
                c->cursor().execute("SELECT 1");
                ADD_FAILURE() << "the statement ran";
            } catch (const ConnectionLostError&) {
                EXPECT_EQ(answerLost(std::current_exception()), k.wentOut);
            }
            EXPECT_FALSE(c->isOpen()) << "a broken connection lets go of its session";
        }
    }
}

TEST(MysqlClient, ClosedConnectionsAndCursorsRefuseWork) {
    auto c = connect();
    Cursor cur = c->cursor();
    c->close();
    c->close();
    EXPECT_FALSE(c->isOpen());
    EXPECT_THROW(cur.execute("SELECT 1"), DatabaseError);
    EXPECT_THROW(c->ping(false), DatabaseError);
    c->ping(true);  // opens it again
    Cursor again = c->cursor();
    again.execute("SELECT 1");
    again.close();
    EXPECT_THROW(again.execute("SELECT 1"), DatabaseError);
}

}  // namespace

namespace {

TEST(MysqlClient, ReportsAMissingClientLibrary) {
    EXPECT_FALSE(loadClientLibrary().has_value());  // installed here
    test::TempDir dir;
    const std::string absentPath = (dir.path() / "libmariadb.so.3").string();
    for (const std::string& absent : {std::string("libquendrix-no-such-client.so.3"), absentPath}) {
        const auto missing = probeClientLibrary(absent.c_str());
        ASSERT_TRUE(missing.has_value());
        EXPECT_EQ(missing->rfind(absent + ": cannot open shared object file", 0), 0u) << *missing;
    }
    // A file that is there but no library, or a library that is no MySQL client, fails the
    // load instead.
    std::ofstream(absentPath) << "not a library";
    EXPECT_THROW(probeClientLibrary(absentPath.c_str()), ImportError);
    try {
        probeClientLibrary("libm.so.6");
        FAIL() << "libm was taken for the client";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the MySQL client library libm.so.6 has no mysql_server_init", 0), 0u)
            << e.what();
    }
}

}  // namespace
