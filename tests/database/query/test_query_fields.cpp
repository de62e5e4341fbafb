// Field lists through to a real SQLite file: what field() records, the SELECT text the
// builder renders from it, and the rows that text selects. An expression given to field()
// must select what it says: its commas inside calls and literals, and repeats of it, kept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/driver/link_core.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using Calls = std::function<void(BaseQuery&)>;

TEST(QueryFields, SelectWhatTheySay) {
    test::TempDir dir;
    static const auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    auto driver = (*cls)(Map{{"type", "sqlite"}, {"database", (dir.path() / "fields.db").string()},
                             {"trigger_sql", false}});
    driver->execute("CREATE TABLE t (code TEXT, name TEXT)");
    driver->execute("INSERT INTO t VALUES ('ABCD', NULL)");
    driver->execute("CREATE TABLE u (\"Äx\" INTEGER, \"äx\" INTEGER)");
    driver->execute("INSERT INTO u VALUES (1, 2)");

    struct Case {
        Calls calls;
        const char* sql;
        const char* rows;
        const char* table = "t";
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.field("coalesce(code, '-', name) AS a, coalesce(name, '-', code) AS b"); },
         "SELECT coalesce(code, '-', name) AS a,coalesce(name, '-', code) AS b FROM `t` ",
         "[{'a': 'ABCD', 'b': '-'}]"},
        {[](BaseQuery& q) { q.field("coalesce(name, 'n, a') AS n"); }, "SELECT coalesce(name, 'n, a') AS n FROM `t` ",
         "[{'n': 'n, a'}]"},
        {[](BaseQuery& q) { q.field("substr(code, 1, 3) AS a, substr(code, 2, 3) AS b"); },
         "SELECT substr(code, 1, 3) AS a,substr(code, 2, 3) AS b FROM `t` ", "[{'a': 'ABC', 'b': 'BCD'}]"},
        {[](BaseQuery& q) { q.field("'it''s, ok' AS q, code AS `c, d`"); },
         "SELECT 'it''s, ok' AS q,code AS `c, d` FROM `t` ", "[{'q': \"it's, ok\", 'c, d': 'ABCD'}]"},
        // Plain names: a repeat, ignoring case, takes the first one's place.
        {[](BaseQuery& q) { q.field(" code , name,,CODE "); }, "SELECT `CODE`,`name` FROM `t` ",
         "[{'code': 'ABCD', 'name': None}]"},
        {[](BaseQuery& q) { q.field("code").field(List{" name ", "coalesce(name, '-')", "Code", 5}); },
         "SELECT `Code`,`name`,coalesce(name, '-') FROM `t` ",
         "[{'code': 'ABCD', 'name': None, \"coalesce(name, '-')\": '-'}]"},
        // A backslash before a quote ends the literal for SQLite but not for MySQL: the
        // text is not divided.
        {[](BaseQuery& q) { q.field("'a\\', 'b,c' AS x"); }, "SELECT 'a\\', 'b,c' AS x FROM `t` ",
         "[{\"'a\\\\'\": 'a\\\\', 'x': 'b,c'}]"},
        {[](BaseQuery& q) { q.field("code").field(false); }, "SELECT * FROM `t` ",
         "[{'code': 'ABCD', 'name': None}]"},
        // Only ASCII letters fold: SQLite keeps "Äx" and "äx" apart, so both are selected.
        {[](BaseQuery& q) { q.field("Äx, äx, ÄX"); }, "SELECT `ÄX`,`äx` FROM `u` ", "[{'Äx': 1, 'äx': 2}]", "u"},
    };
    for (const Case& c : cases) {
        auto q = driver->table(c.table);
        c.calls(*q);
        std::string sql;
        test::capture([&] { sql = driver->getBuilder()->select(*q); });
        EXPECT_EQ(sql, c.sql);
        EXPECT_EQ(driver->query(sql).repr(), c.rows) << c.sql;
    }
    test::capture([&] { driver->close(); });
}
