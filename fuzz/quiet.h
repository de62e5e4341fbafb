// For fuzz targets whose code prints: standard output goes to /dev/null and the log is
// off, so printing neither floods the fuzzer's terminal nor dominates each run. libFuzzer
// and the sanitizers report on standard error, which stays.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "Quendrix/helper/services.h"

namespace Quendrix::fuzz {

inline void quietOutput() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    Log::setLevel(Log::Level::Off);
}

}  // namespace Quendrix::fuzz
