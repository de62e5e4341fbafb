// The query object itself: construction, the options map handed out live, the keys,
// newQuery, and the terminal operations with select() printing through its driver.
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/query/query_contract.h"
#include "Quendrix/database/query/query_core.h"
#include "tests/database/test_host.h"
#include "tests/support/capture.h"

using namespace Quendrix;

// Compilation fails if QueryInterface stops being abstract.
static_assert(std::is_abstract_v<QueryInterface>);

// A fresh query has empty options and no key or auto-increment. Its prefix comes from the driver's
// PREFIX setting, or "" when none is configured.
TEST(Query, FreshQuery) {
    auto driver = test::TestHost::create(Map{{"PREFIX", "qx_"}});
    auto q = driver->newQuery();
    EXPECT_EQ(q->typeName(), "Query");
    EXPECT_EQ(q->getDriver(), driver);
    EXPECT_EQ(q->getOptions().repr(), "{}");
    EXPECT_TRUE(q->getOptions("table").isNone());
    EXPECT_TRUE(q->getPk().isNone());
    EXPECT_TRUE(q->getAutoInc().isNone());
    EXPECT_EQ(q->_prefix, Value("qx_"));
    EXPECT_EQ(test::TestHost::create()->newQuery()->_prefix, Value(""));

    // The prefix is read once.
    driver->getConfig().asMap().set("PREFIX", "other_");
    // The prefix is copied at construction, so later configuration changes don't reach an existing
    // query.
    EXPECT_EQ(q->_prefix, Value("qx_"));
}

// Construction reads the driver's configuration: a null driver gives AttributeError, and a
// getConfig KeyError passes through.
TEST(Query, ConstructionFailsWithItsDriver) {
    EXPECT_THROW(BaseQuery(nullptr), AttributeError);

    struct Refusing : test::TestHost {
        Refusing() : TestHost(Map{}) {}
        Value getConfig(const Value&, const Value&) override { throw KeyError("no configuration"); }
    };
    EXPECT_THROW(BaseQuery::create(std::make_shared<Refusing>()), KeyError);
}

// getOptions returns the stored objects themselves, not copies. A null, empty or blank name yields
// the whole map, and names match case-insensitively. A dotted name reaches into a nested entry.
TEST(Query, GetOptionsHandsOutTheLiveEntries) {
    auto q = test::TestHost::create()->newQuery();
    const Value whole = q->getOptions();
    for (const Value& name : {Value(), Value(""), Value("   ")})
        EXPECT_TRUE(q->getOptions(name, "default").sameObject(whole)) << name.repr();
    whole.asMap().set("extra", 1);
    EXPECT_EQ(q->getOptions("EXTRA"), Value(1));

    q->table("user");
    const Value tables = q->getOptions("table");
    for (const char* spelling : {"TABLE", "Table", "tAbLe"})
        EXPECT_TRUE(q->getOptions(spelling).sameObject(tables)) << spelling;
    // Mutating the returned list mutates the query's own option.
    tables.asList().push_back("more");
    EXPECT_EQ(q->getOptions("table").repr(), "['user', 'more']");

    EXPECT_EQ(q->getOptions("union.type", "none yet"), Value("none yet"));
    q->unionAll("t");
    for (const char* spelling : {"union.type", "UNION.TYPE", "Union.Type"})
        EXPECT_EQ(q->getOptions(spelling), Value("UNION ALL")) << spelling;

    q->limit(5).having(Value());
    // A dotted path into a value that has no such member falls back to the default.
    EXPECT_EQ(q->getOptions("limit.x", "d"), Value("d"));
    // A key stored as None returns None, not the default.
    EXPECT_TRUE(q->getOptions("having", "d").isNone());
    EXPECT_EQ(q->getOptions("missing", "d"), Value("d"));

    try {
        q->getOptions(5);
        FAIL() << "an integer name was accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'name' has incorrect type (expected unicode, got int)");
    }
}

TEST(Query, KeysAndAutoIncrement) {
    auto q = test::TestHost::create()->newQuery();
    Value names = List{"a", "b"};
    // pk copies its argument, so appending "c" afterwards leaves the stored ['a', 'b'].
    q->pk(names);
    names.asList().push_back("c");
    EXPECT_EQ(q->getPk().repr(), "['a', 'b']");

    struct Case {
        Value pk;
        const char* stored;
    };
    const Case cases[] = {
        {Tuple{"id"}, "['id']"},         {Set{"x", "y"}, "['x', 'y']"}, {"id", "'id'"},
        {7, "'7'"},                      {Value(), "'None'"},          {Map{{"a", 1}}, "\"{'a': 1}\""},
    };
    // Tuples and sets are stored as lists; any other value is stored as its text form, e.g. 7 as
    // '7' and None as 'None'.
    for (const Case& c : cases) EXPECT_EQ(q->pk(c.pk).getPk().repr(), c.stored) << c.stored;

    EXPECT_EQ(q->autoinc("id").getAutoInc(), Value("id"));
    // A rejected integer leaves the previous "id" in place.
    EXPECT_THROW(q->autoinc(7), TypeError);
    EXPECT_EQ(q->getAutoInc(), Value("id"));
    EXPECT_TRUE(q->autoinc(Value()).getAutoInc().isNone());
}

TEST(Query, NewQueryStartsAfreshOnTheSameDriver) {
    auto driver = test::TestHost::create(Map{{"prefix", "a_"}});
    auto q = driver->newQuery();
    q->table("user").pk("id").autoinc("id");
    driver->getConfig().asMap().set("prefix", "b_");

    // Unlike the query's own prefix, newQuery re-reads the configuration, so the fresh query gets
    // "b_". It shares the driver but none of the table, pk or autoinc state.
    auto fresh = q->newQuery();
    EXPECT_NE(fresh, q);
    EXPECT_EQ(fresh->getDriver(), driver);
    EXPECT_EQ(fresh->typeName(), "Query");
    EXPECT_EQ(fresh->getOptions().repr(), "{}");
    EXPECT_TRUE(fresh->getPk().isNone());
    EXPECT_TRUE(fresh->getAutoInc().isNone());
    EXPECT_EQ(fresh->_prefix, Value("b_"));
}

// select prints its trace and the driver's SQL line but returns None whatever the driver answers.
// The data argument does not affect the output, and options are left as they were.
TEST(QuerySelect, PrintsItsLineThenTheBuildersAndTheDrivers) {
    auto driver = test::TestHost::create();
    driver->answer = "ignored";
    auto q = driver->newQuery();
    q->table("user");
    Value result = "unset";
    const auto printed = test::capture([&] { result = q->select(Map{{"any", "data"}}); });
    EXPECT_TRUE(result.isNone());
    EXPECT_EQ(printed.out,
              "[Quendrix.database.query.query_core -> select] 查找记录\n"
              "[Quendrix.database.builder.sql_composer -> select] 生成查询SQL\n"
              "[Quendrix.database.builder.sql_composer -> parseTable] table分析\n"
              "_tables =  ['user']\n"
              "执行查询操作： SELECT * FROM `user` \n");

    const auto twice = test::capture([&] { q->select(); });
    EXPECT_EQ(twice.out, printed.out);
    EXPECT_EQ(driver->selects, 2);
    EXPECT_EQ(q->getOptions().repr(), "{'table': ['user']}");
}

// The Failing driver's error escapes after only the query's own line is printed.
TEST(QuerySelect, AFailingDriverFailsAfterTheDiagnosticLine) {
    struct Failing : test::TestHost {
        Failing() : TestHost(Map{}) {}
        Value select(BaseQuery&) override { throw ValueError("cannot render"); }
    };
    auto q = BaseQuery::create(std::make_shared<Failing>());
    test::Captured printed;
    // printed is never assigned when capture throws, so the second capture catches inside to keep
    // its output.
    EXPECT_THROW(printed = test::capture([&] { q->select(); }), ValueError);
    const auto again = test::capture([&] {
        try {
            q->select();
        } catch (const ValueError&) {
        }
    });
    EXPECT_EQ(again.out, "[Quendrix.database.query.query_core -> select] 查找记录\n");
}

// Each reserved operation returns None without printing, calling the driver or touching options,
// yet still rejects arguments of the wrong type.
TEST(QueryTerminal, ReservedOperationsReturnNoneAndCheckTheirArguments) {
    auto driver = test::TestHost::create();
    auto q = driver->newQuery();
    q->table("t");
    const auto printed = test::capture([&] {
        EXPECT_TRUE(q->find().isNone());
        EXPECT_TRUE(q->value("f").isNone());
        EXPECT_TRUE(q->column("a,b").isNone());
        EXPECT_TRUE(q->column("a", "id").isNone());
        EXPECT_TRUE(q->save().isNone());
        EXPECT_TRUE(q->save(List{1}, true).isNone());
        EXPECT_TRUE(q->upsert(Map{}).isNone());
        EXPECT_TRUE(q->insert(Map{{"a", 1}}, true).isNone());
        EXPECT_TRUE(q->insertAll(List{}, 10).isNone());
        EXPECT_TRUE(q->insertGetId(Map{{"a", 1}}).isNone());
        EXPECT_TRUE(q->update().isNone());
        EXPECT_TRUE(q->update(Value()).isNone());
        EXPECT_TRUE(q->update(Map{{"a", 1}}).isNone());
        EXPECT_TRUE(q->delete_(true).isNone());
        EXPECT_TRUE(q->getLastSql().isNone());
    });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(driver->selects, 0);
    EXPECT_EQ(q->getOptions().repr(), "{'table': ['t']}");
    EXPECT_TRUE(BaseQuery::defaultList().asList().empty());

    EXPECT_THROW(q->value(1), TypeError);
    EXPECT_THROW(q->column("a", 1), TypeError);
    try {
        q->update(List{});
        FAIL() << "a list was accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'data' has incorrect type (expected dict, got list)");
    }
}

// insertGetId dispatches through the virtual insert, passing the data and True.
TEST(QueryTerminal, InsertGetIdReachesARedefinedInsert) {
    struct Recording : BaseQuery {
        using BaseQuery::BaseQuery;
        Value insert(const Value& data, const Value& getLastInsID) override {
            return List{data, getLastInsID};
        }
    };
    Recording q(test::TestHost::create());
    EXPECT_EQ(q.insertGetId(Map{{"a", 1}}).repr(), "[{'a': 1}, True]");
}
