// Mysql_Link against the MariaDB test server: the plug-in, connections and their options,
// the liveness check, statement execution and its failure rules.
#include <gtest/gtest.h>

#include <regex>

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

}  // namespace
