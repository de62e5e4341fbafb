// The cache payload reader: any bytes either read back as a Value or raise a Quendrix
// error, in bounded time and memory. What reads back writes again, and the bytes written
// read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/cache_driver/cache_contract.h"

using namespace Quendrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Value value;
    try {
        value = CacheInterface::unserialize(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Error&) {
        return 0;
    }
    const std::string written = CacheInterface::serialize(value);
    if (CacheInterface::serialize(CacheInterface::unserialize(written)) != written) __builtin_trap();
    return 0;
}
