// The SQL builder: SELECT text and printed lines byte for byte, table lists with prefix,
// aliases and repeats, identifier quoting, raw subqueries, and the engine plug-ins found
// by name.
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/query/raw.h"
#include "tests/database/test_host.h"
#include "tests/support/capture.h"

using namespace Quendrix;

namespace {

// The line expected on stderr for each distinct Raw entry in a table list; the worked examples
// count how often it appears.
constexpr const char* kRawLogLine = "[critical] table分析，TODO：Raw表达式\n";

// Counts non-overlapping occurrences, because each search resumes after the whole match:
// count("aaaa", "aa") is 2, and an empty text gives 0.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A query of a driver with the given prefix whose options map holds `options`.
std::shared_ptr<BaseQuery> queryWith(const char* prefix, const Map& options) {
    // Each call makes its own host, so the prefix and the options of one case never reach another.
    auto q = test::TestHost::create(Map{{"prefix", prefix}})->newQuery();
    // Options are written straight into the options map, so the builder sees exactly these values
    // without the query's own setters reshaping them.
    for (const auto& [key, value] : options) q->getOptions().asMap().set(key, value);
    return q;
}

}  // namespace

TEST(SqlComposer, SelectWorkedExamples) {
    const Value raw = Raw::create("(SELECT 1) x");
    struct Case {
        const char* prefix;
        Map options;
        const char* tablesLine;
        const char* sql;
        std::size_t rawLogs;
    };
    // Rows read as prefix, options, printed table list, SQL, and Raw log count. A Raw entry
    // renders as nothing, which leaves two spaces after FROM. Tables differing only in case, or a
    // name whose prefixed form repeats a table, collapse to the first. Two equal Raws log once:
    // three Raws of which two match give 2.
    const Case cases[] = {
        {"", {{"table", List{"user"}}}, "['user']", "SELECT * FROM `user` ", 0},
        {"", {{"table", List{"user"}}, {"alias", Map{{"user", "u"}}}}, "['user']", "SELECT * FROM `user` `u` ", 0},
        {"qx_", {{"name", List{"order"}}}, "[]", "SELECT * FROM `qx_order` ", 0},
        {"qx_",
         {{"table", List{"user"}}, {"name", List{"order"}}, {"alias", Map{{"user", "u"}, {"qx_order", "o"}}}},
         "['user']",
         "SELECT * FROM `user` `u`,`qx_order` `o` ",
         0},
        {"", {{"table", List{"user", "User"}}}, "['user', 'User']", "SELECT * FROM `user` ", 0},
        {"", {{"table", List{"user"}}, {"name", List{"user"}}}, "['user']", "SELECT * FROM `user` ", 0},
        {"", {{"table", List{"a", "b"}}, {"field", List{}}}, "['a', 'b']", "SELECT * FROM `a`,`b` ", 0},
        {"", {{"table", List{"db.user"}}, {"field", " * "}}, "['db.user']", "SELECT * FROM `db`.`user` ", 0},
        {"", {{"table", List{raw}}}, "[Raw('(SELECT 1) x')]", "SELECT * FROM  ", 1},
        {"", {{"table", List{"user", raw}}}, "['user', Raw('(SELECT 1) x')]", "SELECT * FROM `user` ", 1},
        {"", {{"table", List{raw, raw, Raw::create("(SELECT 2) y")}}}, "[Raw('(SELECT 1) x'), Raw('(SELECT 1) x'), Raw('(SELECT 2) y')]", "SELECT * FROM  ", 2},
        {"", {}, "[]", "SELECT * FROM  ", 0},
        {"", {{"table", List{"a"}}, {"field", List{"id", "db.name", "count(*)"}}}, "['a']",
         "SELECT `id`,`db`.`name`,count(*) FROM `a` ", 0},
        {"", {{"table", List{"a{TABLE}"}}}, "['a{TABLE}']", "SELECT * FROM `a{TABLE}` ", 0},
    };
    for (const Case& c : cases) {
        auto q = queryWith(c.prefix, c.options);
        // The host built by queryWith is a TestHost, so the downcast reaches its builder.
        auto* driver = static_cast<test::TestHost*>(q->getDriver().get());
        std::string sql;
        const auto printed = test::capture([&] { sql = driver->builder().select(*q); });
        EXPECT_EQ(sql, c.sql);
        // The printed list shows only the "table" option as given, before any deduplication. A
        // "name" alone, as in the qx_order case, prints "[]".
        EXPECT_EQ(printed.out, std::string("[Quendrix.database.builder.sql_composer -> select] 生成查询SQL\n"
                                           "[Quendrix.database.builder.sql_composer -> parseTable] table分析\n"
                                           "_tables =  ") + c.tablesLine + "\n");
        // The SQL is streamed into the failure message to identify the failing case.
        EXPECT_EQ(count(printed.err, kRawLogLine), c.rawLogs) << c.sql;
    }
}

TEST(SqlComposer, RenderingLeavesTheQueryAsItWas) {
    auto q = test::TestHost::create(Map{{"prefix", "qx_"}})->newQuery();
    q->table("user u").name("user");
    const Value tables = q->getOptions("table");
    const std::string before = q->getOptions().repr();
    auto& builder = static_cast<test::TestHost&>(*q->getDriver()).builder();

    std::string first, second;
    const auto once = test::capture([&] { first = builder.select(*q); });
    const auto again = test::capture([&] { second = builder.select(*q); });
    // "user u" splits into the table and its alias, and the name "user" gains the prefix. The
    // prefixed form differs from "user", so both tables stay.
    EXPECT_EQ(first, "SELECT * FROM `user` `u`,`qx_user` ");
    EXPECT_EQ(second, first);
    EXPECT_EQ(again.out, once.out);
    EXPECT_EQ(q->getOptions().repr(), before);
    EXPECT_TRUE(q->getOptions("table").sameObject(tables));
    EXPECT_EQ(q->getTable(), Value("user"));
}

TEST(SqlComposer, ParseTable) {
    struct Case {
        const char* prefix;
        Map options;
        const char* table;
    };
    // Dedup and alias lookup ignore case: "User" takes the alias keyed "user", and the name
    // "order" becomes qx_order, which matches "QX_order". A non-text entry such as 5 is written
    // bare, with its alias keyed by the same value. A Tuple is read like a List.
    const Case cases[] = {
        {"qx_", {{"table", List{"user"}}, {"name", List{"user"}}}, "`user`,`qx_user`"},
        {"", {{"table", List{"User", "user"}}}, "`User`"},
        {"qx_", {{"table", List{"QX_order"}}, {"name", List{"order"}}}, "`QX_order`"},
        {"", {{"table", List{"User"}}, {"alias", Map{{"user", "u"}}}}, "`User` `u`"},
        {"", {{"table", List{"a", 5}}, {"alias", Map{{5, "five"}}}}, "`a`,5 `five`"},
        {"", {{"table", Tuple{"a", "b"}}}, "`a`,`b`"},
    };
    for (const Case& c : cases) {
        auto q = queryWith(c.prefix, c.options);
        auto& builder = static_cast<test::TestHost&>(*q->getDriver()).builder();
        std::string table;
        // The table option is passed explicitly, with an empty List when it is absent.
        test::capture([&] { table = builder.parseTable(*q, q->getOptions("table", List{})); });
        EXPECT_EQ(table, c.table);
    }

    // Without tables each call starts from an empty list of its own.
    auto a = queryWith("", {{"name", List{"a"}}});
    auto b = queryWith("", {{"name", List{"b"}}});
    auto& builder = static_cast<test::TestHost&>(*a->getDriver()).builder();
    std::string first, second;
    test::capture([&] {
        first = builder.parseTable(*a);
        second = builder.parseTable(*b);
    });
    EXPECT_EQ(first, "`a`");
    EXPECT_EQ(second, "`b`");
}

TEST(SqlComposer, ParseKeyAndParseField) {
    auto q = test::TestHost::create()->newQuery();
    auto& builder = static_cast<test::TestHost&>(*q->getDriver()).builder();
    struct Case {
        Value key;
        const char* sql;
    };
    // Integers stay bare, and surrounding spaces are trimmed. Text holding *, parentheses, commas,
    // whitespace, backticks or quotes passes through unchanged. A dotted key is split and each
    // part quoted, so "a." gives `a`.``. None is quoted as its text `None`.
    const Case cases[] = {
        {5, "5"},
        {-12, "-12"},
        {" user ", "`user`"},
        {"*", "*"},
        {"t.*", "t.*"},
        {"count(*)", "count(*)"},
        {"a,b", "a,b"},
        {"user u", "user u"},
        {"a\tb", "a\tb"},
        {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"`user`", "`user`"},
        {"x'y", "x'y"},
        {"x\"y", "x\"y"},
        {"db.user", "`db`.`user`"},
        {"a.b.c", "`a`.`b`.`c`"},
        {"a.", "`a`.``"},
        {"user-log", "`user-log`"},
        {"表", "`表`"},
        {"", "``"},
        {Value(), "`None`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(builder.parseKey(*q, c.key), c.sql) << c.key.repr();
        // With the third argument set to true, every case above still renders the same.
        EXPECT_EQ(builder.parseKey(*q, c.key, true), c.sql) << c.key.repr();
    }

    // No field list, an empty list, or a star with or without spaces all mean every column.
    for (const Value& fields : {Value(), Value(List{}), Value(" * "), Value("*")})
        EXPECT_EQ(builder.parseField(*q, fields), "*") << fields.repr();
    EXPECT_EQ(builder.parseField(*q, List{"id", "name"}), "`id`,`name`");
    // A text field list is taken as written, so the comma and the space survive without quoting.
    EXPECT_EQ(builder.parseField(*q, "id, name"), "id, name");
}

TEST(SqlComposer, EnginePluginsAreFoundByName) {
    // Builder classes are looked up by class name inside the builder package.
    auto mysql = Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Mysql_Composer");
    auto sqlite = Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Sqlite_Composer");
    EXPECT_EQ(mysql->name(), "Mysql_Composer");
    EXPECT_NE(mysql, sqlite);

    auto driver = test::TestHost::create({}, "Sqlite_Composer");
    auto builder = (*sqlite)(*driver);
    EXPECT_EQ(&builder->driver, driver.get());
    auto q = driver->newQuery();
    q->table("t");
    test::capture([&] { EXPECT_EQ(builder->select(*q), "SELECT * FROM `t` "); });

    try {
        Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Redis_Composer");
        FAIL() << "an unknown builder was found";
    } catch (const AttributeError& e) {
        // The lookup fails with AttributeError naming the package and the missing attribute.
        EXPECT_STREQ(e.what(), "module 'Quendrix.database.builder' has no attribute 'Redis_Composer'");
    }
    // The query class is not a builder.
    EXPECT_THROW(Loader::findInPackage<ComposerClass>("Quendrix.database.query", "Query"), TypeError);
}
