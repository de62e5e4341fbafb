// The SQLite driver (Sqlite_Link, loaded as a plug-in) and its link beside the raw C API of
// the same bound engine (the function table of detail/sqlite_api.h), on database files in
// a temporary directory:
//  - reading 100,000 rows of 5 columns as maps, beside a raw sqlite3_step loop that reads
//    every column (and once more with the rows freed outside the timed region, to show how
//    much of the figure is the allocator giving the maps back);
//  - 10,000 single-row INSERTs with bound values inside one transaction, beside the raw
//    loop that prepares the statement once and binds, steps and resets it for every row,
//    and beside a second raw loop that prepares and finalizes it for every row;
//  - 10,000 look-ups of one row by primary key, the row read as a caller gets it (a map
//    from Quendrix, a struct of its own from the raw loop, which reuses one prepared
//    statement).
// The inserts and look-ups run on a plain driver and on a driver that threads may share
// (`check_same_thread` false: its lock taken by every operation, its links opened in the
// engine's serialized mode), used here by one thread, so the figure is the lock's own cost.
// Both sides open the database with the same flags. After the table the program prints
// each Quendrix figure over its raw baseline (bench/ratios.h); for stable ratios run it
// pinned, with repetitions interleaved:
//   taskset -c 2 bench_sqlite --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// The files lie under the temporary directory (TMPDIR): on a disk, each insert's COMMIT
// waits for its flushes, which vary from run to run; TMPDIR=/dev/shm leaves them out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/detail/sqlite_db.h"
#include "Quendrix/database/driver/link_core.h"
#include "bench_dir.h"
#include "keep_memory.h"
#include "ratios.h"

namespace {

using namespace Quendrix;
using namespace Quendrix::detail::sqlite;

constexpr int kReadRows = 100'000;
constexpr int kInsertRows = 10'000;
constexpr int kLookups = 10'000;

const quendrix_bench::BenchDir& benchDir() {
    static const quendrix_bench::BenchDir dir("sqlite");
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
// The look-up table: the same columns, the id the rowid.
constexpr const char* kCreateKeyed =
    "CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT, flag INTEGER)";
constexpr const char* kInsertKeyed = "INSERT INTO p VALUES (?, ?, ?, ?, ?)";
constexpr const char* kLookup = "SELECT * FROM p WHERE id = ?";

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

// Binds the five values of `r` to the parameters 1 to 5 of `stmt`.
int bindRow(const Api& sql, sqlite3_stmt* stmt, const RowData& r) {
    int rc = sql.bind_int64(stmt, 1, r.id);
    if (rc == SQLITE_OK) rc = sql.bind_text64(stmt, 2, r.name.data(), r.name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc == SQLITE_OK) rc = sql.bind_double(stmt, 3, r.score);
    if (rc == SQLITE_OK) rc = sql.bind_text64(stmt, 4, r.note.data(), r.note.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc == SQLITE_OK) rc = sql.bind_int64(stmt, 5, r.flag);
    return rc;
}

// The read database: the tables t (for the full read) and p (for the look-ups), each with
// kReadRows rows.
const std::string& readDatabase() {
    static const std::string path = [] {
        std::string file = benchDir().file("read.db");
        RawDb raw(file);
        raw.exec(kCreate);
        raw.exec(kCreateKeyed);
        raw.exec("BEGIN");
        for (const char* insert : {kInsert, kInsertKeyed}) {
            sqlite3_stmt* stmt = nullptr;
            if (raw.sql.prepare_v2(raw.db, insert, -1, &stmt, nullptr) != SQLITE_OK)
                throw DatabaseError(raw.sql.errmsg(raw.db));
            for (int i = 0; i < kReadRows; ++i) {
                if (bindRow(raw.sql, stmt, rowData(i)) != SQLITE_OK || raw.sql.step(stmt) != SQLITE_DONE)
                    throw DatabaseError(raw.sql.errmsg(raw.db));
                raw.sql.reset(stmt);
            }
            raw.sql.finalize(stmt);
        }
        raw.exec("COMMIT");
        return file;
    }();
    return path;
}

// The driver; `shared`: one that threads may share.
std::shared_ptr<BaseDriver> openDriver(const std::string& path, bool shared = false) {
    auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    Map config{{"database", path}, {"trigger_sql", false}};
    if (shared) config.set("check_same_thread", false);
    return (*cls)(Value(std::move(config)));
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

// The Bind values of each inserted row, made before the timing starts.
std::vector<Value> insertBinds() {
    std::vector<Value> binds;
    for (const RowData& r : insertData()) binds.push_back(List{r.id, r.name, r.score, r.note, r.flag});
    return binds;
}

void insertThroughDriver(benchmark::State& state, const char* name, bool shared) {
    const std::string file = benchDir().file(name);
    std::filesystem::remove(file);
    auto driver = openDriver(file, shared);
    driver->execute(kCreate);
    const std::vector<Value> binds = insertBinds();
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

void BM_Insert_Driver(benchmark::State& state) { insertThroughDriver(state, "insert_driver.db", false); }
void BM_Insert_SharedDriver(benchmark::State& state) { insertThroughDriver(state, "insert_shared.db", true); }

void BM_Insert_Link(benchmark::State& state) {
    const std::string file = benchDir().file("insert_link.db");
    std::filesystem::remove(file);
    auto link = openLink(file);
    link->execute(kCreate);
    const std::vector<Value> binds = insertBinds();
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

// The raw loop as its users write it: one prepared statement, bound, stepped and reset for
// every row. The ratios are taken against this one.
void BM_Insert_RawReusedStatement(benchmark::State& state) {
    const std::string file = benchDir().file("insert_raw_reused.db");
    std::filesystem::remove(file);
    RawDb raw(file);
    raw.exec(kCreate);
    const Api& sql = raw.sql;
    sqlite3_stmt* stmt = nullptr;
    if (sql.prepare_v2(raw.db, kInsert, -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
    for (auto _ : state) {
        raw.exec("BEGIN");
        for (const RowData& r : insertData()) {
            if (bindRow(sql, stmt, r) != SQLITE_OK) state.SkipWithError("bind");
            if (sql.step(stmt) != SQLITE_DONE) state.SkipWithError("step");
            sql.reset(stmt);
        }
        raw.exec("COMMIT");
        state.PauseTiming();
        raw.exec("DELETE FROM t");
        state.ResumeTiming();
    }
    sql.finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// A second, weaker baseline: the statement prepared and finalized again for every row.
void BM_Insert_RawPreparedPerRow(benchmark::State& state) {
    const std::string file = benchDir().file("insert_raw_per_row.db");
    std::filesystem::remove(file);
    RawDb raw(file);
    raw.exec(kCreate);
    const Api& sql = raw.sql;
    for (auto _ : state) {
        raw.exec("BEGIN");
        for (const RowData& r : insertData()) {
            sqlite3_stmt* stmt = nullptr;
            if (sql.prepare_v2(raw.db, kInsert, -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
            if (bindRow(sql, stmt, r) != SQLITE_OK) state.SkipWithError("bind");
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

// The ids looked up: kLookups distinct ids spread over the table (7919 is prime to
// kReadRows), in the same order on every side.
const std::vector<std::int64_t>& lookupIds() {
    static const std::vector<std::int64_t> ids = [] {
        std::vector<std::int64_t> out;
        for (std::int64_t i = 0; i < kLookups; ++i) out.push_back(i * 7919 % kReadRows);
        return out;
    }();
    return ids;
}

std::vector<Value> lookupBinds() {
    std::vector<Value> binds;
    for (std::int64_t id : lookupIds()) binds.push_back(List{id});
    return binds;
}

void lookUpThroughDriver(benchmark::State& state, bool shared) {
    auto driver = openDriver(readDatabase(), shared);
    const std::vector<Value> binds = lookupBinds();
    for (auto _ : state) {
        for (const Value& bind : binds) {
            Value row = driver->fetchone(kLookup, bind);
            if (!row.isMap() || row.asMap().size() != 5) state.SkipWithError("no row");
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_Lookup_Driver(benchmark::State& state) { lookUpThroughDriver(state, false); }
void BM_Lookup_SharedDriver(benchmark::State& state) { lookUpThroughDriver(state, true); }

void BM_Lookup_Link(benchmark::State& state) {
    auto link = openLink(readDatabase());
    const std::vector<Value> binds = lookupBinds();
    for (auto _ : state) {
        for (const Value& bind : binds) {
            Value row = link->execute(kLookup, bind).fetchone();
            if (!row.isMap() || row.asMap().size() != 5) state.SkipWithError("no row");
            benchmark::DoNotOptimize(row);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

// The raw side reads each row into a new struct of its own, the texts copied out.
void BM_Lookup_RawReusedStatement(benchmark::State& state) {
    RawDb raw(readDatabase());
    const Api& sql = raw.sql;
    sqlite3_stmt* stmt = nullptr;
    if (sql.prepare_v2(raw.db, kLookup, -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError("prepare");
    auto text = [&](int column) {
        const auto* data = reinterpret_cast<const char*>(sql.column_text(stmt, column));
        return data != nullptr ? std::string(data, static_cast<std::size_t>(sql.column_bytes(stmt, column)))
                               : std::string();
    };
    for (auto _ : state) {
        for (std::int64_t id : lookupIds()) {
            sql.bind_int64(stmt, 1, id);
            if (sql.step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
            RowData row{sql.column_int64(stmt, 0), text(1), sql.column_double(stmt, 2), text(3),
                        sql.column_int64(stmt, 4)};
            benchmark::DoNotOptimize(row);
            sql.reset(stmt);
        }
    }
    sql.finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kLookups);
}

}  // namespace

BENCHMARK(BM_Fetchall_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_DriverRowsFreedUntimed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_Link)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetchall_RawStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_SharedDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Link)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_RawReusedStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_RawPreparedPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SharedDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Link)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_RawReusedStatement)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return quendrix_bench::runWithRatios(argc, argv,
                                         {{"BM_Fetchall_Driver", "BM_Fetchall_RawStep", kReadRows},
                                          {"BM_Fetchall_DriverRowsFreedUntimed", "BM_Fetchall_RawStep", kReadRows},
                                          {"BM_Fetchall_Link", "BM_Fetchall_RawStep", kReadRows},
                                          {"BM_Insert_Driver", "BM_Insert_RawReusedStatement", kInsertRows},
                                          {"BM_Insert_SharedDriver", "BM_Insert_RawReusedStatement", kInsertRows},
                                          {"BM_Insert_Link", "BM_Insert_RawReusedStatement", kInsertRows},
                                          {"BM_Insert_Driver", "BM_Insert_RawPreparedPerRow", kInsertRows},
                                          {"BM_Insert_Link", "BM_Insert_RawPreparedPerRow", kInsertRows},
                                          {"BM_Lookup_Driver", "BM_Lookup_RawReusedStatement", kLookups},
                                          {"BM_Lookup_SharedDriver", "BM_Lookup_RawReusedStatement", kLookups},
                                          {"BM_Lookup_Link", "BM_Lookup_RawReusedStatement", kLookups}});
}
