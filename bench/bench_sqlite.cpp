// The SQLite driver (Sqlite_Link, loaded as a plug-in) and its link beside the raw C API of
// the same bound engine (the function table of detail/sqlite_api.h), on a database file in
// a temporary directory:
//  - reading 100,000 rows of 5 columns as maps, beside a raw sqlite3_step loop that reads
//    every column (and once more with the rows freed outside the timed region, to show how
//    much of the figure is the allocator giving the maps back);
//  - 10,000 single-row INSERTs with bound values inside one transaction, beside the raw
//    prepare, bind, step, finalize loop.
// Both sides open the database with the same flags.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/detail/sqlite_db.h"
#include "Quendrix/database/driver/link_core.h"
#include "keep_memory.h"

namespace {

using namespace Quendrix;
using namespace Quendrix::detail::sqlite;

constexpr int kReadRows = 100'000;
constexpr int kInsertRows = 10'000;

struct BenchDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quendrix_bench_sqlite_" + std::to_string(getpid()));
    BenchDir() { std::filesystem::create_directories(path); }
    ~BenchDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};
const BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

// One row of the benchmark tables: an id, a name, a score, a note and a flag.
struct RowData {
    std::int64_t id;
    std::string name;
    double score;
    std::string note;
    std::int64_t flag;
};
RowData rowData(int i) {
    return {i, "user " + std::to_string(i), i * 0.25, "a note of some thirty characters " + std::to_string(i % 97),
            i % 2};
}
constexpr const char* kCreate = "CREATE TABLE t (id INTEGER, name TEXT, score REAL, note TEXT, flag INTEGER)";
constexpr const char* kInsert = "INSERT INTO t VALUES (?, ?, ?, ?, ?)";

std::shared_ptr<Connection> openLink(const std::string& path) {
    return Connection::open(Options::fromMap(Map{{"database", path}}));
}

// The raw side: the same open flags as the link.
struct RawDb {
    const Api& sql = api();
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& path) {
        if (sql.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
            throw DatabaseError("open failed");
    }
    ~RawDb() { sql.close_v2(db); }
    void exec(const char* text) const {
        sqlite3_stmt* stmt = nullptr;
        if (sql.prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) throw DatabaseError(sql.errmsg(db));
        while (sql.step(stmt) == SQLITE_ROW) {
        }
        sql.finalize(stmt);
    }
};

const std::string& readDatabase() {
    static const std::string path = [] {
        std::string file = benchDir().file("read.db");
        RawDb raw(file);
        raw.exec(kCreate);
        raw.exec("BEGIN");
        sqlite3_stmt* stmt = nullptr;
        raw.sql.prepare_v2(raw.db, kInsert, -1, &stmt, nullptr);
        for (int i = 0; i < kReadRows; ++i) {
            const RowData r = rowData(i);
            raw.sql.bind_int64(stmt, 1, r.id);
            raw.sql.bind_text64(stmt, 2, r.name.data(), r.name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            raw.sql.bind_double(stmt, 3, r.score);
            raw.sql.bind_text64(stmt, 4, r.note.data(), r.note.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            raw.sql.bind_int64(stmt, 5, r.flag);
            raw.sql.step(stmt);
            raw.sql.reset(stmt);
        }
        raw.sql.finalize(stmt);
        raw.exec("COMMIT");
        return file;
    }();
    return path;
}

std::shared_ptr<BaseDriver> openDriver(const std::string& path) {
    auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    return (*cls)(Map{{"database", path}, {"trigger_sql", false}});
}

void BM_Fetchall_Driver(benchmark::State& state) {
    auto driver = openDriver(readDatabase());
    for (auto _ : state) {
        Value rows = driver->fetchall("SELECT * FROM t");
        if (rows.asList().size() != kReadRows) state.SkipWithError("short read");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kReadRows);
}

// The same, the rows freed outside the timed region.
void BM_Fetchall_DriverRowsFreedUntimed(benchmark::State& state) {
    auto driver = openDriver(readDatabase());
    for (auto _ : state) {
        Value rows = driver->fetchall("SELECT * FROM t");
        state.PauseTiming();
        rows = Value();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kReadRows);
}

void BM_Fetchall_Link(benchmark::State& state) {
    auto link = openLink(readDatabase());
    for (auto _ : state) {
        Value rows = link->execute("SELECT * FROM t").fetchall();
        if (rows.asList().size() != kReadRows) state.SkipWithError("short read");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kReadRows);
}

void BM_Fetchall_RawStep(benchmark::State& state) {
    RawDb raw(readDatabase());
    const Api& sql = raw.sql;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sql.prepare_v2(raw.db, "SELECT * FROM t", -1, &stmt, nullptr);
        const int columns = sql.column_count(stmt);
        std::int64_t rows = 0;
        while (sql.step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sql.column_type(stmt, c)) {
                    case SQLITE_INTEGER: benchmark::DoNotOptimize(sql.column_int64(stmt, c)); break;
                    case SQLITE_FLOAT: benchmark::DoNotOptimize(sql.column_double(stmt, c)); break;
                    case SQLITE_TEXT:
                        benchmark::DoNotOptimize(sql.column_text(stmt, c));
                        benchmark::DoNotOptimize(sql.column_bytes(stmt, c));
                        break;
                    case SQLITE_BLOB:
                        benchmark::DoNotOptimize(sql.column_blob(stmt, c));
                        benchmark::DoNotOptimize(sql.column_bytes(stmt, c));
                        break;
                    default: break;
                }
            }
            ++rows;
        }
        sql.finalize(stmt);
        if (rows != kReadRows) state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations() * kReadRows);
}

// The rows to insert, made before timing on both sides.
const std::vector<RowData>& insertData() {
    static const std::vector<RowData> data = [] {
        std::vector<RowData> rows;
        for (int i = 0; i < kInsertRows; ++i) rows.push_back(rowData(i));
        return rows;
    }();
    return data;
}

void BM_Insert_Driver(benchmark::State& state) {
    const std::string file = benchDir().file("insert_driver.db");
    std::filesystem::remove(file);
    auto driver = openDriver(file);
    driver->execute(kCreate);
    std::vector<Value> binds;
    for (const RowData& r : insertData()) binds.push_back(List{r.id, r.name, r.score, r.note, r.flag});
    for (auto _ : state) {
        driver->startTrans();
        for (const Value& bind : binds) driver->execute(kInsert, bind);
        driver->commit();
        state.PauseTiming();
        driver->execute("DELETE FROM t");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_Insert_Link(benchmark::State& state) {
    const std::string file = benchDir().file("insert_link.db");
    std::filesystem::remove(file);
    auto link = openLink(file);
    link->execute(kCreate);
    std::vector<Value> binds;
    for (const RowData& r : insertData()) binds.push_back(List{r.id, r.name, r.score, r.note, r.flag});
    for (auto _ : state) {
        for (const Value& bind : binds) link->execute(kInsert, bind);  // the link begins the transaction
        link->commit();
        state.PauseTiming();
        link->execute("DELETE FROM t");
        link->commit();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_Insert_RawPrepareBindStepFinalize(benchmark::State& state) {
    const std::string file = benchDir().file("insert_raw.db");
    std::filesystem::remove(file);
    RawDb raw(file);
    raw.exec(kCreate);
    const Api& sql = raw.sql;
    for (auto _ : state) {
        raw.exec("BEGIN");
        for (const RowData& r : insertData()) {
            sqlite3_stmt* stmt = nullptr;
            if (sql.prepare_v2(raw.db, kInsert, -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
            sql.bind_int64(stmt, 1, r.id);
            sql.bind_text64(stmt, 2, r.name.data(), r.name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            sql.bind_double(stmt, 3, r.score);
            sql.bind_text64(stmt, 4, r.note.data(), r.note.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            sql.bind_int64(stmt, 5, r.flag);
            if (sql.step(stmt) != SQLITE_DONE) state.SkipWithError("step");
            sql.finalize(stmt);
        }
        raw.exec("COMMIT");
        state.PauseTiming();
        raw.exec("DELETE FROM t");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

}  // namespace

BENCHMARK(BM_Fetchall_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_DriverRowsFreedUntimed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_Link)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_RawStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Link)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_RawPrepareBindStepFinalize)->Unit(benchmark::kMillisecond);
