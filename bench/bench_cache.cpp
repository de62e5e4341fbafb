// The cache stores beside the raw work they stand for.
//
// FileDriver::set beside the raw POSIX calls that write the same bytes (a temporary file
// renamed over the entry); FileDriver::get beside an MD5 of the key, a POSIX read of the
// whole file and a MessagePack decode of the payload into the same Value. The difference
// is what the store adds: the option lookups, the path, the header and the expiry test.
//
// MemoryDriver::get beside an MD5 of the key and an unordered_map lookup of a built Value.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "bench_dir.h"
#include "raw_md5.h"

namespace {

using namespace Quendrix;
using quendrix_bench::rawMd5;

const quendrix_bench::BenchDir& benchDir() {
    static const quendrix_bench::BenchDir dir("cache");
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

// A plain MessagePack decode into a Value, for the kinds the entries above hold.
Value decode(const msgpack::object& o) {
    namespace T = msgpack::type;
    switch (o.type) {
        case T::BOOLEAN: return o.via.boolean;
        case T::POSITIVE_INTEGER: return static_cast<std::int64_t>(o.via.u64);
        case T::NEGATIVE_INTEGER: return o.via.i64;
        case T::FLOAT32:
        case T::FLOAT64: return o.via.f64;
        case T::STR: return Value(std::string_view(o.via.str.ptr, o.via.str.size));
        case T::BIN: return Bytes(std::string(o.via.bin.ptr, o.via.bin.size));
        case T::ARRAY: {
            Value list = List{};
            List& items = list.asList();
            items.reserve(o.via.array.size);
            for (std::uint32_t i = 0; i < o.via.array.size; ++i) items.push_back(decode(o.via.array.ptr[i]));
            return list;
        }
        case T::MAP: {
            Value map = Map{};
            Map& entries = map.asMap();
            entries.reserve(o.via.map.size);
            for (std::uint32_t i = 0; i < o.via.map.size; ++i)
                entries.insert_or_assign(decode(o.via.map.ptr[i].key), decode(o.via.map.ptr[i].val));
            return map;
        }
        default: return Value();
    }
}

Value rawGet(const std::string& key, const std::string& dir) {
    const std::string digest = rawMd5(key);
    const std::string bytes = rawRead(dir + "/" + digest.substr(0, 2) + "/" + digest.substr(2));
    auto reference = [](msgpack::type::object_type, std::size_t, void*) { return true; };
    msgpack::object_handle handle = msgpack::unpack(bytes.data() + 4, bytes.size() - 4, reference);
    return decode(handle.get());
}

void BM_FileSet_Quendrix(benchmark::State& state) {
    auto cache = FileDriver::create(Map{{"path", benchDir().path.string()}});
    const Value value = entry(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cache->set("bench:key", value, 60));
}
void BM_FileSet_RawPosix(benchmark::State& state) {
    std::filesystem::create_directories(benchDir().path / "ab");
    const std::string file = (benchDir().path / "ab" / "raw-set").string();
    const std::string bytes = fileBytes(entry(state.range(0)));
    for (auto _ : state) rawWrite(file, bytes);
}

void BM_FileGet_Quendrix(benchmark::State& state) {
    auto cache = FileDriver::create(Map{{"path", benchDir().path.string()}});
    cache->set("bench:key", entry(state.range(0)), 60);
    for (auto _ : state) benchmark::DoNotOptimize(cache->get("bench:key"));
}
void BM_FileGet_Md5ReadDecode(benchmark::State& state) {
    const std::string key = "bench:raw-key", dir = benchDir().path.string();
    const std::string digest = rawMd5(key);
    std::filesystem::create_directories(benchDir().path / digest.substr(0, 2));
    rawWrite(dir + "/" + digest.substr(0, 2) + "/" + digest.substr(2), fileBytes(entry(state.range(0))));
    if (!(rawGet(key, dir) == entry(state.range(0)))) state.SkipWithError("the raw decode differs");
    for (auto _ : state) benchmark::DoNotOptimize(rawGet(key, dir));
}

void BM_MemoryGet_Quendrix(benchmark::State& state) {
    auto cache = MemoryDriver::create();
    cache->set("bench:key", entry(state.range(0)), 60);
    const Value key = "bench:key";
    for (auto _ : state) benchmark::DoNotOptimize(cache->get(key));
}
void BM_MemoryGet_Md5Lookup(benchmark::State& state) {
    std::unordered_map<std::string, Value> store;
    store.emplace(rawMd5(".bench:key"), entry(state.range(0)));
    const std::string key = "bench:key";
    for (auto _ : state) benchmark::DoNotOptimize(Value(store.find(rawMd5("." + key))->second));
}

BENCHMARK(BM_FileSet_Quendrix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileSet_RawPosix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileGet_Quendrix)->Arg(1)->Arg(100);
BENCHMARK(BM_FileGet_Md5ReadDecode)->Arg(1)->Arg(100);
BENCHMARK(BM_MemoryGet_Quendrix)->Arg(1)->Arg(100);
BENCHMARK(BM_MemoryGet_Md5Lookup)->Arg(1)->Arg(100);

}  // namespace
