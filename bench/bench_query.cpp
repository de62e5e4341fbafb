// Query building beside the raw C library doing the same work.
//
// FindClass: the lookup a driver makes for every query object it hands out (its query
// class, by package and name), beside dlsym of a symbol in the already loaded module.
// Select: a query with a table, an alias and a prefixed name rendered by the SQL builder,
// with its three printed lines, beside snprintf of the same statement and fwrite of the
// same lines. Standard output goes to /dev/null while the loops run.
// Scale_*: field(), table() and name() given 2,000 and 20,000 names in one text (for
// field(), every other one a call), on a new query each time; the time per name stays the
// same when the recording is linear.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/helper/_listkit.h"
#include "silenced.h"

namespace {

using namespace Quendrix;
using quendrix_bench::Silenced;

class BenchHost : public QueryHost, public std::enable_shared_from_this<BenchHost> {
public:
    BenchHost() {
        builder = (*Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Mysql_Composer"))(*this);
    }
    Value getConfig(const Value& key, const Value& default_) override {
        return Arr::getIgnoreCase(config, key, default_);
    }
    Value select(BaseQuery& query) override { return builder->select(query); }
    std::shared_ptr<const QueryClass> getQueryClass() override {
        return Loader::findInPackage<QueryClass>("Quendrix.database.query", "Query");
    }

    Value config = Map{{"prefix", "qx_"}};
    std::shared_ptr<Sql_Composer> builder;
};

void BM_FindClass_Quendrix(benchmark::State& state) {
    Loader::findInPackage<QueryClass>("Quendrix.database.query", "Query");
    for (auto _ : state)
        benchmark::DoNotOptimize(Loader::findInPackage<QueryClass>("Quendrix.database.query", "Query"));
}
BENCHMARK(BM_FindClass_Quendrix);

void BM_FindClass_RawDlsym(benchmark::State& state) {
    const std::string file = (Loader::pluginRoot() / "Quendrix/database/query/query.so").string();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    for (auto _ : state) benchmark::DoNotOptimize(::dlsym(handle, "quendrix_plugin_init"));
    ::dlclose(handle);
}
BENCHMARK(BM_FindClass_RawDlsym);

void BM_Select_Quendrix(benchmark::State& state) {
    auto host = std::make_shared<BenchHost>();
    auto query = (*host->getQueryClass())(host);
    query->table("user u").name("order").alias(Map{{"qx_order", "o"}});
    Silenced silenced;
    for (auto _ : state) benchmark::DoNotOptimize(host->builder->select(*query));
}
BENCHMARK(BM_Select_Quendrix);

void BM_Select_RawSnprintf(benchmark::State& state) {
    static const char* const lines[] = {
        "[Quendrix.database.builder.sql_composer -> select] 生成查询SQL\n",
        "[Quendrix.database.builder.sql_composer -> parseTable] table分析\n",
        "_tables =  ['user']\n",
    };
    Silenced silenced;
    char sql[256];
    for (auto _ : state) {
        for (const char* line : lines) {
            std::fwrite(line, 1, std::char_traits<char>::length(line), stdout);
            std::fflush(stdout);
        }
        std::snprintf(sql, sizeof sql, "SELECT %s FROM `%s` `%s`,`%s%s` `%s` ", "*", "user", "u", "qx_", "order",
                      "o");
        benchmark::DoNotOptimize(sql);
    }
}
BENCHMARK(BM_Select_RawSnprintf);

// "c0, c1, ..." with `n` names; with `calls`, every other one is "upper(c<i>)" instead.
Value nameList(std::int64_t n, bool calls) {
    std::string text;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "c" + std::to_string(i);
        text += i ? ", " : "";
        text += calls && i % 2 ? "upper(" + name + ")" : name;
    }
    return text;
}

template <BaseQuery& (BaseQuery::*Setter)(const Value&)>
void BM_Scale(benchmark::State& state) {
    auto host = std::make_shared<BenchHost>();
    const Value names = nameList(state.range(0), Setter == &BaseQuery::field);
    for (auto _ : state) {
        auto query = (*host->getQueryClass())(host);
        ((*query).*Setter)(names);
        benchmark::DoNotOptimize(query);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
#define SCALING(name, setter) \
    BENCHMARK(BM_Scale<setter>)->Name(name)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)
SCALING("BM_Scale_Field", &BaseQuery::field);
SCALING("BM_Scale_Table", &BaseQuery::table);
SCALING("BM_Scale_Name", &BaseQuery::name);

}  // namespace
