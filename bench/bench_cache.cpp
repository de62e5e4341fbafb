// FileDriver set and get beside the raw POSIX calls that move the same bytes: a write of
// the entry file into a temporary file renamed over it, and a read of the whole file.
// The difference is what the store adds: the key digest, the option lookups, the
// serialization and the expiry test.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Quendrix/helper/cache_driver/file_store.h"

namespace {

using namespace Quendrix;

struct BenchDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quendrix_bench_cache_" + std::to_string(getpid()));
    BenchDir() { std::filesystem::create_directories(path / "ab"); }
    ~BenchDir() { std::filesystem::remove_all(path); }
};
const BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

// A typical entry: a small row-like map, or a list of such rows.
Value entry(std::int64_t rows) {
    Value list = List{};
    for (std::int64_t i = 0; i < rows; ++i)
        list.asList().push_back(Map{{"id", i}, {"name", "user name " + std::to_string(i)}, {"score", 12.5}});
    return list;
}

std::string fileBytes(const Value& value) {
    return std::string("\x3c\x00\x00\x00", 4) + CacheInterface::serialize(value);
}

void rawWrite(const std::string& file, const std::string& bytes) {
    std::string temp = file + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
    ::rename(temp.c_str(), file.c_str());
}

std::string rawRead(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    benchmark::DoNotOptimize(::read(fd, out.data(), out.size()));
    ::close(fd);
    return out;
}

void BM_FileSet_Quendrix(benchmark::State& state) {
    auto cache = FileDriver::create(Map{{"path", benchDir().path.string()}});
    const Value value = entry(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cache->set("bench:key", value, 60));
}
void BM_FileSet_RawPosix(benchmark::State& state) {
    const std::string file = (benchDir().path / "ab" / "raw-set").string();
    const std::string bytes = fileBytes(entry(state.range(0)));
    for (auto _ : state) rawWrite(file, bytes);
}

void BM_FileGet_Quendrix(benchmark::State& state) {
    auto cache = FileDriver::create(Map{{"path", benchDir().path.string()}});
    cache->set("bench:key", entry(state.range(0)), 60);
    for (auto _ : state) benchmark::DoNotOptimize(cache->get("bench:key"));
}
void BM_FileGet_RawPosix(benchmark::State& state) {
    const std::string file = (benchDir().path / "ab" / "raw-get").string();
    rawWrite(file, fileBytes(entry(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(rawRead(file));
}

BENCHMARK(BM_FileSet_Quendrix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileSet_RawPosix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileGet_Quendrix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileGet_RawPosix)->Arg(1)->Arg(100);

}  // namespace
