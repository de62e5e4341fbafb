// Included by the benchmarks that build large containers over and over. By default glibc
// hands memory back to the kernel as soon as a large block is freed, so every repetition
// of such a benchmark touches fresh pages, and on a virtual machine one page fault costs
// as much as building many map entries: the figures would show the kernel, not the code.
// Freed memory is kept for reuse instead (QUENDRIX_BENCH_DEFAULT_MALLOC=1 in the
// environment keeps glibc's default behaviour, to see the difference).
#pragma once

#include <malloc.h>

#include <cstdlib>

namespace quendrix_bench {

inline const bool keepMemory = [] {
    if (std::getenv("QUENDRIX_BENCH_DEFAULT_MALLOC")) return false;
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

}  // namespace quendrix_bench
