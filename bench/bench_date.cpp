// Date's reading and formatting beside the C library doing the same work.
#include <benchmark/benchmark.h>

#include <ctime>

#include "Quendrix/helper/_date.h"

using namespace Quendrix;

namespace {

// The input of every parse benchmark, in the same layout as the raw format string below.
const char* const kText = "2024-01-31 08:05:09";

void DateStrptime(benchmark::State& state) {
    Value text = kText;
    for (auto _ : state) benchmark::DoNotOptimize(Date::strptime(text));
}
BENCHMARK(DateStrptime);

void RawStrptime(benchmark::State& state) {
    for (auto _ : state) {
        // Zeroed each iteration so every parse starts from the same blank fields.
        std::tm tm{};
        benchmark::DoNotOptimize(::strptime(kText, "%Y-%m-%d %H:%M:%S", &tm));
        benchmark::DoNotOptimize(tm);
    }
}
BENCHMARK(RawStrptime);

void DateStrtotime(benchmark::State& state) {
    Value text = kText;
    for (auto _ : state) benchmark::DoNotOptimize(Date::strtotime(text));
}
BENCHMARK(DateStrtotime);

void RawStrptimeMktime(benchmark::State& state) {
    for (auto _ : state) {
        std::tm tm{};
        ::strptime(kText, "%Y-%m-%d %H:%M:%S", &tm);
        // Minus one lets mktime decide daylight saving itself from the local time zone.
        tm.tm_isdst = -1;
        benchmark::DoNotOptimize(std::mktime(&tm));
    }
}
BENCHMARK(RawStrptimeMktime);

void DateStrftime(benchmark::State& state) {
    Value point = DateTime(2024, 1, 31, 8, 5, 9);
    for (auto _ : state) benchmark::DoNotOptimize(Date::strftime(point));
}
BENCHMARK(DateStrftime);

void RawStrftime(benchmark::State& state) {
    std::tm tm{};
    // tm_year counts from 1900, so 124 is 2024; tm_mon stays zero from the value-initialization,
    // which is January.
    tm.tm_year = 124;
    tm.tm_mday = 31;
    tm.tm_hour = 8;
    char buf[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
        // Makes the writes into buf count as observed, so the formatting cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RawStrftime);

}  // namespace
