// What the connection manager adds to a statement: a one-row lookup by primary key on an
// SQLite file of 1,000 rows, through DBManager::query (one configuration read and one
// registry look-up, then the driver), through the same driver's query directly, and
// through the raw C API of the same bound engine with the statement prepared once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/conn_hub.h"
#include "Quendrix/database/driver/detail/sqlite_api.h"
#include "Quendrix/helper/services.h"
#include "bench_dir.h"

namespace {

using namespace Quendrix;
using namespace Quendrix::detail::sqlite;

constexpr int kRows = 1'000;
constexpr const char* kLookup = "SELECT id, name, score FROM t WHERE id = ?";

// The benchmark's directory (bench_dir.h) goes when the program ends. The manager's driver
// keeps its link to the file open until then, which is harmless: the file is only read by
// that time.
// The database file, filled once, and the manager's configuration naming it the default.
const std::string& database() {
    static const quendrix_bench::BenchDir dir("hub");
    static const std::string path = [] {
        const std::string file = (dir.path / "hub.db").string();
        Config::set("database.default", "bench");
        Config::set("database.connections.bench", Map{{"type", "sqlite"}, {"database", file}, {"trigger_sql", false}});
        DBManager db;
        db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL)");
        db.transaction()->run([&](Transaction& t) {
            for (int i = 0; i < kRows; ++i)
                t.execute("INSERT INTO t VALUES (?, ?, ?)", List{i, "user " + std::to_string(i), i * 0.5});
        });
        return file;
    }();
    return path;
}

void BM_RawStep(benchmark::State& state) {
    const Api& sql = api();
    sqlite3* db = nullptr;
    if (sql.open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        throw DatabaseError("open failed");
    sqlite3_stmt* stmt = nullptr;
    sql.prepare_v2(db, kLookup, -1, &stmt, nullptr);
    int id = 0;
    for (auto _ : state) {
        sql.bind_int64(stmt, 1, id++ % kRows);
        while (sql.step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sql.column_int64(stmt, 0));
            benchmark::DoNotOptimize(sql.column_text(stmt, 1));
            benchmark::DoNotOptimize(sql.column_double(stmt, 2));
        }
        sql.reset(stmt);
    }
    sql.finalize(stmt);
    sql.close_v2(db);
}
BENCHMARK(BM_RawStep);

void BM_DriverQuery(benchmark::State& state) {
    database();
    DBManager db;
    auto driver = db.connect();
    int id = 0;
    for (auto _ : state) benchmark::DoNotOptimize(driver->query(kLookup, List{id++ % kRows}));
}
BENCHMARK(BM_DriverQuery);

void BM_ManagerQuery(benchmark::State& state) {
    database();
    DBManager db;
    int id = 0;
    for (auto _ : state) benchmark::DoNotOptimize(db.query(kLookup, List{id++ % kRows}));
}
BENCHMARK(BM_ManagerQuery);

// The manager's part alone: resolving the default connection and finding the driver.
void BM_ManagerConnect(benchmark::State& state) {
    database();
    DBManager db;
    for (auto _ : state) benchmark::DoNotOptimize(db.connect());
}
BENCHMARK(BM_ManagerConnect);

}  // namespace
