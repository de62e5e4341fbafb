// The ratios of a benchmark program: each Quendrix operation's time over its raw baseline's,
// both measured in the same run, printed after the usual table. Such a program defines its
// own main:
//
//   int main(int argc, char** argv) {
//       return quendrix_bench::runWithRatios(argc, argv, {{"BM_Insert_Driver", "BM_Insert_Raw", 10'000}});
//   }
//
// A ratio compares the medians of the runs of both benchmarks (with --benchmark_repetitions,
// one run per repetition; add --benchmark_enable_random_interleaving=true so that a slow
// phase of the machine falls on both sides), in real time and in CPU time (which leaves out
// the time the process waited: for a disk's flushes, or for a CPU that others share).
// Beside them stand the real-time ratio of the fastest runs (not with
// --benchmark_report_aggregates_only, which hands over the medians alone) and, when the
// pair names how many items one iteration handles, the real time the measured side adds per
// item. The table is always the console one (--benchmark_format is not read);
// --benchmark_out still writes its file.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendrix_bench {

struct Ratio {
    std::string measured;  // benchmark names, as BENCHMARK() registered them
    std::string baseline;
    long items = 0;        // items per iteration (rows, statements), 0 for none
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            const Seconds seconds{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
            if (run.run_type == Run::RT_Iteration) times_[name].runs.push_back(seconds);
            else if (run.aggregate_name == "median") times_[name].median = seconds;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        bool header = false;
        for (const Ratio& ratio : ratios_) {
            const Times& measured = times_[ratio.measured];
            const Times& baseline = times_[ratio.baseline];
            const bool runs = !measured.runs.empty() && !baseline.runs.empty();
            if (!runs && (!measured.median || !baseline.median)) continue;
            if (!header) {
                out << "\nRatios in the same run (medians of the runs)\n"
                    << format("%-40s %-40s %7s %7s %8s %13s", "measured", "baseline", "real", "cpu", "fastest",
                              "added/item")
                    << '\n';
                header = true;
            }
            const Seconds m = runs ? measured.medianOfRuns() : *measured.median;
            const Seconds b = runs ? baseline.medianOfRuns() : *baseline.median;
            out << format("%-40s %-40s %6.2fx %6.2fx", ratio.measured.c_str(), ratio.baseline.c_str(), m.real / b.real,
                          m.cpu / b.cpu);
            out << (runs ? format(" %7.2fx", measured.fastest() / baseline.fastest()) : format(" %8s", "-"));
            if (ratio.items > 0)
                out << format(" %+10.3f us", (m.real - b.real) / static_cast<double>(ratio.items) * 1e6);
            out << '\n';
        }
        out.flush();
    }

private:
    struct Seconds {
        double real = 0, cpu = 0;  // per iteration
    };
    struct Times {
        std::vector<Seconds> runs;
        std::optional<Seconds> median;  // the aggregate, when only aggregates were reported

        Seconds medianOfRuns() const { return {middle(&Seconds::real), middle(&Seconds::cpu)}; }
        double fastest() const {
            double best = runs.front().real;
            for (const Seconds& run : runs) best = std::min(best, run.real);
            return best;
        }
        double middle(double Seconds::*field) const {
            std::vector<double> values;
            for (const Seconds& run : runs) values.push_back(run.*field);
            std::sort(values.begin(), values.end());
            const std::size_t n = values.size();
            return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        }
    };

    template <typename... Args>
    static std::string format(const char* pattern, Args... args) {
        char text[256];
        const int n = std::snprintf(text, sizeof text, pattern, args...);
        return std::string(text, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, Times> times_;  // by benchmark name
};

inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace quendrix_bench
