// A short tour of what Quendrix offers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "Quendrix/helper/helper.h"

using namespace Quendrix;

int main() {
    // Values: maps keep their order, numbers compare by value, containers are shared.
    Value options = Map{{"table", List{"users"}}, {"union", Map{{"type", "ALL"}}}, {1, "one"}};
    std::printf("options: %s\n", options.repr().c_str());
    std::printf("1.0 finds the key 1: %s\n", Arr::get(options, 1.0).str().c_str());

    // Lookups by dotted path, ignoring case when asked.
    std::printf("union.type: %s\n", Arr::get(options, "union.type").str().c_str());
    std::printf("UNION.TYPE ignoring case: %s\n", Arr::getIgnoreCase(options, "UNION.TYPE").str().c_str());
    std::printf("has 'Table' ignoring case: %s\n", Value(Arr::hasIgnoreCase(options, "Table")).str().c_str());

    // Writing in place, merging into a new map, de-duplicating ignoring case.
    Arr::setIgnoreCase(options, "UNION.sublist", List{"archive"});
    std::printf("after setIgnoreCase: %s\n", options.repr().c_str());
    Value merged = Arr::merge(options, Map{{"union", Map{{"type", "DISTINCT"}}}, {"limit", 10}});
    std::printf("merged: %s\n", merged.repr().c_str());
    std::printf("unique tables: %s\n", Arr::uniqueIgnoreCase(List{"users", "Users", "posts"}).repr().c_str());

    // Configuration by dotted key; maps come back as copies.
    Config::set("database.connections.local", Map{{"type", "sqlite"}, {"database", "app.db"}});
    Value conn = Config::get("database.connections.local");
    std::printf("configured connection: %s\n", conn.repr().c_str());
    std::printf("database.default (unset): %s\n", Config::get("database.default", "mysql").str().c_str());

    // JSON output of any value, and readable sizes.
    std::printf("as JSON: %s\n", Json::dumps(options).c_str());
    std::printf("pretty:\n%s\n", Human::pformat(Map{{"名称", "用户"}, {"ids", List{1, 2}}}).str().c_str());
    std::printf("5 MiB: %s\n", Human::diskUsage(5 * 1048576).c_str());

    // Text and digests.
    std::printf("snake/camel/studly: %s %s %s\n", Str::snake("helloWorld").c_str(),
                Str::camel("hello_world").c_str(), Str::studly("hello_world").c_str());
    std::printf("is a write: %s\n", Value(Str::startswith("insert into t", "INSERT")).str().c_str());
    std::printf("md5('quendrix'): %s\n", Hash::md5("quendrix").c_str());

    // Points in time.
    std::printf("parsed: %s\n",
                Value(Date::strptime("1970-01-02 00:00:00")).str().c_str());
    std::printf("diff in months: %s\n", Date::diff("2023-11-20", "2024-03-15", Date::MONTH).str().c_str());
    std::printf("working days: %s\n",
                Value(Date::rangeWeekdays("2024-01-05", "2024-01-09")).str().c_str());

    // The cache: one file per key under a directory, or one map in process memory.
    std::string dir = (std::filesystem::temp_directory_path() / "quendrix-example-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    auto files = FileDriver::create(Map{{"path", dir}, {"expire", 3600}});
    files->set("user:1", Map{{"name", "Ann"}, {"joined", CalendarDate(2024, 1, 31)}});
    files->push("recent", "user:1");
    std::printf("cached user: %s\n", files->get("user:1").repr().c_str());
    std::printf("recent: %s, hits: %s\n", files->get("recent").repr().c_str(), files->inc("hits", 5).repr().c_str());
    auto memory = MemoryDriver::create();
    memory->tag("news")->set("article:7", "<h1>Hello</h1>");
    std::printf("tagged article: %s\n", memory->get("article:7").repr().c_str());
    memory->tag("news")->clear();
    std::printf("after clearing the tag: %s\n", memory->get("article:7", "gone").repr().c_str());
    std::filesystem::remove_all(dir);

    // SQLite through its driver, on the configured file under the data directory
    // (RUNTIME_PATH/data unless DATA_PATH says otherwise).
    auto sqlite = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    auto db = (*sqlite)(Config::get("database.connections.local"));
    db->execute("DROP TABLE IF EXISTS users");
    db->execute("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, joined DATE)");
    db->execute("INSERT INTO users (name, joined) VALUES (?, ?)", List{"Ann", CalendarDate(2024, 1, 31)});
    db->execute("INSERT INTO users (name, joined) VALUES (:name, :joined)", Map{{"name", "Bo"}, {"joined", "2024-02-01"}});
    std::printf("users: %s\n", db->fetchall("SELECT * FROM users ORDER BY id").repr().c_str());
    std::printf("last SQL: %s\n", db->getLastSql().str().c_str());
    db->startTrans();  // BEGIN TRANSACTION
    db->execute("INSERT INTO users (name) VALUES ('Cy')");
    db->startTrans();  // SAVEPOINT trans2
    db->execute("INSERT INTO users (name) VALUES ('Dee')");
    db->rollback();  // ROLLBACK TO SAVEPOINT trans2: Dee is gone
    db->commit();    // Cy stays
    std::printf("after the nested transaction: %s\n", db->column("SELECT name FROM users ORDER BY id", "name").repr().c_str());
    std::printf("tables: %s, primary key of users: %s\n", db->getTables().repr().c_str(), db->getPk("users").repr().c_str());
    std::printf("fields of users: %s\n", db->getTableFieldsInfo("users").repr().c_str());
    std::printf("usage: %s\n", db->getTablesUsage("users").repr().c_str());
    std::printf("database file: %s/data/app.db\n", Env::RUNTIME_PATH().str().c_str());
    db->close();
    return 0;
}
