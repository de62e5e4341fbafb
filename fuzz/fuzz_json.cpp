// Json encoding and the readable printing built on it, over Values built by the stack
// program of value_builder.h (nested at most kShallowNestLevels deep; the top of the stack
// is encoded; values that print larger than 64 KiB are skipped, printed_size.h). Encoding
// either works or raises a Quendrix error; what it gives is JSON-writable and encodes to
// itself.
#include <cstddef>
#include <cstdint>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/_json.h"
#include "fuzz/printed_size.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Builder builder(in, fuzz::Builder::kShallowNestLevels);
    builder.run();
    if (builder.stack().empty()) return 0;
    const Value value = builder.stack().back();
    // Encoding writes a shared container out each time it is met: a value that prints
    // larger than 64 KiB (lists sharing their items, doubled over and over) is skipped:
    // larger forms take the same paths and only cost time.
    if (!fuzz::PrintedSize::within(value, std::size_t{1} << 16)) return 0;
    try {
        Value encoded = Json::encode(value);
        if (!(Json::encode(encoded) == encoded)) __builtin_trap();
        // Human::pformat of a container is Json::dumps with an indent of 4, and the JSON of
        // `value` is that of `encoded`: printing `encoded` covers both without encoding
        // `value` twice more.
        (void)Human::pformat(encoded);
    } catch (const Error&) {
    }
    if (value.isMap() || value.isSequence()) return 0;
    try {
        (void)Human::pformat(value);
    } catch (const Error&) {
    }
    return 0;
}
