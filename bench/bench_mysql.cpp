// The MySQL driver (Mysql_Link, from its plug-in) and its client layer beside raw MariaDB
// Connector/C on the same server, in the same run:
// - fetching 100,000 rows of 5 columns (raw: mysql_store_result and a mysql_fetch_row loop),
//   and once more with the rows freed outside the timed region;
// - 10,000 single-row INSERTs with bound values in one transaction (raw: a
//   mysql_real_query loop over the same statements, text escaped the same way);
// - opening and closing a connection, in the clear and over TLS that verifies the server
//   (raw: mysql_real_connect and mysql_set_character_set);
// - 1,000 reads of one row by its key, each a statement of its own in autocommit (raw: one
//   prepared statement, its parameter bound and reused), through a driver, and through a
//   distributed driver that routes them to a read link (its replica the same server).
// The driver prints a diagnostic line per statement; it goes to /dev/null while measured.
// After the table the program prints each Quendrix figure over its raw baseline
// (bench/ratios.h); run it pinned, with repetitions interleaved, for stable ratios.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "bench/mariadb_server.h"
#include "keep_memory.h"
#include "ratios.h"
#include "silenced.h"

namespace {

using namespace Quendrix;
using quendrix_bench::Silenced;
namespace mysql = Quendrix::detail::mysql;

constexpr int kRows = 100'000;
constexpr int kInserts = 10'000;
constexpr const char* kSelect = "SELECT id, name, qty, price, note FROM big";

void check(MYSQL* m, int rc) {
    if (rc != 0) throw std::runtime_error(mysql_error(m));
}

// One database for the run, with the table `big` filled once and the table `ins`.
struct BenchDatabase {
    std::string name = "quendrix_bench_" + std::to_string(getpid());
    MYSQL* admin = nullptr;

    BenchDatabase() {
        const auto& s = bench::MariaDbServer::get();
        admin = mysql_init(nullptr);
        if (!mysql_real_connect(admin, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port, nullptr, 0))
            throw std::runtime_error(mysql_error(admin));
        exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
        check(admin, mysql_select_db(admin, name.c_str()));
        exec("CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(32), qty INT, price DOUBLE, note VARCHAR(64))");
        exec("CREATE TABLE ins (a INT, b VARCHAR(32), c INT) ENGINE=InnoDB");
        exec("SET SESSION max_recursive_iterations = 200000");
        exec("INSERT INTO big WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " +
             std::to_string(kRows) +
             ") SELECT n, CONCAT('customer-', n), n % 97, n * 1.25, CONCAT('a note about row ', n) FROM seq");
    }
    ~BenchDatabase() {
        exec("DROP DATABASE IF EXISTS `" + name + "`");
        mysql_close(admin);
    }
    void exec(const std::string& sql) { check(admin, mysql_real_query(admin, sql.data(), sql.size())); }

    static BenchDatabase& get() {
        static BenchDatabase db;
        return db;
    }
};

// A raw connection; with `tls`, over TLS verifying the server's certificate.
MYSQL* rawConnection(bool tls = false) {
    const auto& s = bench::MariaDbServer::get();
    MYSQL* m = mysql_init(nullptr);
    if (tls) {
        const my_bool verify = 1;
        mysql_ssl_set(m, nullptr, nullptr, s.tlsCa.c_str(), nullptr, nullptr);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), BenchDatabase::get().name.c_str(),
                            s.port, nullptr, 0))
        throw std::runtime_error(mysql_error(m));
    check(m, mysql_set_character_set(m, "utf8mb4"));
    return m;
}

std::shared_ptr<mysql::Connection> clientConnection(bool tls = false) {
    const auto& s = bench::MariaDbServer::get();
    Map options{{"host", s.host},
                {"port", static_cast<int>(s.port)},
                {"user", s.user},
                {"password", s.password},
                {"database", BenchDatabase::get().name},
                {"charset", "utf8mb4"}};
    if (tls) options.set("ssl_ca", s.tlsCa);
    return mysql::Connection::open(options);
}

// Whether the TLS benchmarks can run (the server's CA is known); skips `state` when not.
bool tlsKnown(benchmark::State& state) {
    if (!bench::MariaDbServer::get().tlsCa.empty()) return true;
    state.SkipWithError("the server's TLS certificate is not known (a server of the benchmark's own has one)");
    return false;
}

void BM_Connect_Raw(benchmark::State& state) {
    for (auto _ : state) mysql_close(rawConnection());
}
BENCHMARK(BM_Connect_Raw)->Unit(benchmark::kMicrosecond);

void BM_Connect_Client(benchmark::State& state) {
    for (auto _ : state) clientConnection();
}
BENCHMARK(BM_Connect_Client)->Unit(benchmark::kMicrosecond);

void BM_ConnectTls_Raw(benchmark::State& state) {
    if (!tlsKnown(state)) return;
    for (auto _ : state) mysql_close(rawConnection(true));
}
BENCHMARK(BM_ConnectTls_Raw)->Unit(benchmark::kMicrosecond);

void BM_ConnectTls_Client(benchmark::State& state) {
    if (!tlsKnown(state)) return;
    for (auto _ : state) clientConnection(true);
}
BENCHMARK(BM_ConnectTls_Client)->Unit(benchmark::kMicrosecond);

// A driver of the server; `routed`: a distributed one whose read link (its replica, the same
// server) runs the plain reads.
std::shared_ptr<BaseDriver> driver(bool routed = false) {
    const auto& s = bench::MariaDbServer::get();
    auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.mysql_link", "Mysql_Link");
    Map config{{"host", s.host},
               {"port", static_cast<int>(s.port)},
               {"username", s.user},
               {"password", s.password},
               {"database", BenchDatabase::get().name},
               {"charset", "utf8mb4"}};
    if (routed) {
        config.set("deploy", 1);
        config.set("rw_separate", true);
        config.set("host", s.host + "," + s.host);
        config.set("port", std::to_string(s.port) + "," + std::to_string(s.port));
    }
    return (*cls)(Value(std::move(config)));
}

void BM_FetchAll_Raw(benchmark::State& state) {
    MYSQL* m = rawConnection();
    for (auto _ : state) {
        check(m, mysql_real_query(m, kSelect, std::strlen(kSelect)));
        MYSQL_RES* res = mysql_store_result(m);
        std::size_t bytes = 0;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long* len = mysql_fetch_lengths(res);
            for (int i = 0; i < 5; ++i) bytes += row[i] ? len[i] : 0;
        }
        mysql_free_result(res);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    mysql_close(m);
}
BENCHMARK(BM_FetchAll_Raw)->Unit(benchmark::kMillisecond);

void BM_FetchAll_Client(benchmark::State& state) {
    auto c = clientConnection();
    for (auto _ : state) {
        mysql::Cursor cur = c->cursor();
        cur.execute(kSelect);
        Value rows = cur.fetchall();
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchAll_Client)->Unit(benchmark::kMillisecond);

void BM_FetchAll_Driver(benchmark::State& state) {
    Silenced quiet;
    auto d = driver();
    for (auto _ : state) benchmark::DoNotOptimize(d->fetchall(kSelect));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchAll_Driver)->Unit(benchmark::kMillisecond);

// The same, the rows freed outside the timed region, to show how much of the figure is the
// allocator giving the maps back.
void BM_FetchAll_DriverRowsFreedUntimed(benchmark::State& state) {
    Silenced quiet;
    auto d = driver();
    for (auto _ : state) {
        Value rows = d->fetchall(kSelect);
        state.PauseTiming();
        rows = Value();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchAll_DriverRowsFreedUntimed)->Unit(benchmark::kMillisecond);

void BM_Insert10k_Raw(benchmark::State& state) {
    MYSQL* m = rawConnection();
    const std::string name = "customer's name";
    for (auto _ : state) {
        check(m, mysql_real_query(m, "START TRANSACTION", 17));
        for (int i = 0; i < kInserts; ++i) {
            char escaped[64];
            mysql_real_escape_string(m, escaped, name.data(), name.size());
            char sql[160];
            const int n = std::snprintf(sql, sizeof sql, "INSERT INTO ins (a, b, c) VALUES (%d, '%s', %d)", i, escaped,
                                        i * 2);
            check(m, mysql_real_query(m, sql, static_cast<unsigned long>(n)));
        }
        check(m, mysql_commit(m) ? 1 : 0);
        state.PauseTiming();
        BenchDatabase::get().exec("TRUNCATE TABLE ins");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInserts);
    mysql_close(m);
}
BENCHMARK(BM_Insert10k_Raw)->Unit(benchmark::kMillisecond);

void BM_Insert10k_Client(benchmark::State& state) {
    auto c = clientConnection();
    const Value name = "customer's name";
    for (auto _ : state) {
        c->begin();
        mysql::Cursor cur = c->cursor();
        for (int i = 0; i < kInserts; ++i)
            cur.execute("INSERT INTO ins (a, b, c) VALUES (%s, %s, %s)", List{i, name, i * 2});
        c->commit();
        state.PauseTiming();
        BenchDatabase::get().exec("TRUNCATE TABLE ins");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Insert10k_Client)->Unit(benchmark::kMillisecond);

void BM_Insert10k_Driver(benchmark::State& state) {
    Silenced quiet;
    auto d = driver();
    const Value name = "customer's name";
    for (auto _ : state) {
        d->startTrans();
        for (int i = 0; i < kInserts; ++i) d->execute("INSERT INTO ins (a, b, c) VALUES (?, ?, ?)", List{i, name, i * 2});
        d->commit();
        state.PauseTiming();
        BenchDatabase::get().exec("TRUNCATE TABLE ins");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_Insert10k_Driver)->Unit(benchmark::kMillisecond);

constexpr int kPointReads = 1'000;
constexpr const char* kPointRead = "SELECT name FROM big WHERE id = ?";

void BM_PointReads_Raw(benchmark::State& state) {
    MYSQL* m = rawConnection();
    MYSQL_STMT* stmt = mysql_stmt_init(m);
    if (mysql_stmt_prepare(stmt, kPointRead, std::strlen(kPointRead)) != 0)
        throw std::runtime_error(mysql_stmt_error(stmt));
    int id = 0;
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONG;
    param.buffer = &id;
    char name[64];
    unsigned long length = 0;
    MYSQL_BIND column{};
    column.buffer_type = MYSQL_TYPE_STRING;
    column.buffer = name;
    column.buffer_length = sizeof name;
    column.length = &length;
    if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_bind_result(stmt, &column) != 0)
        throw std::runtime_error(mysql_stmt_error(stmt));
    for (auto _ : state) {
        for (int i = 1; i <= kPointReads; ++i) {
            id = i;
            if (mysql_stmt_execute(stmt) != 0) throw std::runtime_error(mysql_stmt_error(stmt));
            while (mysql_stmt_fetch(stmt) == 0) benchmark::DoNotOptimize(length);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPointReads);
    mysql_stmt_close(stmt);
    mysql_close(m);
}
BENCHMARK(BM_PointReads_Raw)->Unit(benchmark::kMillisecond);

void pointReads(benchmark::State& state, bool routed) {
    Silenced quiet;
    auto d = driver(routed);
    for (auto _ : state)
        for (int i = 1; i <= kPointReads; ++i) benchmark::DoNotOptimize(d->query(kPointRead, List{i}));
    state.SetItemsProcessed(state.iterations() * kPointReads);
}
void BM_PointReads_Driver(benchmark::State& state) { pointReads(state, false); }
BENCHMARK(BM_PointReads_Driver)->Unit(benchmark::kMillisecond);
void BM_PointReads_Routed(benchmark::State& state) { pointReads(state, true); }
BENCHMARK(BM_PointReads_Routed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quendrix_bench::runWithRatios(argc, argv,
                                         {{"BM_FetchAll_Client", "BM_FetchAll_Raw", kRows},
                                          {"BM_FetchAll_Driver", "BM_FetchAll_Raw", kRows},
                                          {"BM_FetchAll_DriverRowsFreedUntimed", "BM_FetchAll_Raw", kRows},
                                          {"BM_Insert10k_Client", "BM_Insert10k_Raw", kInserts},
                                          {"BM_Insert10k_Driver", "BM_Insert10k_Raw", kInserts},
                                          {"BM_PointReads_Driver", "BM_PointReads_Raw", kPointReads},
                                          {"BM_PointReads_Routed", "BM_PointReads_Raw", kPointReads},
                                          {"BM_Connect_Client", "BM_Connect_Raw"},
                                          {"BM_ConnectTls_Client", "BM_ConnectTls_Raw"}});
}
