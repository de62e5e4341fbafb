// Mysql_Schema on a MySQL driver against the test server: the readers, their statements,
// the field cache and the usage reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Quendrix/core/errors.h"
#include "tests/database/driver/mysql_driver.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

// A database holding the table p (three rows, analysed), an empty table q, the view v and
// a table whose name holds a backtick; a driver configured for it.
struct Fixture {
    // Declared before d, so it is destroyed after the driver; db.name() is the database the driver
    // is configured for.
    TestDatabase db;
    std::shared_ptr<BaseDriver> d;

    Fixture() {
        // The quoted database name and a dot, prefixed to each table so every statement here names
        // its table fully.
        const std::string n = "`" + db.name() + "`.";
        AdminSession& a = db.admin();
        // The columns of p cover the default kinds the field test checks: an auto-increment key, a
        // NOT NULL text default with a comment, a decimal, a CURRENT_TIMESTAMP datetime, a
        // tinyint(1) and a negative int.
        a.exec("CREATE TABLE " + n +
               "p (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x' COMMENT 'the name', "
               "price DECIMAL(10,2) DEFAULT 0.00, created DATETIME DEFAULT CURRENT_TIMESTAMP, "
               "flag TINYINT(1) DEFAULT 1, neg INT DEFAULT -1) ENGINE=InnoDB");
        a.exec("INSERT INTO " + n + "p (name) VALUES ('a'), ('b'), ('c')");
        // Refreshes the statistics, so the usage reports read TABLE_ROWS as 3 for p.
        a.exec("ANALYZE TABLE " + n + "p");
        a.exec("CREATE TABLE " + n + "q (id INT) ENGINE=InnoDB");
        a.exec("CREATE VIEW " + n + "v AS SELECT id, name FROM " + n + "p");
        // Doubled backticks inside the quotes give the table name we`ird and the column name a`b.
        a.exec("CREATE TABLE " + n + "`we``ird` (`a``b` INT)");
        // Opened after the tables exist, with the test database as its configured database.
        d = openDriver(mysqlConfig(db.name()));
    }
    // Runs `fn` quietly and returns the statement it left as the last SQL.
    template <class Fn>
    Value lastSql(Fn&& fn) {
        // The last SQL is read only after fn ends. If fn sent nothing, the earlier statement is
        // still there, and the tests use this to show that no statement was sent.
        capture(std::forward<Fn>(fn));
        return d->getLastSql();
    }
    Mysql_Schema& s() { return schema(*d); }
};

// Turns a list value into its elements' strings in the same order, so listings can be compared
// with EXPECT_EQ.
std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    for (const Value& v : list.asList()) out.push_back(v.str());
    return out;
}

// Linear search by Value equality; an empty list gives false.
bool contains(const Value& list, const Value& item) {
    for (const Value& v : list.asList())
        if (v == item) return true;
    return false;
}

// The default getDatabases() leaves out the four system schemas, while getDatabases(false) keeps
// them.
TEST(MysqlSchema, VersionAndDatabases) {
    Fixture f;
    Value version, databases, all;
    capture([&] {
        version = f.s().getVersion();
        databases = f.s().getDatabases();
        all = f.s().getDatabases(false);
    });
    EXPECT_EQ(version, Value(*f.db.admin().scalar("SELECT VERSION()")));
    EXPECT_TRUE(contains(databases, Value(f.db.name())));
    for (const char* system : {"sys", "information_schema", "mysql", "performance_schema"})
        EXPECT_FALSE(contains(databases, Value(system))) << system;
    EXPECT_TRUE(contains(all, Value("mysql")));
    EXPECT_TRUE(contains(all, Value("information_schema")));
    EXPECT_EQ(f.lastSql([&] { f.s().getVersion(); }), Value("SELECT VERSION() as version"));
    // The statement carries no filter, so the system schemas are removed after the reply.
    EXPECT_EQ(f.lastSql([&] { f.s().getDatabases(); }), Value("SHOW DATABASES"));
}

// A bare call or a single text gives bare names, and a second argument of true prefixes them. A
// list asks for several databases and prefixes by default. Blank text, false and 5 fall back to
// the configured database. true asks for every non-system database.
TEST(MysqlSchema, TablesOfOneOrSeveralDatabases) {
    Fixture f;
    const std::string n = f.db.name();
    // The view v is listed among the tables.
    const std::vector<std::string> bare = {"p", "q", "v", "we`ird"};
    const std::vector<std::string> prefixed = {n + ".p", n + ".q", n + ".v", n + ".we`ird"};
    capture([&] {
        EXPECT_EQ(texts(f.s().getTables()), bare);
        EXPECT_EQ(texts(f.s().getTables(Value(), true)), prefixed);
        EXPECT_EQ(texts(f.s().getTables(List{n})), prefixed);  // a list asks for several
        EXPECT_EQ(texts(f.s().getTables(List{n}, false)), bare);
        EXPECT_EQ(texts(f.s().getTables(n)), bare);
        for (const Value& configured : {Value("  "), Value(false), Value(5)})
            EXPECT_EQ(texts(f.s().getTables(configured)), bare) << configured.repr();
        const Value everywhere = f.s().getTables(true);
        EXPECT_TRUE(contains(everywhere, Value(n + ".p")));
        // rfind(prefix, 0) works as a starts-with test: no name may begin with the system schema
        // "mysql.".
        for (const Value& name : everywhere.asList()) EXPECT_NE(name.asText().rfind("mysql.", 0), 0u) << name.str();
    });
    EXPECT_EQ(f.lastSql([&] { f.s().getTables(); }), Value("SHOW TABLES FROM `" + n + "`"));
    // No database asked for: nothing is sent.
    EXPECT_EQ(f.lastSql([&] { EXPECT_EQ(f.s().getTables(List{}), Value(List{})); }),
              Value("SHOW TABLES FROM `" + n + "`"));
    // No database configured: the server refuses the empty name; the listing is empty.
    auto none = openDriver(mysqlConfig(""));
    // The statement is still sent, with empty backticks; capture keeps the failure quiet and the
    // listing comes back empty.
    capture([&] { EXPECT_EQ(schema(*none).getTables(), Value(List{})); });
    EXPECT_EQ(none->getLastSql(), Value("SHOW TABLES FROM ``"));
}

TEST(MysqlSchema, FieldsAreReadOnceAndCached) {
    Fixture f;
    const std::string n = f.db.name();
    Value fields;
    // The first read sends SHOW FULL COLUMNS with both the database and the table in backticks.
    EXPECT_EQ(f.lastSql([&] { fields = f.s().getFields("p"); }), Value("SHOW FULL COLUMNS FROM `" + n + "`.`p`"));
    // Builds the seven-key record that each field entry carries.
    auto info = [](const char* name, const char* type, bool notnull, Value def, bool primary, bool autoinc,
                   const char* comment) {
        return Value(Map{{"name", name},
                         {"type", type},
                         {"notnull", notnull},
                         {"default", std::move(def)},
                         {"primary", primary},
                         {"autoinc", autoinc},
                         {"comment", comment}});
    };
    // Expected defaults: 'x' stays text; 0.00 becomes a Decimal; the server's current_timestamp()
    // text is kept; tinyint(1) 1 becomes the int 1; -1 stays text, because the int conversion
    // keeps a leading minus as text.
    const Value expected = Map{
        {"id", info("id", "int(11)", true, Value(), true, true, "")},
        {"name", info("name", "varchar(20)", true, "x", false, false, "the name")},
        {"price", info("price", "decimal(10,2)", false, Decimal("0.00"), false, false, "")},
        {"created", info("created", "datetime", false, "current_timestamp()", false, false, "")},
        {"flag", info("flag", "tinyint(1)", false, 1, false, false, "")},
        {"neg", info("neg", "int(11)", false, "-1", false, false, "")},
    };
    EXPECT_EQ(fields, expected);
    EXPECT_TRUE(fields.asMap().get("price").asMap().get("default").isDecimal());
    // The Decimal keeps its scale: "0.00", not "0".
    EXPECT_EQ(fields.asMap().get("price").asMap().get("default").str(), "0.00");

    // Later reads, also with the database written out, come from the cache.
    capture([&] { f.d->execute("SELECT 1"); });
    Value again;
    // The qualified spelling n.p reaches the same cache entry as "p", and sameObject shows it is
    // the cached map itself.
    EXPECT_EQ(f.lastSql([&] { again = f.s().getFields(n + ".p"); }), Value("SELECT 1"));
    EXPECT_TRUE(again.sameObject(fields));
    // force=true reads the table again and yields a new map.
    EXPECT_EQ(f.lastSql([&] { again = f.s().getFields("p", true); }), Value("SHOW FULL COLUMNS FROM `" + n + "`.`p`"));
    EXPECT_FALSE(again.sameObject(fields));

    // A table that does not exist: an empty map, not cached.
    capture([&] { EXPECT_EQ(f.s().getFields("missing"), Value(Map{})); });
    capture([&] { f.d->execute("SELECT 1"); });
    EXPECT_EQ(f.lastSql([&] { f.s().getFields("missing"); }), Value("SHOW FULL COLUMNS FROM `" + n + "`.`missing`"));

    // A backtick in a name is doubled inside its quotes.
    capture([&] { fields = f.s().getFields("we`ird"); });
    // The backtick inside the table name is doubled within its quotes.
    EXPECT_EQ(f.d->getLastSql(), Value("SHOW FULL COLUMNS FROM `" + n + "`.`we``ird`"));
    // The column name comes back unquoted as a`b.
    EXPECT_EQ(texts(Value(List{fields.asMap().begin()->first})), std::vector<std::string>{"a`b"});

    // The schema records stand on these fields.
    capture([&] {
        EXPECT_EQ(f.d->getPk("p"), Value("id"));
        EXPECT_EQ(f.d->getAutoInc("p"), Value("id"));
        // The decimal column's normalised type is "float".
        EXPECT_EQ(f.d->getTableInfo("p", "type.price"), Value("float"));
    });
    // A non-text table name raises TypeError.
    EXPECT_THROW(f.s().getFields(5), TypeError);
}

// The server tells apart tables whose names differ only in case (lower_case_table_names
// 0), and so do the caches: neither answers for the other table.
TEST(MysqlSchema, TablesWhoseNamesDifferInCaseAreCachedApart) {
    TestDatabase db;
    // The test stops if the server folds name case, since the two tables below could not both
    // exist.
    ASSERT_EQ(db.admin().scalar("SELECT @@lower_case_table_names"), "0");
    db.admin().exec("CREATE TABLE `" + db.name() + "`.`MixedCase` (a INT)");
    db.admin().exec("CREATE TABLE `" + db.name() + "`.`mixedcase` (b INT)");
    auto d = openDriver(mysqlConfig(db.name()));
    Value upper, lower;
    capture([&] {
        upper = schema(*d).getFields("MixedCase");
        lower = schema(*d).getFields("mixedcase");
    });
    EXPECT_EQ(upper.asMap().begin()->first, Value("a"));
    EXPECT_EQ(lower.asMap().begin()->first, Value("b"));
    capture([&] {
        // The qualified spelling with the same letter case hits the cached map of MixedCase.
        EXPECT_TRUE(schema(*d).getFields(db.name() + ".MixedCase").sameObject(upper)) << "cached";
        EXPECT_EQ(d->getSchemaInfo("MixedCase").asMap().get("fields"), Value(List{"a"}));
        EXPECT_EQ(d->getSchemaInfo("mixedcase").asMap().get("fields"), Value(List{"b"}));
        // The records built on the fields are kept apart by case as well.
        EXPECT_EQ(d->getTableInfo("MixedCase", "fields"), Value(List{"a"}));
    });
}

TEST(MysqlSchema, DatabaseUsage) {
    Fixture f;
    const std::string n = f.db.name();
    Value usage;
    // The default call covers only the configured database and returns a single map rather than a
    // list.
    const Value sql = f.lastSql([&] { usage = f.s().getDbUsage(); });
    // The names go into an IN list, and the rows are summed per schema.
    EXPECT_EQ(sql, Value("SELECT TABLE_SCHEMA AS `database`, COUNT(TABLE_NAME) AS `tables`, SUM(TABLE_ROWS) AS "
                         "`records`, SUM(DATA_LENGTH) AS `data_usage`, SUM(INDEX_LENGTH) AS `index_usage`, "
                         "SUM(DATA_FREE) AS `free_usage` FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA IN ('" +
                         n + "') GROUP BY TABLE_SCHEMA"));
    // The configured database alone: its row itself. The view counts as a table without sizes.
    EXPECT_EQ(usage, Value(Map{{"database", n},
                               {"tables", 4},
                               {"records", 3},
                               {"data_usage", "48.00 KB"},
                               {"index_usage", "0 Bytes"},
                               {"free_usage", "0 Bytes"}}));
    capture([&] {
        // A list gives a list of rows even for one database. With "mb", 49152 / 1048576 =
        // 0.046875, shown as "0.05 MB", and zeros are shown as "0.00 MB".
        EXPECT_EQ(f.s().getDbUsage(List{n}, "mb"),
                  Value(List{Map{{"database", n},
                                 {"tables", 4},
                                 {"records", 3},
                                 {"data_usage", "0.05 MB"},
                                 {"index_usage", "0.00 MB"},
                                 {"free_usage", "0.00 MB"}}}));
        // With false the sums stay unformatted, as the server's Decimal values; a tuple selects
        // databases like a list.
        const Value raw = f.s().getDbUsage(Tuple{n}, false);
        EXPECT_EQ(raw.asList().front().asMap().get("data_usage"), Value(Decimal("49152")));
        EXPECT_TRUE(raw.asList().front().asMap().get("records").isDecimal());  // as the server sums it

        // true lists every non-system database, and false includes the system schemas.
        const Value every = f.s().getDbUsage(true);
        std::vector<std::string> names;
        for (const Value& row : every.asList()) names.push_back(row.asMap().get("database").str());
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "mysql"), names.end());
        bool withSystem = false;
        const Value withSystemSchemas = f.s().getDbUsage(false);
        for (const Value& row : withSystemSchemas.asList())
            withSystem = withSystem || row.asMap().get("database") == Value("mysql");
        EXPECT_TRUE(withSystem);
        // A database without tables has no rows in the catalogue.
        EXPECT_TRUE(f.s().getDbUsage(List{"qx_no_such_database"}).isNone());
    });
    // Nothing chosen: nothing is sent.
    capture([&] { f.d->execute("SELECT 1"); });
    EXPECT_EQ(f.lastSql([&] { EXPECT_TRUE(f.s().getDbUsage(List{}).isNone()); }), Value("SELECT 1"));
    // A single text name is not taken as a selection either: the result is none and no statement
    // is sent.
    EXPECT_EQ(f.lastSql([&] { EXPECT_TRUE(f.s().getDbUsage(n).isNone()); }), Value("SELECT 1"));
}

TEST(MysqlSchema, TableUsage) {
    Fixture f;
    const std::string n = f.db.name();
    // The expected row for p: 16384 bytes is "16.00 KB".
    const Value p = Map{{"database", n},       {"table", "p"},
                        {"records", 3},        {"data_usage", "16.00 KB"},
                        {"index_usage", "0 Bytes"}, {"free_usage", "0 Bytes"}};
    // A view has no sizes: they stay none instead of failing the report.
    const Value v = Map{{"database", n},  {"table", "v"},       {"records", 0},
                        {"data_usage", Value()}, {"index_usage", Value()}, {"free_usage", Value()}};
    Value one;
    // One name gives a single map, and the statement filters on the configured database with an IN
    // list.
    const Value sql = f.lastSql([&] { one = f.s().getTablesUsage("p"); });
    EXPECT_EQ(one, p);
    EXPECT_EQ(sql, Value("SELECT TABLE_SCHEMA AS `database`, TABLE_NAME AS `table`, TABLE_ROWS AS `records`, "
                         "DATA_LENGTH AS `data_usage`, INDEX_LENGTH AS `index_usage`, DATA_FREE AS `free_usage` "
                         "FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
                         n + "' AND TABLE_NAME IN ('p')"));
    // The names are sorted, because these checks do not pin the row order.
    auto tables = [](const Value& rows) {
        std::vector<std::string> out;
        for (const Value& row : rows.asList()) out.push_back(row.asMap().get("table").str());
        std::sort(out.begin(), out.end());
        return out;
    };
    capture([&] {
        // A comma-separated text is split and each name trimmed, giving two rows.
        const Value both = f.s().getTablesUsage(" p , v ");
        EXPECT_EQ(tables(both), (std::vector<std::string>{"p", "v"}));
        for (const Value& row : both.asList()) {
            if (row.asMap().get("table") == Value("v")) {
                EXPECT_EQ(row, v);
            }
        }
        EXPECT_EQ(tables(f.s().getTablesUsage()), (std::vector<std::string>{"p", "q", "v", "we`ird"}));
        // A database part names the report's database; P and p are one name, the later spelling sent.
        EXPECT_EQ(tables(f.s().getTablesUsage(List{n + ".P", "p", "q"}, "elsewhere")),
                  (std::vector<std::string>{"p", "q"}));
        // Unformatted, the view's TABLE_ROWS is none, where the formatted report shows 0.
        const Value raw = f.s().getTablesUsage("v", Value(), false);
        EXPECT_TRUE(raw.asMap().get("records").isNone());
        EXPECT_TRUE(raw.asMap().get("data_usage").isNone());
        // Even the empty table q reports 16 KB of data.
        EXPECT_EQ(f.s().getTablesUsage("q", Value(), "kb").asMap().get("data_usage"), Value("16.00 KB"));
        EXPECT_TRUE(f.s().getTablesUsage("missing").isNone());
    });
    // Names travel as bound values: quotes and commas cannot change the statement.
    EXPECT_EQ(f.lastSql([&] { EXPECT_TRUE(f.s().getTablesUsage(List{"x' OR '1'='1"}).isNone()); }),
              Value("SELECT TABLE_SCHEMA AS `database`, TABLE_NAME AS `table`, TABLE_ROWS AS `records`, "
                    "DATA_LENGTH AS `data_usage`, INDEX_LENGTH AS `index_usage`, DATA_FREE AS `free_usage` "
                    "FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" +
                    n + "' AND TABLE_NAME IN ('x\\' OR \\'1\\'=\\'1')"));
    // A name with two points cannot be split into a database and a table, so ValueError is raised.
    EXPECT_THROW(f.s().getTablesUsage(List{"a.b.c"}), ValueError);
}

}  // namespace
