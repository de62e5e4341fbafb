// The dotted-path operations of Arr over Values built by the stack program of
// value_builder.h (nested at most kShallowNestLevels deep): the bottom three values of the
// stack are `arr`, `key` and `val`; each byte after the program's end byte runs one
// operation on them, at most 64 of them, until `arr` holds more than 4096 items. Each
// either works or raises a Quendrix error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_listkit.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Builder builder(in, fuzz::Builder::kShallowNestLevels);
    builder.run();
    const Value arr = builder.at(0), key = builder.at(1), val = builder.at(2);
    std::vector<Value> results;  // kept to the end: merge copies cycles it meets
    // Each write may double `arr` (update and set add a list's own items to it), so forty
    // of them ask for a trillion items: the operations stop once it holds this many.
    constexpr std::size_t kMaxItems = 1 << 12;
    const auto small = [&] {
        if (arr.isList()) return arr.asList().size() <= kMaxItems;
        if (arr.isSet()) return arr.asSet().size() <= kMaxItems;
        if (arr.isMap()) return arr.asMap().size() <= kMaxItems;
        return true;
    };
    // Sixty-four operations make every pair and run of them that matters (twelve writes
    // reach the stop on the size of `arr`); longer inputs only repeat them, and libFuzzer
    // would keep them for the counts of repeated operations they reach, each costing more.
    constexpr int kMaxOperations = 64;
    for (int done = 0; done < kMaxOperations && !in.empty() && small(); ++done) {
        try {
            switch (in.byte() % 12) {
                case 0: results.push_back(Arr::get(arr, key, "default")); break;
                case 1: results.push_back(Arr::getIgnoreCase(arr, key)); break;
                case 2: (void)Arr::has(arr, key); break;
                case 3: (void)Arr::hasIgnoreCase(arr, key); break;
                case 4: Arr::set(arr, key, val); break;
                case 5: Arr::setIgnoreCase(arr, key, val); break;
                case 6: Arr::remove(arr, key); break;
                case 7: Arr::removeIgnoreCase(arr, key); break;
                case 8: Arr::update(arr, key, val); break;
                case 9: results.push_back(Arr::dot(arr, key)); break;
                case 10: results.push_back(Arr::merge(arr, val)); break;
                case 11: results.push_back(Arr::mergeIgnoreCase(arr, val)); break;
            }
        } catch (const Error&) {
        }
    }
    fuzz::breakCycles(std::move(results));
    return 0;
}
