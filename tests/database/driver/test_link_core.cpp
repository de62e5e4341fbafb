#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/printable_config.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/driver_checks.h"
#include "tests/database/driver/memory_engine.h"
#include "tests/support/capture.h"

using namespace Quendrix;
using Quendrix::test::capture;
using Quendrix::test::countOf;
using Quendrix::test::Memory_Link;
using Quendrix::test::MemoryLink;

namespace {

// Every test starts without "database.debug" and without the environment value "debug".
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        Config::clear();
        Env::remove("debug");
        unsetenv("debug");
    }
    void TearDown() override {
        Config::clear();
        Env::remove("debug");
    }
    // A driver made quietly.
    static std::shared_ptr<Memory_Link> make(const Value& config = Value()) {
        std::shared_ptr<Memory_Link> d;
        capture([&] { d = Memory_Link::create(config); });
        return d;
    }
    static MemoryLink& memory(const std::shared_ptr<Link>& link) { return static_cast<MemoryLink&>(*link); }
};

// Everything sent on the driver's links, in the order the links were opened.
std::string joinedSent(const std::shared_ptr<Memory_Link>& d) {
    std::string out;
    for (const auto& link : d->opened)
        for (const auto& s : link->sent) out += (out.empty() ? "" : "|") + s;
    return out;
}

// ---------------------------------------------------------------------------------------
// Configuration

TEST_F(Driver, DefaultsAndOverlay) {
    auto plain = make();
    EXPECT_EQ(plain->config().repr(),
              "{'type': 'sqlite', 'host': '', 'port': None, 'database': '', 'username': '', 'password': '', "
              "'params': {}, 'charset': 'utf8', 'prefix': '', 'deploy': 0, 'rw_separate': False, "
              "'master_num': 1, 'slave_no': '', 'read_master': False, 'strict': True, 'fields_cache': False, "
              "'trigger_sql': True, 'builder': '', 'query': '', 'break_reconnect': False, "
              "'break_match_str': [], 'debug': True}");

    Value params = Map{{"k", 1}};
    Value given = Map{{"type", "sqlite"}, {"charset", "utf8mb4"}, {"Host", "h"}, {"extra", 1}, {"params", params}};
    const std::string before = given.repr();
    auto d2 = make(given);
    EXPECT_EQ(given.repr(), before) << "the given map is neither kept nor changed";
    const Map& c = d2->config().asMap();
    EXPECT_EQ(c.size(), 24u);
    EXPECT_EQ((c.begin() + 7)->first, Value("charset"));
    EXPECT_EQ((c.begin() + 7)->second, Value("utf8mb4")) << "a default replaced in place";
    EXPECT_EQ(c.get("host"), Value("")) << "a key in another case goes beside the default";
    EXPECT_EQ((c.begin() + 22)->first, Value("Host"));
    EXPECT_EQ((c.begin() + 23)->first, Value("extra"));
    EXPECT_TRUE(c.get("params").sameObject(params));
    EXPECT_FALSE(plain->config().asMap().get("params").sameObject(make()->config().asMap().get("params")))
        << "each driver has its own params map";

    try {
        Memory_Link::create(5);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'config' has incorrect type (expected dict, got int)");
    }
}

TEST_F(Driver, DebugFlag) {
    struct Case {
        const char* what;
        Value setting;  // none: "database.debug" absent
        bool settingPresent;
        const char* env;  // nullptr: unset
        Value expected;
    };
    const Case cases[] = {
        {"nothing set", Value(), false, nullptr, true},
        {"environment", Value(), false, "0", "0"},
        {"blank environment", Value(), false, "  ", true},
        {"setting false", false, true, "1", false},
        {"setting wins over the environment", "yes", true, "", "yes"},
        {"blank setting is true whatever the environment", " ", true, "0", true},
        {"setting none", Value(), true, "0", true},
        {"setting 0", 0, true, nullptr, 0},
    };
    for (const Case& c : cases) {
        Config::clear();
        Env::remove("debug");
        if (c.settingPresent) Config::set("database.debug", c.setting);
        if (c.env) Env::set("debug", c.env);
        EXPECT_EQ(make()->config().asMap().get("debug"), c.expected) << c.what;
        EXPECT_EQ(make()->config().asMap().get("debug").kind(), c.expected.kind()) << c.what;
    }
    Env::set("debug", "1");
    EXPECT_EQ(make(Map{{"debug", false}})->getConfig("debug"), Value(false)) << "the given map wins";
}

TEST_F(Driver, GetConfig) {
    auto d = make(Map{{"database", "shop"}});
    for (const Value& key : {Value(), Value(""), Value("  ")}) EXPECT_TRUE(d->getConfig(key).sameObject(d->config()));
    d->getConfig().asMap().set("added", 1);
    EXPECT_EQ(d->getConfig("ADDED"), Value(1)) << "the live map";
    EXPECT_EQ(d->getConfig("CharSet"), Value("utf8"));
    EXPECT_EQ(d->getConfig("missing", "dflt"), Value("dflt"));
    EXPECT_TRUE(d->getConfig("missing").isNone());
    EXPECT_EQ(d->getConfig("params.x", 3), Value(3));
    EXPECT_THROW(d->getConfig(1), TypeError);
    EXPECT_EQ(d->dbType(), Value("sqlite"));
    d->getConfig().asMap().set("type", 5);
    EXPECT_THROW(d->dbType(), TypeError);
}

TEST_F(Driver, BuilderAndQueryClasses) {
    EXPECT_EQ(make()->getBuilderClass()->name(), "Sqlite_Composer");
    EXPECT_EQ(make(Map{{"type", "MySQL"}})->getBuilderClass()->name(), "Mysql_Composer");
    EXPECT_NE(make(Map{{"builder", "   "}})->getBuilder(), nullptr) << "blank counts as empty";
    EXPECT_THROW(Memory_Link::create(Map{{"type", ""}}), Error);
    EXPECT_THROW(Memory_Link::create(Map{{"type", "oracle"}}), Error);
    EXPECT_THROW(Memory_Link::create(Map{{"type", Value()}}), TypeError);

    const auto refused = capture([] {
        try {
            Memory_Link::create(Map{{"builder", "My_Builder"}});
            FAIL();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "自定义Builder类配置");
        }
    });
    EXPECT_EQ(refused.out, "config.builder =  My_Builder\n");

    // A configured query class: the driver works, query objects are refused.
    auto d = make(Map{{"query", "MyQuery"}});
    d->answers.asMap().set("SELECT 1", List{Map{{"1", 1}}});
    capture([&] { EXPECT_EQ(d->query("SELECT 1").repr(), "[{'1': 1}]"); });
    const auto q = capture([&] {
        try {
            d->table("user");
            FAIL();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "自定义查询类配置");
        }
    });
    EXPECT_EQ(q.out, "config.query =  MyQuery\n");
}

TEST_F(Driver, QueryObjectsAndSelect) {
    auto d = make();
    std::shared_ptr<BaseQuery> q = d->table("user");
    EXPECT_EQ(q->getDriver().get(), static_cast<QueryHost*>(d.get()));
    EXPECT_EQ(q->getOptions("table").repr(), "['user']");
    EXPECT_EQ(d->name("user")->getOptions("name").repr(), "['user']");
    const auto out = capture([&] { EXPECT_TRUE(d->select(*d->table("user")).isNone()); });
    EXPECT_TRUE(out.out.ends_with("]\n执行查询操作： SELECT * FROM `user` \n")) << out.out;
    EXPECT_TRUE(d->calls.empty()) << "nothing is sent";
    EXPECT_EQ(d->getLastSql(), Value(""));
}

// ---------------------------------------------------------------------------------------
// Links

const std::regex kTiming(R"(CONNECT:\[ UseTime: \d+\.\d{6}s\] (\{.*\})\n)");

TEST_F(Driver, OneLinkForThreeStatements) {
    auto d = make(Map{{"host", "h"}, {"username", "u"}, {"password", "secret"}, {"Passwd", "secret2"},
                      {"params", Map{{"PASSWORD", "secret3"}, {"k", 1}}}});
    const auto out = capture([&] {
        d->statement("SELECT 1");
        d->statement("SELECT 2");
        d->execute("INSERT INTO t VALUES (1)");
    });
    ASSERT_EQ(d->opened.size(), 1u);
    EXPECT_EQ(d->pings, 3);
    EXPECT_EQ(d->linkID(), d->linkRead());
    EXPECT_EQ(d->linkID(), d->linkWrite());
    EXPECT_EQ(d->links().size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.out, m, kTiming)) << out.out;
    const std::string shown = m[1];
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("'user': 'u'"), std::string::npos) << "what the engine added is shown";
    EXPECT_NE(shown.find("'params': {'k': 1}"), std::string::npos) << shown;
    EXPECT_FALSE(d->config().asMap().contains("user")) << "the engine changed a copy";
    EXPECT_EQ(joinedSent(d), "SELECT 1|SELECT 2|INSERT INTO t VALUES (1)|COMMIT");
}

// The timing line shows nothing of a password. Settings of names, numbers and switches show
// as configured whatever the password is, so the line is the one printed with an unrelated
// password; a URL's password is masked whole, whatever it holds; free text that holds the
// password is masked whole.
TEST_F(Driver, TheTimingLineShowsNoSecret) {
    const auto shown = [&](const Map& config) {
        auto d = make(config);
        const auto out = capture([&] { d->statement("SELECT 1"); });
        std::smatch m;
        EXPECT_TRUE(std::regex_match(out.out, m, kTiming)) << out.out;
        return std::string(m[1]);
    };
    for (const bool debug : {true, false}) {
        const Map plain{{"type", "mysql"},   {"host", "db1"},        {"database", "w4shop"}, {"username", "app"},
                        {"charset", "utf8"}, {"port", 3306},         {"debug", debug}};
        for (const char* password : {"mysql", "s,Kp4", "app", "db1", "3306", "utf8"}) {
            Map with = plain, other = plain;
            with.set("password", password);
            other.set("password", "unrelated-9");
            EXPECT_EQ(shown(with), shown(other)) << password;
        }
        Map mysql = plain;
        mysql.set("password", "mysql");
        const std::string line = shown(mysql);
        EXPECT_NE(line.find("'type': 'mysql', 'host': 'db1', 'port': 3306, 'database': 'w4shop'"), std::string::npos)
            << line;

        Map config = plain;
        config.set("password", "s3cret");
        config.set("dsn", "mysql://u:Zq9://Xk7@Wv3@host/db");
        config.set("init_command", "SET @k = 's3cret'");
        config.set("params",
                   Map{{"note", "keep me"}, {"replica", List{"mysql://ro:other@h2/db"}}, {"s3cret-key", 1}});
        const std::string free = shown(config);
        for (const char* secret : {"s3cret", "Zq9", "Xk7", "Wv3", "other"})
            EXPECT_EQ(free.find(secret), std::string::npos) << free;
        EXPECT_NE(free.find("'dsn': 'mysql://u:***@host/db'"), std::string::npos) << free;
        EXPECT_NE(free.find("'init_command': '***'"), std::string::npos) << free;
        EXPECT_NE(free.find("'params': {'note': 'keep me', 'replica': ['mysql://ro:***@h2/db'], '***': 1}"),
                  std::string::npos)
            << free;
        EXPECT_EQ(config.get("dsn"), Value("mysql://u:Zq9://Xk7@Wv3@host/db")) << "only the print is masked";
    }
}

TEST(PrintableConfig, MasksUrlPasswordsWholeAndFreeTextHoldingAPassword) {
    const struct {
        const char *text, *shown;
    } urls[] = {
        {"mysql://app:PW@127.0.0.1:3306/db", "mysql://app:***@127.0.0.1:3306/db"},
        {"redis://:PW@cache", "redis://:***@cache"},
        {"mysql://app:@host/db", "mysql://app:***@host/db"},
        {"mysql://app:P@W@host/db", "mysql://app:***@host/db"},
        {"mysql://app:P/W?#@host/db", "mysql://app:***@host/db"},
        {"mysql://u:Zq9://Xk7@Wv3@host/db", "mysql://u:***@host/db"},
        // The password may hold "@host/db?to=a" as well: masked to the last "@".
        {"mysql://app:PW@host/db?to=a@b", "mysql://app:***@b"},
        {"mysql://a:P1@h1/db,mysql://b:P2@h2/db", "mysql://a:***@h2/db"},
        {"a@b mysql://u:PW@h", "a@b mysql://u:***@h"},
        {"mysql://app@host/db", "mysql://app@host/db"},
        {"mysql://host:3306/db", "mysql://host:3306/db"},
        {"app:PW@host", "app:PW@host"},
    };
    for (const auto& c : urls) EXPECT_EQ(detail::printable::maskUrlPassword(c.text), c.shown) << c.text;

    // Every password entry at any depth is a secret, and so is each entry of a server list;
    // settings of names and numbers show as they are.
    const Value config = Map{{"password", "p1,p2"},
                             {"dsn", "x p2 y"},
                             {"params", Map{{"Passwd", 1234}, {"note", Bytes("port 1234")}, {"hosts", Set{"p1"}},
                                            {"n", 91234}, {"m", 5}}},
                             {"port", 1234},
                             {"host", "p1"}};
    EXPECT_EQ(detail::printable::printableConfig(config).repr(),
              "{'dsn': '***', 'params': {'note': b'***', 'hosts': {'***'}, 'n': '***', 'm': 5}, 'port': 1234, "
              "'host': 'p1'}");
}

TEST_F(Driver, QuietLinksAndExplicitMaps) {
    auto d = make(Map{{"trigger_sql", false}});
    EXPECT_EQ(capture([&] { d->getConnection(); }).out, "");

    auto e = make();
    Value map = Map{{"host", "only"}};
    std::shared_ptr<Link> link;
    EXPECT_EQ(capture([&] { link = e->connect(map, 3); }).out, "");
    EXPECT_TRUE(memory(link).config.sameObject(map)) << "a non-empty map is used as given";
    EXPECT_EQ(map.repr(), "{'host': 'only'}");
    EXPECT_EQ(capture([&] { EXPECT_EQ(e->connect(Map{{"trigger_sql", true}}, 3), link); }).out, "")
        << "a cached index is handed out as it is";
    EXPECT_THROW(e->connect(5), TypeError);
}

TEST_F(Driver, FailedLink) {
    auto d = make(Map{{"host", "down"}});
    const auto out = capture([&] {
        EXPECT_TRUE(d->query("SELECT 1").isNone());
        EXPECT_EQ(d->getConnection(), nullptr);
        EXPECT_FALSE(d->ping());
    });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(countOf(out.err, "Traceback"), 3) << "one attempt, one trace, per request";
    EXPECT_NE(out.err.find("DatabaseError: Can't connect to server on 'down'"), std::string::npos);
    EXPECT_EQ(d->getLastError().repr(), "DatabaseError(\"Can't connect to server on 'down'\")");
    EXPECT_EQ(d->getLastError().typeName(), "DatabaseError");
    EXPECT_TRUE(d->links().empty());

    auto quiet = make(Map{{"host", "down"}, {"debug", false}});
    EXPECT_EQ(capture([&] { quiet->getConnection(); }).err, "");
    EXPECT_EQ(make()->getLastError(), Value(""));
}

// A level whose begin failed is not a transaction; an XA id alone is one.
TEST_F(Driver, TheTransactionTestReadsTheDriversFields) {
    for (const StatementRules& rules : {Memory_Link::mysqlRules(), Memory_Link::sqliteRules()}) {
        auto d = make();
        d->rules = rules;
        d->ownTransactions = rules.linkInGuard;
        const Value insert = "INSERT INTO t (id, name) VALUES (?, ?)";
        d->setTransaction(1, false);
        capture([&] { EXPECT_EQ(d->execute(insert, List{1, "a"}), Value(1)); });
        EXPECT_EQ(d->tableT->size(), 1u) << "committed";
        d->setTransaction(0, false, "xa-1");
        capture([&] { EXPECT_EQ(d->execute(insert, List{2, "b"}), Value(1)); });
        EXPECT_EQ(d->tableT->size(), 1u) << "an XA id keeps the write open";
        EXPECT_THROW(capture([&] { d->execute(insert, List{1, "x"}); }), DatabaseError);
        EXPECT_EQ(d->getLastError(), Value(""));
    }
}

TEST_F(Driver, AFailedWriteIsRolledBackOnItsLinkAndAFailedReadIsNot) {
    auto d = make();
    const auto out = capture([&] {
        EXPECT_TRUE(d->query("SELECT FAIL").isNone());
        EXPECT_TRUE(d->execute("INSERT FAIL").isNone());
        d->statement("SELECT 1");
    });
    EXPECT_EQ(countOf(out.err, "Traceback"), 2);
    EXPECT_EQ(joinedSent(d), "SELECT FAIL|INSERT FAIL|ROLLBACK|SELECT 1");
}

TEST_F(Driver, ASettingMissingUnderItsOwnNameIsFoundIgnoringCase) {
    // The setting under its own name wins (every driver's configuration has one); taken out
    // of the live map, the first key that lower-cases to it is read, as getConfig reads it.
    for (const bool ownNameKept : {true, false}) {
        auto d = make(Map{{"host", "h1,h2"}, {"rw_separate", true}});
        Value live = d->getConfig("");
        if (!ownNameKept) live.asMap().erase(Value("deploy"));
        live.asMap().set("DEPLOY", 1);
        live.asMap().set("Deploy", 0);
        capture([&] {
            d->getConnection(true);
            d->getConnection(false);
        });
        EXPECT_EQ(d->opened.size(), ownNameKept ? 1u : 2u) << live.repr();
    }
}

TEST_F(Driver, Close) {
    auto d = make();
    EXPECT_EQ(capture([&] { d->close(); }).out, "[Quendrix.database.driver.link_core -> close] 关闭连接\n");

    auto two = make(Map{{"deploy", 1}, {"host", "h1,h2"}, {"rw_separate", true}});
    capture([&] {
        two->getConnection(true);
        two->getConnection(false);
    });
    ASSERT_EQ(two->opened.size(), 2u);
    two->opened[0]->failClose = true;
    two->setTransaction(2, true, "xa-1");
    const auto out = capture([&] { two->close(); });
    EXPECT_EQ(out.out, "[Quendrix.database.driver.link_core -> close] 关闭连接\nlink to h1 is stuck\n");
    EXPECT_TRUE(two->opened[1]->closed());
    EXPECT_TRUE(two->links().empty());
    EXPECT_EQ(two->linkID(), nullptr);
    EXPECT_EQ(two->linkRead(), nullptr);
    EXPECT_EQ(two->linkWrite(), nullptr);
    EXPECT_EQ(two->transTimes(), 0);
    EXPECT_FALSE(two->isTransactionBegin());
    EXPECT_TRUE(two->transactionXId().isNone()) << "the XA id goes with the links";
    EXPECT_FALSE(two->inTransaction());

    // Later links count as outside a transaction again: their writes are committed.
    capture([&] { two->execute("INSERT INTO t VALUES (1)"); });
    ASSERT_EQ(two->opened.size(), 3u);
    EXPECT_EQ(two->opened[2]->sent, (std::vector<std::string>{"INSERT INTO t VALUES (1)", "COMMIT"}));
}

TEST_F(Driver, ReopenAfterClose) {
    auto d = make();
    const auto out = capture([&] {
        d->statement("SELECT 1");
        d->close();
        d->statement("SELECT 1");
    });
    EXPECT_EQ(d->opened.size(), 2u);
    EXPECT_EQ(countOf(out.out, "CONNECT:[ UseTime:"), 2);
}

// The entries of a link map that come from the server lists.
Value perServer(const Value& map) {
    Value out = Map{};
    for (const char* key : {"host", "username", "password", "port", "database", "dsn"})
        if (map.asMap().contains(key)) out.asMap().set(key, map.asMap().get(key));
    return out;
}

// Distributed mode: which server each link goes to, with the draws fixed.
struct DeployCase {
    const char* what;
    Map config;
    bool master;
    std::deque<std::int64_t> answers;
    const char* ranges;  // the draws asked for, "lo-hi" joined by ","
    std::int64_t index;  // the cache index of the link
    const char* linkMap;
};

TEST_F(Driver, DistributedChoices) {
    const DeployCase cases[] = {
        {"write goes to a master", {{"host", "h1,h2,h3"}, {"rw_separate", true}}, true, {}, "0-0", 0, "{'host': 'h1'}"},
        {"read goes to a replica", {{"host", "h1,h2,h3"}, {"rw_separate", true}}, false, {2}, "1-2", 2, "{'host': 'h3'}"},
        {"integer slave_no", {{"host", "h1,h2,h3"}, {"rw_separate", true}, {"slave_no", 2}}, false, {}, "", 2,
         "{'host': 'h3'}"},
        {"text slave_no draws", {{"host", "h1,h2,h3"}, {"rw_separate", true}, {"slave_no", "2"}}, false, {1}, "1-2", 1,
         "{'host': 'h2'}"},
        {"boolean slave_no", {{"host", "h1,h2,h3"}, {"rw_separate", true}, {"slave_no", true}}, false, {}, "", 1,
         "{'host': 'h2'}"},
        {"without rw_separate writes draw from all", {{"host", "h1,h2,h3"}}, true, {1}, "0-2", 1, "{'host': 'h2'}"},
        {"without rw_separate reads draw from all", {{"host", "h1,h2,h3"}}, false, {2}, "0-2", 2, "{'host': 'h3'}"},
        {"two masters", {{"host", "h1,h2,h3"}, {"rw_separate", true}, {"master_num", 2}}, true, {1}, "0-1", 1,
         "{'host': 'h2'}"},
        {"one user for every server", {{"host", "a,b"}, {"username", "u"}, {"password", "p1,p2"}}, false, {1}, "0-1", 1,
         "{'host': 'b', 'username': 'u', 'password': 'p2'}"},
        {"an index past a list takes its last entry", {{"host", "a,b"}, {"rw_separate", true}, {"slave_no", 5}}, false,
         {}, "", 5, "{'host': 'b'}"},
        {"blanks are kept", {{"host", "h1, h2"}}, false, {1}, "0-1", 1, "{'host': ' h2'}"},
        {"empty pieces are kept", {{"host", "a,,b"}}, false, {1}, "0-2", 1, "{'host': ''}"},
        {"an integer port is left out", {{"host", "a,b"}, {"port", 3306}}, false, {1}, "0-1", 1, "{'host': 'b'}"},
        {"a port per server", {{"host", "a,b"}, {"port", "3306,3307"}}, false, {1}, "0-1", 1,
         "{'host': 'b', 'port': '3307'}"},
        {"lists serve as server lists", {{"host", List{"a", "b"}}, {"database", Tuple{"d1", "d2"}}, {"dsn", "x"}},
         false, {1}, "0-1", 1, "{'host': 'b', 'database': 'd2', 'dsn': 'x'}"},
    };
    for (const DeployCase& c : cases) {
        Value config = Map(c.config);
        config.asMap().set("deploy", 1);
        auto d = make(config);
        d->drawAnswers = c.answers;
        std::shared_ptr<Link> link;
        const auto out = capture([&] { link = d->getConnection(c.master); });
        ASSERT_NE(link, nullptr) << c.what;
        std::string ranges;
        for (const auto& [lo, hi] : d->draws)
            ranges += (ranges.empty() ? "" : ",") + std::to_string(lo) + "-" + std::to_string(hi);
        EXPECT_EQ(ranges, c.ranges) << c.what;
        EXPECT_EQ(d->links().begin()->first, c.index) << c.what;
        EXPECT_EQ(perServer(memory(link).config).repr(), c.linkMap) << c.what;
        EXPECT_EQ(out.out, "") << "distributed links open silently: " << c.what;
    }
}

// Every other setting reaches every distributed link, as it reaches a one-server link:
// the character set, time-outs and TLS options must never be dropped.
TEST_F(Driver, DistributedLinksTakeEveryOtherSetting) {
    Value ssl = Map{{"ca", "/ca.pem"}};
    auto d = make(Map{{"deploy", 1},
                      {"rw_separate", true},
                      {"host", "h1,h2"},
                      {"username", "u1,u2"},
                      {"password", "p1,p2"},
                      {"port", 3306},
                      {"user", "not-u"},
                      {"passwd", "not-p"},
                      {"db", "not-d"},
                      {"database", "d1,d2"},
                      {"charset", "latin1"},
                      {"read_timeout", 3},
                      {"ssl", ssl},
                      {"unix_socket", "/s"}});
    d->drawAnswers = {0, 1};
    std::shared_ptr<Link> write, read;
    const auto out = capture([&] {
        write = d->getConnection(true);
        read = d->getConnection(false);
    });
    EXPECT_EQ(out.out, "") << "distributed links still open silently";
    // The server's own entries come first; the client's names of them (user, passwd, db)
    // and trigger_sql are left out, and the integer port, which is no server list, too. A
    // replica's link runs in autocommit.
    EXPECT_EQ(memory(read).config.repr(),
              "{'host': 'h2', 'username': 'u2', 'password': 'p2', 'database': 'd2', 'type': 'sqlite', "
              "'params': {}, 'charset': 'latin1', 'prefix': '', 'deploy': 1, 'rw_separate': True, "
              "'master_num': 1, 'slave_no': '', 'read_master': False, 'strict': True, 'fields_cache': False, "
              "'builder': '', 'query': '', 'break_reconnect': False, 'break_match_str': [], 'debug': True, "
              "'read_timeout': 3, 'ssl': {'ca': '/ca.pem'}, 'unix_socket': '/s', 'autocommit': True, 'user': 'u2'}");
    EXPECT_FALSE(memory(write).config.asMap().contains("autocommit"));
    EXPECT_EQ(memory(write).config.asMap().get("user"), Value("u1"));
    EXPECT_EQ(memory(write).config.asMap().get("ssl"), ssl);
    EXPECT_FALSE(memory(write).config.asMap().get("ssl").sameObject(ssl)) << "each link has a copy";
    EXPECT_FALSE(memory(write).config.asMap().get("ssl").sameObject(memory(read).config.asMap().get("ssl")));

    // A client name with no server list beside it is an ordinary setting.
    auto one = make(Map{{"deploy", 1}, {"host", "h1,h2"}, {"passwd", "p"}, {"db", "d"}, {"user", "u"}});
    capture([&] { one->getConnection(true); });
    const Map& map = memory(one->linkWrite()).config.asMap();
    EXPECT_EQ(map.get("passwd"), Value("p"));
    EXPECT_EQ(map.get("db"), Value("d"));
    EXPECT_EQ(map.get("user"), Value("u"));
}

// With rw_separate, only a certain plain read goes to the read link; every other statement,
// and every statement while a transaction or an XA branch is open, takes the write link.
TEST_F(Driver, DistributedRouting) {
    auto d = make(Map{{"deploy", 1}, {"host", "h1,h2"}, {"rw_separate", true}});
    capture([&] {
        d->getConnection(true);
        d->getConnection(false);
    });
    ASSERT_NE(d->linkRead(), d->linkWrite());
    const std::pair<const char*, bool> statements[] = {
        {"SELECT 1", false},
        {"  -- c\n SHOW TABLES", false},
        {" INSERT INTO t VALUES (1)", true},
        {"\n UPDATE t SET a = 1", true},
        {"/* c */ INSERT INTO t VALUES (1)", true},
        {"CREATE TABLE t (a INT)", true},
        {"SELECT * FROM t FOR UPDATE", true},
    };
    for (const auto& [sql, write] : statements) {
        capture([&] { d->query(sql); });
        EXPECT_EQ(d->linkID(), write ? d->linkWrite() : d->linkRead()) << sql;
        capture([&] { d->statement(sql); });
        EXPECT_EQ(d->linkID(), write ? d->linkWrite() : d->linkRead()) << sql;
    }
    // Each may write, so the driver commits it.
    std::vector<std::string> sent;
    for (const auto& [sql, write] : statements)
        for (int call = 0; write && call < 2; ++call) sent.insert(sent.end(), {std::string(unicode::strip(sql)), "COMMIT"});
    EXPECT_EQ(d->opened[0]->sent, sent);

    d->setTransaction(0, false, "xa-1");
    capture([&] { d->query("SELECT 1"); });
    EXPECT_EQ(d->linkID(), d->linkWrite()) << "an XA branch reads its own writes";
    d->setTransaction(0, false);
    capture([&] { d->query("SELECT 1"); });
    EXPECT_EQ(d->linkID(), d->linkRead());

    // Without rw_separate both links draw from every server, and the caller's choice holds.
    auto mixed = make(Map{{"deploy", 1}, {"host", "h1,h2"}});
    mixed->drawAnswers = {0, 1};
    capture([&] {
        mixed->getConnection(true);
        mixed->query("CREATE TABLE t (a INT)");
    });
    EXPECT_EQ(mixed->linkID(), mixed->linkRead());
    EXPECT_NE(mixed->linkRead(), mixed->linkWrite());
}

// The read test is the read link's session's: it is asked after the link's liveness check,
// about the prepared text and its values, and a statement it would not certainly only read
// runs on the write link. A statement that cannot be a read goes there without asking, and
// so does everything while a transaction is open.
TEST_F(Driver, DistributedRoutingAsksTheReadSession) {
    auto d = make(Map{{"deploy", 1}, {"host", "h1,h2"}, {"rw_separate", true}});
    capture([&] { d->query("SELECT * FROM t FOR UPDATE"); });
    EXPECT_EQ(d->opened.size(), 1u) << "no read link opened for a statement that cannot be a read";
    EXPECT_EQ(d->linkID(), d->linkWrite());
    EXPECT_TRUE(d->readTests.empty());

    const int pings = d->pings;
    capture([&] { d->query("  SELECT ? AS n ", List{7}); });
    ASSERT_EQ(d->readTests.size(), 1u);
    EXPECT_EQ(d->readTests[0].link, d->linkRead().get());
    EXPECT_EQ(d->readTests[0].sql, "SELECT ? AS n");
    EXPECT_EQ(d->readTests[0].bind.repr(), "[7]");
    EXPECT_EQ(d->readTests[0].pingsBefore, pings + 1) << "asked after the read link's liveness check";
    EXPECT_EQ(d->pings, pings + 1);
    EXPECT_EQ(d->linkID(), d->linkRead());
    EXPECT_EQ(memory(d->linkRead()).sent.back(), "SELECT ? AS n");

    // The session would not only read: the statement runs on the write link, and nothing
    // of it reaches the read link.
    memory(d->linkRead()).refusesReads = true;
    const std::size_t readSent = memory(d->linkRead()).sent.size();
    capture([&] { d->query("SELECT 2"); });
    EXPECT_EQ(d->readTests.size(), 2u);
    EXPECT_EQ(d->linkID(), d->linkWrite());
    EXPECT_EQ(memory(d->linkWrite()).sent.back(), "SELECT 2");
    EXPECT_EQ(memory(d->linkRead()).sent.size(), readSent);

    d->setTransaction(1, true);
    capture([&] { d->query("SELECT 3"); });
    EXPECT_EQ(d->readTests.size(), 2u) << "nothing asked while a transaction is open";
    EXPECT_EQ(d->linkID(), d->linkWrite());
}

// What answers for the caller's own session stays with it: a read of diagnostics runs
// where the previous statement ran, whatever link it asks for, and a change of the session
// keeps every later statement on the write link until close.
TEST_F(Driver, DistributedRoutingAnswersForTheCallersSession) {
    auto d = make(Map{{"deploy", 1}, {"host", "h1,h2"}, {"rw_separate", true}});
    const auto ranOn = [&](const std::function<void()>& run) {
        capture(run);
        return d->linkID() == d->linkRead() ? "read" : d->linkID() == d->linkWrite() ? "write" : "none";
    };
    EXPECT_STREQ(ranOn([&] { d->query("SHOW WARNINGS"); }), "write") << "no previous statement";
    EXPECT_STREQ(ranOn([&] { d->query("SELECT 1"); }), "read");
    EXPECT_STREQ(ranOn([&] { d->query("SHOW WARNINGS"); }), "read");
    EXPECT_STREQ(ranOn([&] { d->value("SELECT ROW_COUNT() AS n", "n"); }), "read");
    EXPECT_STREQ(ranOn([&] { d->query("SELECT 2", Value(), true); }), "write");
    EXPECT_STREQ(ranOn([&] { d->query("SELECT FOUND_ROWS() AS n"); }), "write");
    EXPECT_STREQ(ranOn([&] { d->execute("INSERT INTO t VALUES (1)"); }), "write");
    EXPECT_STREQ(ranOn([&] { d->query("SELECT 3"); }), "read") << "a write leaves the session as it was";

    EXPECT_STREQ(ranOn([&] { d->statement("SET time_zone = '+09:00'"); }), "write");
    EXPECT_STREQ(ranOn([&] { d->query("SELECT 4"); }), "write");
    EXPECT_STREQ(ranOn([&] { d->query("SHOW TABLES"); }), "write");
    EXPECT_STREQ(ranOn([&] {
                     d->close();
                     d->query("SELECT 5");
                 }),
                 "read");
    // Inside a transaction too.
    d->setTransaction(1, true);
    EXPECT_STREQ(ranOn([&] { d->statement("CREATE TEMPORARY TABLE x (a INT)"); }), "write");
    d->setTransaction(0, false);
    EXPECT_STREQ(ranOn([&] { d->query("SELECT 6"); }), "write");
}

TEST_F(Driver, DistributedLinksAreChosenOnce) {
    auto d = make(Map{{"deploy", 1}, {"host", "h1,h2,h3"}, {"rw_separate", true}});
    d->drawAnswers = {0, 1};
    capture([&] {
        d->getConnection(true);
        d->getConnection(false);
        d->getConnection(true);
        d->getConnection(false);
    });
    EXPECT_EQ(d->draws.size(), 2u);
    EXPECT_EQ(d->opened.size(), 2u);
    EXPECT_EQ(d->linkID(), d->linkRead());
    EXPECT_NE(d->linkRead(), d->linkWrite());

    // While a transaction level is open every request takes the write link.
    d->setTransaction(1, true);
    capture([&] { d->query("SELECT 1"); });
    EXPECT_EQ(d->linkID(), d->linkWrite());

    // The same index twice shares one link.
    auto same = make(Map{{"deploy", 1}, {"host", "h1,h2"}});
    same->drawAnswers = {1, 1};
    capture([&] {
        same->getConnection(true);
        same->getConnection(false);
    });
    EXPECT_EQ(same->opened.size(), 1u);
    EXPECT_EQ(same->linkRead(), same->linkWrite());
}

TEST_F(Driver, ImpossibleServerChoicesRaise) {
    auto oneHost = make(Map{{"deploy", 1}, {"host", "h1"}, {"rw_separate", true}});
    EXPECT_THROW(oneHost->getConnection(false), ValueError) << "no replica to draw from";
    EXPECT_EQ(oneHost->getLastError(), Value("")) << "not a failed opening";

    EXPECT_THROW(make(Map{{"deploy", 1}, {"master_num", 0}, {"rw_separate", true}})->getConnection(true), ValueError);
    EXPECT_THROW(make(Map{{"deploy", 1}, {"host", "a,b"}, {"rw_separate", true}, {"master_num", "1"}})
                     ->getConnection(true),
                 TypeError);
    EXPECT_THROW(make(Map{{"deploy", 1}, {"host", "a,b"}, {"rw_separate", true}, {"slave_no", -1}})
                     ->getConnection(false),
                 ValueError);
    EXPECT_THROW(make(Map{{"deploy", 1}})->getConnection(false), ValueError) << "no server list without rw_separate";

    // No server list, a write with rw_separate: the link map is empty, so the link opens
    // with the whole configuration and reports itself.
    auto whole = make(Map{{"deploy", 1}, {"rw_separate", true}, {"prefix", "p_"}});
    std::shared_ptr<Link> link;
    const auto out = capture([&] { link = whole->getConnection(true); });
    EXPECT_EQ(memory(link).config.asMap().get("prefix"), Value("p_"));
    EXPECT_NE(out.out.find("CONNECT:[ UseTime:"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// SQL execution

TEST_F(Driver, ExecutionInterface) {
    auto d = make();
    d->answers.asMap().set("SELECT * FROM t", List{Map{{"Id", 1}, {"Name", "a"}}, Map{{"Id", 2}}});
    d->answers.asMap().set("SELECT none", List{});
    d->writeCount = 2;
    capture([&] {
        EXPECT_EQ(d->query("SELECT * FROM t").repr(), "[{'Id': 1, 'Name': 'a'}, {'Id': 2}]");
        EXPECT_EQ(d->getLastSql(), Value("SELECT * FROM t"));
        EXPECT_EQ(d->fetchone("  SELECT * FROM t\n").repr(), "{'Id': 1, 'Name': 'a'}");
        EXPECT_EQ(d->value("SELECT * FROM t", "name"), Value("a")) << "the field found ignoring case";
        EXPECT_EQ(d->value("SELECT * FROM t", "missing", 7), Value(7));
        EXPECT_EQ(d->column("SELECT * FROM t", "NAME").repr(), "['a', None]");
        EXPECT_EQ(d->column("SELECT * FROM t", "name", "Id").repr(), "['a', None]") << "the key has no effect";
        EXPECT_EQ(d->query("SELECT none").repr(), "[]");
        EXPECT_TRUE(d->fetchone("SELECT none").isNone());
        EXPECT_EQ(d->value("SELECT none", "x", "d"), Value("d"));
        EXPECT_EQ(d->column("SELECT none", "x").repr(), "[]");
        EXPECT_EQ(d->execute("INSERT INTO t VALUES (1), (2)"), Value(2));
        d->statement("UPDATE t SET a = 1");
    });
    // The arguments each operation hands the engine.
    const auto& calls = d->calls;
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[0].callback, Value("fetchall"));
    EXPECT_FALSE(calls[0].master);
    EXPECT_EQ(calls[1].callback, Value("fetchone"));
    EXPECT_TRUE(calls[2].master) << "value reads the write link";
    EXPECT_EQ(calls[2].callback, Value("fetchone"));
    EXPECT_TRUE(calls[4].master) << "column reads the write link";
    EXPECT_EQ(calls[4].callback, Value("fetchall"));
    EXPECT_TRUE(calls[10].master) << "execute asks for the write link";
    EXPECT_TRUE(calls[10].callback.isNone());
    EXPECT_FALSE(calls[11].master);
    EXPECT_TRUE(calls[11].callback.isNone());
    EXPECT_EQ(joinedSent(d), "SELECT * FROM t|SELECT * FROM t|SELECT * FROM t|SELECT * FROM t|SELECT * FROM t|"
                             "SELECT * FROM t|SELECT none|SELECT none|SELECT none|SELECT none|"
                             "INSERT INTO t VALUES (1), (2)|COMMIT|UPDATE t SET a = 1|COMMIT");

    // A value or column from something that is not SQL text hands none on.
    EXPECT_THROW(d->value(5, "x"), TypeError) << "the engine cannot prepare none";
    EXPECT_TRUE(d->calls.back().sql.isNone());
}

TEST_F(Driver, ReadMasterAndArgumentChecks) {
    auto d = make();
    d->setReadMaster(true);
    capture([&] {
        d->query("SELECT 1", Value(), false);
        d->fetchall("SELECT 1");
        d->fetchone("SELECT 1");
        d->statement("SELECT 1");
    });
    EXPECT_TRUE(d->calls[0].master);
    EXPECT_TRUE(d->calls[1].master);
    EXPECT_TRUE(d->calls[2].master);
    EXPECT_FALSE(d->calls[3].master) << "statement is not affected";

    const std::size_t before = d->calls.size();
    try {
        d->query(5);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'sql' has incorrect type (expected unicode, got int)");
    }
    EXPECT_THROW(d->execute(List{}), TypeError);
    EXPECT_THROW(d->statement(1.5), TypeError);
    EXPECT_THROW(d->value("SELECT 1", 1), TypeError);
    EXPECT_THROW(d->column("SELECT 1", "a", 1), TypeError);
    EXPECT_EQ(d->calls.size(), before) << "nothing runs";

    d->forcedResult = Map{{"a", 1}};
    try {
        d->query("SELECT 1");
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Expected list, got dict");
    }
    d->forcedResult = List{};
    EXPECT_THROW(d->fetchone("SELECT 1"), TypeError);
}

// An engine that supplies the twelve abstract operations (and borrows a builder) and yet
// sends its statements down the shared statement path: the base rules apply, and it has no
// cursor to run them on.
class Cursorless_Link final : public BaseDriver, public NestedCommitflow {
public:
    static std::shared_ptr<Cursorless_Link> create() {
        return completeConstruction(std::shared_ptr<Cursorless_Link>(new Cursorless_Link(Map{{"type", "cursorless"}})));
    }
    std::shared_ptr<Link> _createConnection(const Value& config) override { return std::make_shared<MemoryLink>(config); }
    Value _executeSQL(const Value& sql, const Value& bind, bool master, const Value& callback) override {
        return runStatement(sql, bind, master, callback);
    }
    Value getVersion() override { return Value(); }
    Value getDatabases(bool) override { return List{}; }
    Value getDbUsage(const Value&, const Value&) override { return Value(); }
    Value getTables(const Value&, const Value&, bool) override { return List{}; }
    Value getTablesUsage(const Value&, const Value&, const Value&, bool) override { return Value(); }
    Value getFields(const Value&, bool) override { return Map{}; }
    bool supportSavepoint() override { return true; }
    // Its type has no builder of its own: it borrows SQLite's.
    std::shared_ptr<const ComposerClass> getBuilderClass() override {
        return Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Sqlite_Composer");
    }

private:
    explicit Cursorless_Link(const Value& config) : BaseDriver(config) {}
};

TEST_F(Driver, AnEngineWithoutACursorCannotUseTheStatementPath) {
    std::shared_ptr<Cursorless_Link> d;
    capture([&] { d = Cursorless_Link::create(); });
    try {
        capture([&] { d->execute("INSERT INTO t VALUES (1)"); });
        ADD_FAILURE() << "a statement ran without a cursor";
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Cursorless_Link gives no cursor: an engine that runs its statements through the shared "
                               "statement path supplies openCursor");
    }
    EXPECT_EQ(d->getLastError(), Value("")) << "the base rules take the link before the guarded statement";
}

TEST_F(Driver, StartTransRaisesWhenTheLevelCannotBegin) {
    auto down = make(Map{{"host", "down"}});
    const auto out = capture([&] { EXPECT_THROW(down->startTrans(), DatabaseError); });
    EXPECT_EQ(down->transTimes(), 0);
    EXPECT_FALSE(down->isTransactionBegin());
    EXPECT_NE(out.err.find("Traceback"), std::string::npos);

    auto d = make();
    capture([&] { d->getConnection(true); });
    memory(d->linkID()).failOn = "BEGIN";
    EXPECT_THROW(capture([&] { d->startTrans(); }), DatabaseError);
    EXPECT_EQ(d->transTimes(), 0);
    memory(d->linkID()).failOn.clear();

    // A working transaction keeps its writes uncommitted until its end.
    capture([&] {
        d->startTrans();
        d->execute("INSERT INTO t VALUES (1)");
        d->startTrans();
        d->execute("INSERT INTO t VALUES (2)");
        d->rollback();
        d->commit();
    });
    EXPECT_EQ(joinedSent(d), "BEGIN|BEGIN|INSERT INTO t VALUES (1)|SAVEPOINT trans2|INSERT INTO t VALUES (2)|"
                             "ROLLBACK TO SAVEPOINT trans2|COMMIT");
}

// ---------------------------------------------------------------------------------------
// Statement callback specs

TEST_F(Driver, CallbackSpecs) {
    const Value rows = List{Map{{"a", 1}}, Map{{"a", 2}}};
    struct Case {
        const char* what;
        Value callback;
        const char* expected;
    };
    const Case cases[] = {
        {"text", "rowcount", "2"},
        {"an operation", "fetchone", "{'a': 1}"},
        {"list", List{"rowcount", "fetchall"}, "[2, [{'a': 1}, {'a': 2}]]"},
        {"tuple", Tuple{"rowcount"}, "[2]"},
        {"map", Map{{"n", "rowcount"}, {"rows", "fetchone"}}, "{'n': 2, 'rows': {'a': 1}}"},
        {"empty list", List{}, "[]"},
        {"number", 5, "'untouched'"},
        {"none", Value(), "'untouched'"},
    };
    for (const Case& c : cases) {
        test::MemoryCursor cursor(rows, 2);
        Value result = "untouched";
        Memory_Link::gatherCallback(cursor, c.callback, result);
        EXPECT_EQ(result.repr(), c.expected) << c.what;
    }

    // A failing name leaves what was gathered before it.
    test::MemoryCursor cursor(rows, 2);
    Value partial;
    try {
        Memory_Link::gatherCallback(cursor, List{"rowcount", "lastrowid", "fetchall"}, partial);
        FAIL();
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "'MemoryCursor' object has no attribute 'lastrowid'");
    }
    EXPECT_EQ(partial.repr(), "[2]");
    try {
        Memory_Link::callbackMember(cursor, 3);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "attribute name must be string, not 'int'");
    }
}

TEST_F(Driver, WriteTest) {
    // The first word as the server reads it, after blanks and comments.
    const std::pair<Value, bool> cases[] = {
        {"INSERT INTO t", true},      {"insert into t", true},      {"Update t", true},
        {"DELETE FROM t", true},      {"replace into t", true},     {" INSERT INTO t", true},
        {"\n\t INSERT INTO t", true}, {"/* c */ UPDATE t", true},   {"-- c\nDELETE FROM t", true},
        {"# c\nREPLACE t", true},     {"/**/insert into t", true},  {"UPDATEX", false},
        {"(INSERT", false},           {"/*! INSERT */", false},     {"--c\nINSERT", false},
        {"/* INSERT", false},         {"SELECT 1", false},          {"CREATE TABLE t", false},
        {"INSER", false},             {"", false},                  {Value(), false},
        {"ÜPDATE", false},            {"DELETÉ", false},            {"in\u017fert into t", false},
    };
    for (const auto& [sql, write] : cases) EXPECT_EQ(Memory_Link::isWriteStatement(sql), write) << sql.repr();
}

// ---------------------------------------------------------------------------------------
// Placeholders and literal SQL

TEST_F(Driver, PrepareSQL) {
    auto d = make();
    Value bind = List{1};
    const PreparedSql p = d->prepareSQL(" \n\tSELECT ? , :name\u3000\n", bind);
    EXPECT_EQ(p.sql, "SELECT ? , :name");
    EXPECT_TRUE(p.bind.sameObject(bind));
    EXPECT_THROW(d->prepareSQL(Value(), bind), TypeError);
    EXPECT_THROW(d->prepareSQL(1, bind), TypeError);

    struct Case {
        const char* what;
        Value sql, bind;
        const char* expected;
    };
    const Value none;
    const Case cases[] = {
        {"positional", "SELECT * FROM t WHERE a = ? AND b = ?", List{1, 2}, "SELECT * FROM t WHERE a = %s AND b = %s"},
        {"tuple", "a = ?", Tuple{1}, "a = %s"},
        {"named", " SELECT * FROM t WHERE id = :id ", Map{{"id", 1}}, "SELECT * FROM t WHERE id = %(id)s"},
        {"integer name", "x = :1", Map{{1, "a"}}, "x = %(1)s"},
        {"whole names only", "a = :id AND b = :id2 AND c = :id_x", Map{{"id", 1}, {"id2", 2}},
         "a = %(id)s AND b = %(id2)s AND c = :id_x"},
        {"the longer name first in the map", "b = :id2, a = :id", Map{{"id2", 2}, {"id", 1}},
         "b = %(id2)s, a = %(id)s"},
        {"names after other characters", "(:a,:b)::text", Map{{"a", 1}, {"b", 2}}, "(%(a)s,%(b)s)::text"},
        {"a name with other characters", "x = :a-b", Map{{"a-b", 1}}, "x = %(a-b)s"},
        {"the longest whole name wins", "x = :a-b, y = :a", Map{{"a", 1}, {"a-b", 2}}, "x = %(a-b)s, y = %(a)s"},
        {"a colon without a name", "t = '12:30' AND a = :a", Map{{"a", 1}}, "t = '12:30' AND a = %(a)s"},
        {"no parameters keep their marks", " a = ? ", none, "a = ?"},
        {"an empty list", "a = ?", List{}, "a = ?"},
        {"a set is left alone", " a = ? ", Set{1}, "a = ?"},
        {"percent signs stay", "a LIKE '5%' AND b = ?", List{1}, "a LIKE '5%' AND b = %s"},
    };
    for (const Case& c : cases) {
        const PreparedSql r = Memory_Link::rewriteForMysql(c.sql, c.bind);
        EXPECT_EQ(r.sql, c.expected) << c.what;
        if (Utils::empty(c.bind)) EXPECT_TRUE(r.bind.isNone()) << c.what;
        else EXPECT_TRUE(r.bind.sameObject(c.bind)) << c.what;
    }
}

TEST_F(Driver, RealSql) {
    auto d = make();
    struct Case {
        const char* what;
        Value sql, bind, expected;
    };
    const Value none;
    const Case cases[] = {
        {"positional", "SELECT * FROM t WHERE a = ? AND b = ?", List{1, "x"}, "SELECT * FROM t WHERE a = 1 AND b = \"x\""},
        {"named, with an apostrophe", "WHERE n = :name", Map{{"name", "O'Brien"}}, "WHERE n = \"O\\'Brien\""},
        {"whole names in one pass", "a = :id, b = :id2", Map{{"id", ":id2"}, {"id2", 2}}, "a = \":id2\", b = 2"},
        {"double percent", "a LIKE '%%' AND b = ?", List{true}, "a LIKE '%' AND b = True"},
        {"a lone percent stays", "a LIKE 'x%' AND b = ?", List{none}, "a LIKE 'x%' AND b = None"},
        {"explicit %s", "a = %s, b = ?", Tuple{1, 2}, "a = 1, b = 2"},
        {"no bind values", "a = ?", none, "a = ?"},
        {"empty list", "a = ?", List{}, "a = ?"},
        {"empty map", "a = :x", Map{}, "a = :x"},
        {"other kinds", "a = ?", 5, "a = ?"},
        {"none with nothing to fill", none, none, none},
    };
    for (const Case& c : cases) EXPECT_EQ(d->getRealSql(c.sql, c.bind), c.expected) << c.what;

    try {
        d->getRealSql("a = ? AND b = ?", List{1});
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "not enough arguments for format string");
    }
    try {
        d->getRealSql("a = ?", List{1, 2});
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "not all arguments converted during string formatting");
    }
    EXPECT_THROW(d->getRealSql(none, List{1}), TypeError);
    EXPECT_THROW(d->getRealSql(5, Map{{"a", 1}}), TypeError);
    EXPECT_THROW(d->getRealSql(5), TypeError) << "the result must be text";
}

TEST_F(Driver, EscapeString) {
    auto d = make();
    const std::pair<Value, const char*> cases[] = {
        {"a\nb", "\"a\\nb\""},
        {std::string("\0\r\x1a\"'\\", 6), "\"\\0\\r\\Z\\\"\\'\\\\\""},
        {"中文é", "\"中文é\""},
        {5, "5"},
        {-5, "-5"},
        {Value(), "None"},
        {true, "True"},
        {Decimal("1.50"), "1.50"},
        {List{1, 2}, "[1, 2]"},
        // Text forms holding quotes are quoted like text, so no quote stays open.
        {List{"it's", "x"}, "\"[\\\"it\\'s\\\", \\'x\\']\""},
        {Bytes("a\"b"), "\"b\\'a\\\"b\\'\""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(d->escape_string(value), expected) << value.repr();
    EXPECT_EQ(BaseDriver::_special_chars_map['a'], "a");
    EXPECT_EQ(BaseDriver::_special_chars_map[26], "\\Z");
}

}  // namespace
