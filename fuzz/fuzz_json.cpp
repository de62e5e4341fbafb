// Json encoding and the readable printing built on it, over Values built by the stack
// program of value_builder.h (the top of the stack is encoded). Encoding either works or
// raises a Quendrix error; what it gives is JSON-writable and encodes to itself.
#include <cstddef>
#include <cstdint>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/_json.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Builder builder(in);
    builder.run();
    if (builder.stack().empty()) return 0;
    const Value value = builder.stack().back();
    try {
        Value encoded = Json::encode(value);
        if (!(Json::encode(encoded) == encoded)) __builtin_trap();
        (void)Json::dumps(encoded, 4);
    } catch (const Error&) {
    }
    try {
        (void)Human::pformat(value);
    } catch (const Error&) {
    }
    return 0;
}
