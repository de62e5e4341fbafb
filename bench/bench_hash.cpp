// Hash::md5 of a text and Hash::md5File of a file, each beside raw OpenSSL EVP doing the
// same work (digest plus lower-case hex).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Quendrix/helper/_hash.h"
#include "raw_md5.h"

namespace {

using namespace quendrix_bench;

// Reads the file in fixed blocks and feeds each into one EVP digest context; the hex form of the
// final digest is returned.
std::string rawMd5File(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md5Algorithm(), nullptr);
    // Static, so the 128 KiB block is reused across calls instead of sitting on the stack.
    static char block[128 * 1024];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) EVP_DigestUpdate(ctx, block, static_cast<std::size_t>(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return hex(digest, size);
}

// An 8 MiB file, made once and removed at exit.
struct BenchFile {
    // The process id in the name keeps runs that happen at the same time from sharing one file.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("quendrix_bench_hash_" + std::to_string(getpid()));
    BenchFile() {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1024 * 1024, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        // Eight writes of the 1 MiB block give the 8 MiB that the file benchmarks report as bytes
        // processed.
        for (int i = 0; i < 8; ++i) out << chunk;
    }
    ~BenchFile() { std::filesystem::remove(path); }
};
// Built on first use and destroyed at program exit, which removes the file.
const BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

// A cache key as the stores digest it, and a longer text.
std::string text(std::int64_t size) {
    std::string s = "cache:user:profile:";
    while (s.size() < static_cast<std::size_t>(size)) s += "中文-key-";
    s.resize(static_cast<std::size_t>(size));
    while (!Quendrix::isValidUtf8(s)) s.pop_back();
    return s;
}

void BM_Md5Text_Quendrix(benchmark::State& state) {
    const Quendrix::Value value(text(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Quendrix::Hash::md5(value));
    // Counts the requested size per iteration, which can exceed the actual text length by the
    // bytes popped above.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_Md5Text_RawEvp(benchmark::State& state) {
    const std::string data = text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(rawMd5(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5Text_Quendrix)->Arg(32)->Arg(4096);
BENCHMARK(BM_Md5Text_RawEvp)->Arg(32)->Arg(4096);

void BM_Md5File_Quendrix(benchmark::State& state) {
    const Quendrix::Value path(benchFile().path.string());
    for (auto _ : state) benchmark::DoNotOptimize(Quendrix::Hash::md5File(path));
    state.SetBytesProcessed(state.iterations() * 8 * 1024 * 1024);
}
void BM_Md5File_RawEvp(benchmark::State& state) {
    const std::string path = benchFile().path.string();
    for (auto _ : state) benchmark::DoNotOptimize(rawMd5File(path.c_str()));
    state.SetBytesProcessed(state.iterations() * 8 * 1024 * 1024);
}
BENCHMARK(BM_Md5File_Quendrix);
BENCHMARK(BM_Md5File_RawEvp);

}  // namespace
