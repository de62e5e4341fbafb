// Sqlite_Schema on a real database file with an attached database and a temporary table:
// the statements it sends (as the driver's trace records them), the field records and
// their cache, and the usage figures.
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/services.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;

namespace {

class SqliteSchema : public ::testing::Test {
protected:
    void SetUp() override {
        // A relative database under the data directory: its name ("main.db") is the first
        // part of the schema records' keys.
        Env::setAttr("RUNTIME_PATH", dir.path().string());
        auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
        link = (*cls)(Map{{"database", "main.db"}, {"trigger_sql", false}});
        for (const char* sql : {"CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(20) NOT NULL "
                                "DEFAULT 'x', price DECIMAL(10,2) DEFAULT 1.50, born DATE, extra)",
                                "CREATE TABLE `we``ird` (a TEXT, b INT, PRIMARY KEY (a, b))",
                                "CREATE TEMP TABLE scratch (v)"})
            link->execute(sql);
        for (int i = 0; i < 10; ++i) link->execute("INSERT INTO users (name) VALUES (?)", List{"u" + std::to_string(i)});
        link->execute("ATTACH DATABASE ? AS aux", List{(dir.path() / "aux.db").string()});
        link->execute("CREATE TABLE aux.users (id)");
        link->execute("INSERT INTO aux.users VALUES (1)");
    }
    void TearDown() override { Env::resetAttr("RUNTIME_PATH"); }
    // The value of a single-row statement, for expected figures.
    Value figure(const char* sql, const char* field) { return link->value(sql, field); }

    test::TempDir dir;
    std::shared_ptr<BaseDriver> link;
};

TEST_F(SqliteSchema, VersionDatabasesAndTables) {
    const Value version = link->getVersion();
    ASSERT_TRUE(version.isText());
    EXPECT_EQ(version, figure("SELECT sqlite_version() AS v", "v"));
    link->getVersion();
    EXPECT_EQ(link->getLastSql(), Value("SELECT SQLITE_VERSION() as version"));

    const Value databases = link->getDatabases();
    EXPECT_EQ(databases.repr(), link->getDatabases(false).repr());
    std::vector<std::string> names;
    for (const Value& row : databases.asList()) names.push_back(row.asMap().get("name").str());
    EXPECT_EQ(names, (std::vector<std::string>{"main", "temp", "aux"}));
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA database_list"));

    // Main and temporary tables in name order, without sqlite_sequence, whatever is asked.
    EXPECT_EQ(link->getTables().repr(), "['scratch', 'users', 'we`ird']");
    EXPECT_EQ(link->getTables("aux", "p_", false).repr(), "['scratch', 'users', 'we`ird']");
    EXPECT_EQ(link->getLastSql(), Value("SELECT `name` FROM `sqlite_master` WHERE type='table' UNION ALL SELECT "
                                        "name FROM sqlite_temp_master WHERE type='table' ORDER BY name"));
}

TEST_F(SqliteSchema, FieldsAndTheirCache) {
    const Value fields = link->getFields("users");
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA table_info ( `users` )"));
    EXPECT_EQ(fields.repr(),
              "{'id': {'name': 'id', 'type': 'INTEGER', 'notnull': False, 'default': None, 'primary': True, "
              "'autoinc': True, 'comment': ''}, "
              "'name': {'name': 'name', 'type': 'VARCHAR(20)', 'notnull': True, 'default': \"'x'\", 'primary': False, "
              "'autoinc': False, 'comment': ''}, "
              "'price': {'name': 'price', 'type': 'DECIMAL(10,2)', 'notnull': False, 'default': Decimal('1.50'), "
              "'primary': False, 'autoinc': False, 'comment': ''}, "
              "'born': {'name': 'born', 'type': 'DATE', 'notnull': False, 'default': None, 'primary': False, "
              "'autoinc': False, 'comment': ''}, "
              "'extra': {'name': 'extra', 'type': '', 'notnull': False, 'default': None, 'primary': False, "
              "'autoinc': False, 'comment': ''}}");

    // Served from the cache, in any letter case, as the cached map itself.
    link->execute("SELECT 1");
    EXPECT_TRUE(link->getFields("USERS").sameObject(fields));
    EXPECT_EQ(link->getLastSql(), Value("SELECT 1"));
    EXPECT_FALSE(link->getFields("USERS", true).sameObject(fields)) << "forced: read again";
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA table_info ( `USERS` )"));

    // A backtick in the name is doubled; of a two-column key only the first column is
    // primary and auto-increment.
    const Value weird = link->getFields("we`ird");
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA table_info ( `we``ird` )"));
    EXPECT_EQ(weird.asMap().get("a").asMap().get("primary"), Value(true));
    EXPECT_EQ(weird.asMap().get("a").asMap().get("autoinc"), Value(true));
    EXPECT_EQ(weird.asMap().get("b").asMap().get("primary"), Value(false));

    // SQLite folds the case of ASCII letters only: "Äx" and "äx" are two tables, and the
    // cache tells them apart.
    link->execute("CREATE TABLE \"Äx\" (a INTEGER)");
    link->execute("CREATE TABLE \"äx\" (b INTEGER)");
    EXPECT_EQ(link->getFields("Äx").repr().substr(0, 6), "{'a': ");
    EXPECT_EQ(link->getFields("äx").repr().substr(0, 6), "{'b': ");

    // No such table (a point is part of the name): an empty map, not cached.
    EXPECT_EQ(link->getFields("aux.users").repr(), "{}");
    link->execute("SELECT 1");
    link->getFields("aux.users");
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA table_info ( `aux.users` )"));
    EXPECT_THROW(link->getFields(1), TypeError);

    // The records built on the fields.
    EXPECT_EQ(link->getPk("users"), Value("id"));
    EXPECT_EQ(link->getAutoInc("users"), Value("id"));
}

TEST_F(SqliteSchema, DatabaseUsage) {
    const Value bytes = figure("PRAGMA `main`.page_size", "page_size").asInt() *
                        figure("PRAGMA `main`.page_count", "page_count").asInt();
    const Value auxBytes = figure("PRAGMA `aux`.page_size", "page_size").asInt() *
                           figure("PRAGMA `aux`.page_count", "page_count").asInt();
    auto row = [](const Value& db, const Value& data) {
        return Value(Map{{"database", db},
                         {"tables", 3},
                         {"records", 10},
                         {"data_usage", data},
                         {"index_usage", "0 Bytes"},
                         {"free_usage", "0 Bytes"}})
            .repr();
    };
    EXPECT_EQ(link->getDbUsage().repr(), "[" + row("main", Human::diskUsage(bytes)) + "]");
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA `main`.page_count"));
    EXPECT_EQ(link->getDbUsage(Value(), false).repr(),
              "[{'database': 'main', 'tables': 3, 'records': 10, 'data_usage': " + bytes.repr() +
                  ", 'index_usage': 0, 'free_usage': 0}]");

    // Every database the engine lists, each with the same tables and records.
    const Value all = link->getDbUsage(true);
    ASSERT_EQ(all.asList().size(), 3u);
    EXPECT_EQ(all.repr(), link->getDbUsage(false).repr());
    EXPECT_EQ(all.asList()[2].repr(), row("aux", Human::diskUsage(auxBytes)));

    // Names given: also one that is not attached, whose pragmas fail (recorded) and count 0.
    Value named;
    test::capture([&] { named = link->getDbUsage(List{"aux", "we`ird"}, "kb"); });
    EXPECT_EQ(named.asList()[1].asMap().get("data_usage"), Value("0.00 KB"));
    EXPECT_EQ(link->getLastSql(), Value("PRAGMA `we``ird`.page_count"));
    EXPECT_TRUE(link->getDbUsage(List{}).isNone());
    EXPECT_TRUE(link->getDbUsage("main").isNone());
}

TEST_F(SqliteSchema, TablesUsage) {
    EXPECT_EQ(link->getTablesUsage("users").repr(),
              "{'database': 'main', 'table': 'users', 'records': 10, 'data_usage': '1.60 KB', "
              "'index_usage': '0 Bytes', 'free_usage': '0 Bytes'}");
    EXPECT_EQ(link->getLastSql(), Value("SELECT COUNT(*) * ( 24 + 12 + 128 ) as `data_usage` FROM `main`.`users`"));
    EXPECT_EQ(link->getTablesUsage("users", "aux", false).repr(),
              "{'database': 'aux', 'table': 'users', 'records': 1, 'data_usage': 164, 'index_usage': 0, "
              "'free_usage': 0}");
    EXPECT_EQ(link->getTablesUsage(" aux.users ", "main", "B").asMap().get("data_usage"), Value("164.00 Bytes"));

    // Names in one text or a list; one name in two spellings counts once, as written last.
    const Value listed = link->getTablesUsage("Users, we`ird ,users");
    ASSERT_EQ(listed.asList().size(), 2u);
    EXPECT_EQ(listed.asList()[0].asMap().get("table"), Value("users"));
    EXPECT_EQ(link->getLastSql(), Value("SELECT COUNT(*) * ( 24 + 12 + 128 ) as `data_usage` FROM `main`.`we``ird`"));

    // Every table of the list when none is named; the temporary table lies in the default
    // database, where it is not found, and counts 0.
    Value every;
    test::capture([&] { every = link->getTablesUsage(); });
    std::vector<std::string> rows;
    for (const Value& row : every.asList())
        rows.push_back(row.asMap().get("database").str() + "." + row.asMap().get("table").str() + "=" +
                       row.asMap().get("records").str());
    EXPECT_EQ(rows, (std::vector<std::string>{"main.scratch=0", "main.users=10", "main.we`ird=0"}));

    try {
        link->getTablesUsage(List{"users", "a.b.c"});
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the table name 'a.b.c' has more than one point: it cannot be split into a database and a table");
    }
    EXPECT_EQ(link->getLastSql(), Value("SELECT COUNT(*) * ( 24 + 12 + 128 ) as `data_usage` FROM `main`.`users`"))
        << "the names before it were reported";
}

}  // namespace
