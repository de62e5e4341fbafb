// The connection manager without a database: name resolution, the engine lookup and its
// failures, what needs no driver, the by-name entry, and the registry seen through the
// probe driver of tests/database/support/probe_link.cpp. The registry with real SQLite
// drivers is in test_conn_hub_sqlite.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/conn_hub.h"
#include "Quendrix/helper/services.h"
#include "tests/database/support/plugin_root.h"
#include "tests/support/capture.h"

using namespace Quendrix;
using Quendrix::test::capture;
using Quendrix::test::Captured;

namespace {

constexpr const char* kCloseLine = "[Quendrix.database.driver.link_core -> close] 关闭连接\n";

// Installs the database settings: the default name and the connection maps.
void configure(const Value& defaultName, Map connections) {
    Config::load(Map{{"database", Map{{"default", defaultName}, {"connections", std::move(connections)}}}});
}

// Whether the calling thread has a driver registered for `name`: closing one prints the
// driver's close line, closing none prints nothing.
bool registered(DBManager& db, const Value& name) {
    const auto out = capture([&] { db.close(name); }).out;
    return out == kCloseLine;
}

template <class Error, class Fn>
void expectError(Fn&& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

class ConnHub : public ::testing::Test {
protected:
    void TearDown() override { Config::clear(); }
    test::ProbePluginRoot plugins;
    DBManager db;
};

TEST_F(ConnHub, NameChecksComeFirstAndTheDefaultIsReadOnEveryCall) {
    configure(5, Map{{"p", Map{{"type", "probe"}}}});
    // The argument is checked before the configuration is read.
    expectError<TypeError>([&] { db.connect(7); }, "Argument 'name' has incorrect type (expected unicode, got int)");
    expectError<TypeError>([&] { db.close(List{}); }, "Argument 'name' has incorrect type (expected unicode, got list)");
    // An integer default fails both connect and close, a blank name included.
    expectError<TypeError>([&] { db.connect(); }, "Expected unicode, got int");
    expectError<TypeError>([&] { db.connect(" \t"); }, "Expected unicode, got int");
    expectError<TypeError>([&] { db.close(); }, "Expected unicode, got int");
    // A given name works as usual.
    auto driver = db.connect("p");
    EXPECT_EQ(driver->typeName(), "Probe_Link");
    EXPECT_TRUE(registered(db, "p"));
    EXPECT_FALSE(registered(db, "p"));

    // A default of none stays none: the connection map is read under "None".
    configure(Value(), Map{{"None", Map{{"type", "PROBE"}}}});
    EXPECT_EQ(db.connect()->typeName(), "Probe_Link");
    EXPECT_EQ(db.connect(""), db.connect());
    EXPECT_TRUE(registered(db, Value()));
}

TEST_F(ConnHub, EngineTypesFindTheirPluginOrFailNamingIt) {
    struct Case {
        Value type;
        const char* message;
    };
    const Case notFound[] = {
        {"redis", "No module named 'Quendrix.database.driver.redis_link'"},
        {"Redis", "No module named 'Quendrix.database.driver.redis_link'"},
        {"../x", "No module named 'Quendrix.database.driver.../x_link'"},
        {"x/../../y", "No module named 'Quendrix.database.driver.x/../../y_link'"},
        {"a.b", "No module named 'Quendrix.database.driver.a.b_link'"},
        {5, "No module named 'Quendrix.database.driver.5_link'"},
        {1.5, "No module named 'Quendrix.database.driver.1.5_link'"},
        {std::string("x\0y", 3), "No module named 'Quendrix.database.driver.x\\x00y_link'"},
        {" sqlite", "No module named 'Quendrix.database.driver. sqlite_link'"},
    };
    for (const auto& c : notFound) {
        configure("c", Map{{"c", Map{{"type", c.type}}}});
        expectError<ModuleNotFoundError>([&] { db.connect(); }, c.message);
    }
    configure("c", Map{{"c", Map{{"type", "mongo"}}}});
    expectError<AttributeError>([&] { db.connect(); },
                                "module 'Quendrix.database.driver.mongo_link' has no attribute 'Mongo_Link'");

    // Nothing configured at all: the connection "mysql", an empty map, a MySQL driver.
    // No type, or a blank one, is MySQL too; building a driver opens no link.
    Config::clear();
    EXPECT_EQ(db.connect()->typeName(), "Mysql_Link");
    EXPECT_TRUE(registered(db, "mysql"));
    for (const Value& type : {Value(), Value(""), Value(" \n")}) {
        configure("c", Map{{"c", type.isNone() ? Map{} : Map{{"type", type}}}});
        auto driver = db.connect();
        EXPECT_EQ(driver->typeName(), "Mysql_Link");
        EXPECT_EQ(driver->dbType(), Value("mysql"));
        EXPECT_TRUE(registered(db, "c"));
    }

    // The type is lower-cased for the plug-in and capitalised for the class, and the map
    // handed over is the one the configuration gave (the driver writes its type there).
    configure("c", Map{{"c", Map{{"type", "pRoBe"}, {"prefix", "t_"}}}});
    auto driver = db.connect();
    EXPECT_EQ(driver->typeName(), "Probe_Link");
    EXPECT_EQ(driver->getConfig("prefix"), Value("t_"));
    EXPECT_EQ(driver->dbType(), Value("probe"));
    capture([&] { db.close(); });
}

TEST_F(ConnHub, ATypeThatIsNotAPlainNameLoadsNothing) {
    // A plug-in where the dotted type would lead: it announces its init when loaded.
    const auto planted = Loader::pluginRoot() / "Quendrix/database/driver/a/b_link.so";
    std::filesystem::create_directories(planted.parent_path());
    std::filesystem::create_symlink(std::filesystem::path(QUENDRIX_BUILD_DIR) / "tests/plugins/probe.so", planted);
    for (const char* type : {"a.b", "A.B"}) {
        configure("c", Map{{"c", Map{{"type", type}}}});
        const auto printed = capture([&] {
            expectError<ModuleNotFoundError>([&] { db.connect(); },
                                             "No module named 'Quendrix.database.driver.a.b_link'");
        });
        EXPECT_EQ(printed.out, "") << type;
        EXPECT_FALSE(registered(db, "c"));
    }
}

TEST_F(ConnHub, ASettingThatIsNotAMapFailsOnItsGet) {
    const std::pair<Value, const char*> cases[] = {
        {"sqlite", "'unicode' object has no attribute 'get'"},
        {List{"a"}, "'list' object has no attribute 'get'"},
        {Value(), "'NoneType' object has no attribute 'get'"},
        {3, "'int' object has no attribute 'get'"},
    };
    for (const auto& [setting, message] : cases) {
        configure("c", Map{{"c", setting}});
        expectError<AttributeError>([&] { db.connect(); }, message);
        EXPECT_FALSE(registered(db, "c"));
    }
}

TEST_F(ConnHub, AFailedBuildLeavesNoEntryAndIsTriedAgain) {
    configure("c", Map{{"c", Map{{"type", "redis"}}}});
    EXPECT_THROW(db.connect(), ModuleNotFoundError);
    EXPECT_FALSE(registered(db, "c"));

    // The driver's constructor fails after the plug-in loaded.
    configure("c", Map{{"c", Map{{"type", "probe"}, {"fail_build", true}}}});
    expectError<ValueError>([&] { db.connect(); }, "the probe refuses to be built");
    EXPECT_FALSE(registered(db, "c"));

    configure("c", Map{{"c", Map{{"type", "probe"}}}});
    auto driver = db.connect();
    EXPECT_EQ(db.connect(), driver);
    capture([&] { db.close("c"); });
}

TEST_F(ConnHub, CloseForgetsTheEntryEvenWhenTheDriversCloseFails) {
    configure("c", Map{{"stuck", Map{{"type", "probe"}, {"fail_close", true}}}});
    auto driver = db.connect("stuck");
    const auto printed = capture([&] { db.close("stuck"); });
    EXPECT_EQ(printed.out, kCloseLine);
    EXPECT_NE(printed.err.find("the probe's link is stuck"), std::string::npos) << printed.err;
    EXPECT_NE(db.connect("stuck"), driver) << "the entry was removed, so a new driver is built";
    capture([&] { db.close("stuck"); });

    // Closing a name never connected builds nothing and prints nothing.
    const auto nothing = capture([&] { db.close("never"); });
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "");
}

TEST_F(ConnHub, WhatNeedsNoDriverBuildsNone) {
    // Every driver build fails here, so anything that tried would raise.
    configure("c", Map{{"c", Map{{"type", "redis"}}}});
    EXPECT_EQ(db.getFieldType("varchar(32)"), "str");
    EXPECT_EQ(db.getFieldBindType("int"), Value::Kind::Int);
    EXPECT_EQ(db.toFieldType("int(11)", "42"), Value(42));
    auto raw = db.Raw("a + ?", List{1});
    EXPECT_EQ(raw->value(), Value("a + ?"));
    EXPECT_EQ(raw->bind(), Value(List{1}));

    // Argument checks come before the driver.
    const auto sqlError = "Argument 'sql' has incorrect type (expected unicode, got int)";
    expectError<TypeError>([&] { db.query(1); }, sqlError);
    expectError<TypeError>([&] { db.execute(1); }, sqlError);
    expectError<TypeError>([&] { db.statement(1); }, sqlError);
    expectError<TypeError>([&] { db.Raw(1); }, "Argument 'value' has incorrect type (expected unicode, got int)");
    expectError<TypeError>([&] { db.getFields(1); },
                           "Argument 'tableName' has incorrect type (expected unicode, got int)");
    expectError<TypeError>([&] { db.getTableInfo("t", 1); },
                           "Argument 'fetch' has incorrect type (expected unicode, got int)");
    expectError<TypeError>([&] { db.transaction(Value(1)); },
                           "Argument 'name' has incorrect type (expected unicode, got int)");

    // Everything else reaches for the default driver.
    EXPECT_THROW(db.getVersion(), ModuleNotFoundError);
    EXPECT_THROW(db.fetchall("SELECT 1"), ModuleNotFoundError);
    EXPECT_THROW(db.commit(), ModuleNotFoundError);
    const auto printed = capture([&] { EXPECT_THROW(db.transaction(), ModuleNotFoundError); });
    EXPECT_EQ(printed.out,
              "[Quendrix.database.driver.transaction.commitflow_switch -> transaction] OOOOO执行数据库事务 with闭包方法\n");
    EXPECT_FALSE(registered(db, "c"));
}

TEST_F(ConnHub, TheByNameEntryBuildsTheDefaultDriverBeforeLookingUp) {
    configure("c", Map{{"c", Map{{"type", "redis"}}}});
    // The manager's own operations need no driver when they need none by themselves.
    EXPECT_EQ(db.call("getFieldType", List{"int(11)"}), Value("int"));
    EXPECT_EQ(db.call("getFieldBindType", List{"datetime"}), Value("datetime.datetime"));
    // A name the manager does not define reaches for the driver first.
    EXPECT_THROW(db.call("noSuchOperation"), ModuleNotFoundError);

    configure("c", Map{{"c", Map{{"type", "probe"}}}});
    expectError<AttributeError>([&] { db.call("noSuchOperation", List{1, 2}); },
                                "'Probe_Link' object has no attribute 'noSuchOperation'");
    EXPECT_TRUE(registered(db, "c")) << "the default driver was built and registered before the failure";

    expectError<AttributeError>([&] { db.call("startTransXa", List{"x"}); },
                                "'Probe_Link' object has no attribute 'startTransXa'");
    expectError<AttributeError>([&] { db.prepareXa("x"); }, "'Probe_Link' object has no attribute 'prepareXa'");
    EXPECT_EQ(db.call("parseSavepoint", List{"trans2"}), Value("SAVEPOINT trans2"));
    EXPECT_EQ(db.call("parseSavepointRollBack", List{Value()}), Value("ROLLBACK TO SAVEPOINT None"));
    EXPECT_EQ(db.call("supportSavepoint"), Value(true));
    EXPECT_EQ(db.call("getConfig", List{"TYPE"}), Value("probe"));
    EXPECT_EQ(db.call("prepareSQL", List{"  SELECT 1 ", List{2}}), Value(Tuple{"SELECT 1", List{2}}));
    EXPECT_EQ(db.call("dbType"), Value("probe"));
    const Value driver = db.call("connect");
    ASSERT_TRUE(driver.isObject());
    EXPECT_EQ(driver.asObject(), std::static_pointer_cast<Object>(db.connect()));

    expectError<TypeError>([&] { db.call("query"); }, "query() takes from 1 to 3 positional arguments but 0 were given");
    expectError<TypeError>([&] { db.call("getLastSql", List{1}); },
                           "getLastSql() takes 0 positional arguments but 1 was given");
    EXPECT_THROW(db.call("getBuilder"), TypeError);
    expectError<TypeError>([&] { db.call("select", List{1}); }, "a query object is needed, got int");
    capture([&] { db.call("close"); });
    EXPECT_FALSE(registered(db, "c"));
}

// A driver plug-in written as a third-party engine would be (support/plain_link.cpp): it
// supplies BaseDriver's twelve abstract operations and nothing else, runs its statements
// its own way, and ships its builder. The manager builds it and everything works on it.
TEST_F(ConnHub, AnEngineThatSuppliesTheTwelveAbstractOperationsWorks) {
    configure("p", Map{{"p", Map{{"type", "plain"}}}});
    const Captured built = capture([&] { EXPECT_EQ(db.connect()->typeName(), "Plain_Link"); });
    EXPECT_EQ(built.err, "");
    const Value row = Map{{"sql", "SELECT 1"}, {"depth", 0}};
    EXPECT_EQ(db.query("SELECT 1"), Value(List{row}));
    EXPECT_EQ(db.fetchone("SELECT 1"), row);
    EXPECT_EQ(db.execute("INSERT INTO t VALUES (1)"), Value(1));
    EXPECT_EQ(db.getVersion(), Value("plain 1"));
    EXPECT_EQ(db.getPk("t"), Value());
    Value inside;
    const Captured scoped = capture([&] {
        db.transaction()->run([&](Transaction& t) { inside = t.query("SELECT 2"); });
        db.table("t")->select();
    });
    EXPECT_EQ(inside, Value(List{Map{{"sql", "SELECT 2"}, {"depth", 1}}}));
    EXPECT_NE(scoped.out.find("_connect type is <class 'Quendrix.database.driver.plain_link.Plain_Link'>\n"),
              std::string::npos)
        << scoped.out;
    EXPECT_NE(scoped.out.find("执行查询操作： SELECT * FROM `t` \n"), std::string::npos) << scoped.out;
    EXPECT_EQ(db.connect()->transTimes(), 0);
    capture([&] { db.close(); });
}

TEST_F(ConnHub, ThreadNumbersAreNeverReused) {
    const auto mine = detail::threadNumber();
    EXPECT_EQ(detail::threadNumber(), mine);
    std::set<std::uint64_t> seen{mine};
    for (int i = 0; i < 8; ++i) {
        std::uint64_t number = 0;
        std::thread([&] { number = detail::threadNumber(); }).join();
        EXPECT_TRUE(seen.insert(number).second) << "number " << number << " came back for a new thread";
    }
}

}  // namespace
