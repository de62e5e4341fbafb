// The costs of Value itself, each beside the plain C++ doing the same work: a text from
// bytes, text equality, a map lookup, an empty map, rows of a result built as maps (per
// row, beside a vector of a plain struct), and a list of maps beside nlohmann-json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quendrix/core/rows.h"
#include "keep_memory.h"
#include "Quendrix/core/value.h"

namespace {

using namespace Quendrix;

const std::string kAscii14 = "user name 1234";

// --- a text Value from 14 valid ASCII bytes, beside a std::string of them

void BM_Text_Quendrix(benchmark::State& state) {
    const std::string_view bytes = kAscii14;
    for (auto _ : state) {
        Value v(bytes);
        benchmark::DoNotOptimize(v);
    }
}
void BM_Text_StdString(benchmark::State& state) {
    const std::string_view bytes = kAscii14;
    for (auto _ : state) {
        std::string s(bytes);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Text_Quendrix);
BENCHMARK(BM_Text_StdString);

// --- equality of two equal texts held apart

void BM_TextEquality_Quendrix(benchmark::State& state) {
    const Value a(kAscii14), b(kAscii14);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(a == b);
    }
}
void BM_TextEquality_StdString(benchmark::State& state) {
    const std::string a(kAscii14), b(kAscii14);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(a == b);
    }
}
BENCHMARK(BM_TextEquality_Quendrix);
BENCHMARK(BM_TextEquality_StdString);

// --- a lookup in a map of 64 text keys, every key in turn

std::vector<std::string> keyNames(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("column_" + std::to_string(i));
    return names;
}

void BM_MapLookup_Quendrix(benchmark::State& state) {
    Map map;
    std::vector<Value> keys;
    for (const std::string& name : keyNames(64)) {
        keys.emplace_back(name);
        map.set(keys.back(), static_cast<std::int64_t>(keys.size()));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.lookup(keys[i]));
        i = (i + 1) & 63;
    }
}
void BM_MapLookup_StdUnorderedMap(benchmark::State& state) {
    std::unordered_map<std::string, std::int64_t> map;
    std::vector<std::string> keys = keyNames(64);
    for (const std::string& name : keys) map.emplace(name, static_cast<std::int64_t>(map.size()));
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it);
        i = (i + 1) & 63;
    }
}
BENCHMARK(BM_MapLookup_Quendrix);
BENCHMARK(BM_MapLookup_StdUnorderedMap);

// --- an empty map made and destroyed, beside a vector of int reserving 5

void BM_EmptyMap_Quendrix(benchmark::State& state) {
    for (auto _ : state) {
        Value v = Map{};
        benchmark::DoNotOptimize(v);
    }
}
void BM_EmptyMap_QuendrixNewMap(benchmark::State& state) {
    for (auto _ : state) {
        Value v = Value::newMap();
        benchmark::DoNotOptimize(v);
    }
}
void BM_EmptyMap_VectorReserve5(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int> v;
        v.reserve(5);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_EmptyMap_Quendrix);
BENCHMARK(BM_EmptyMap_QuendrixNewMap);
BENCHMARK(BM_EmptyMap_VectorReserve5);

// --- rows of a result: 5 columns (integer, float, two short texts, none), built from
// column data held in plain arrays into a list, then destroyed; per row.

struct Columns {
    std::vector<std::int64_t> ids;
    std::vector<double> scores;
    std::vector<std::string> names;
    std::vector<std::string> cities;
    explicit Columns(std::size_t rows) {
        for (std::size_t i = 0; i < rows; ++i) {
            ids.push_back(static_cast<std::int64_t>(i));
            scores.push_back(static_cast<double>(i) * 0.5);
            names.push_back("name " + std::to_string(i % 100000));
            cities.push_back("city " + std::to_string(i % 977));
        }
    }
};
const char* const kColumnNames[] = {"id", "score", "name", "city", "note"};

// Through RowShape, the drivers' row path: keys made once per result, each value written
// in place, engine text checked once.
void BM_Rows_Quendrix(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const Columns data(rows);
    const std::vector<std::string> names(std::begin(kColumnNames), std::end(kColumnNames));
    for (auto _ : state) {
        const RowShape shape(names);
        Value list = List{};
        List& out = list.asList();
        if (state.range(1)) out.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            Value row = shape.newRow();
            Map& map = row.asMap();
            shape.at(map, 0) = data.ids[r];
            shape.at(map, 1) = data.scores[r];
            if (!putText(shape.at(map, 2), data.names[r]) || !putText(shape.at(map, 3), data.cities[r]))
                state.SkipWithError("not UTF-8");
            out.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The same rows built by storing each column under its key, in a map reserved for five.
void BM_Rows_QuendrixInserts(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const Columns data(rows);
    for (auto _ : state) {
        const std::vector<Value> keys(std::begin(kColumnNames), std::end(kColumnNames));
        Value list = List{};
        List& out = list.asList();
        out.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            Value row = Value::newMap(5);
            Map& map = row.asMap();
            map.insert({keys[0], data.ids[r]});
            map.insert({keys[1], data.scores[r]});
            map.insert({keys[2], Value(std::string_view(data.names[r]))});
            map.insert({keys[3], Value(std::string_view(data.cities[r]))});
            map.insert({keys[4], Value()});
            out.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
struct PlainRow {
    std::int64_t id;
    double score;
    std::string name;
    std::string city;
    std::optional<std::string> note;
};
void BM_Rows_PlainStruct(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const Columns data(rows);
    for (auto _ : state) {
        std::vector<PlainRow> out;
        out.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r)
            out.push_back(PlainRow{data.ids[r], data.scores[r], data.names[r], data.cities[r], std::nullopt});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Rows_Quendrix)->ArgsProduct({{100, 100000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rows_QuendrixInserts)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rows_PlainStruct)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// --- a list of 100 maps of 5 keys, beside nlohmann-json building the same document

void BM_ListOfMaps_Quendrix(benchmark::State& state) {
    for (auto _ : state) {
        Value list = List{};
        List& out = list.asList();
        out.reserve(100);
        for (std::int64_t i = 0; i < 100; ++i)
            out.push_back(Map{{"id", i}, {"name", "user name"}, {"score", 12.5}, {"active", true}, {"note", Value()}});
        benchmark::DoNotOptimize(list);
    }
}
void BM_ListOfMaps_NlohmannJson(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json list = nlohmann::json::array();
        for (std::int64_t i = 0; i < 100; ++i)
            list.push_back({{"id", i}, {"name", "user name"}, {"score", 12.5}, {"active", true}, {"note", nullptr}});
        benchmark::DoNotOptimize(list);
    }
}
void BM_ListOfMaps_NlohmannOrderedJson(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::int64_t i = 0; i < 100; ++i)
            list.push_back({{"id", i}, {"name", "user name"}, {"score", 12.5}, {"active", true}, {"note", nullptr}});
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListOfMaps_Quendrix);
BENCHMARK(BM_ListOfMaps_NlohmannJson);
BENCHMARK(BM_ListOfMaps_NlohmannOrderedJson);

}  // namespace
