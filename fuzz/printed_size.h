// How large a Value prints, counted without printing it. A container met twice prints
// twice, so values that share containers (value_builder.h makes them) can print
// exponentially larger than the input that built them: a list holding the same list
// twice, thirty times over, prints a billion characters, and so would it in any language.
// Targets whose code prints or renders their values skip such inputs, so the fuzzer spends
// its time on the code under test rather than on printing.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "Quendrix/core/nesting.h"
#include "Quendrix/core/value.h"

namespace Quendrix::fuzz {

class PrintedSize {
public:
    // Whether `v` prints in at most `limit` bytes (a generous estimate: every text byte
    // counted as an escape).
    static bool within(const Value& v, std::size_t limit) {
        PrintedSize counter;
        return counter.size(v, 0) <= limit;
    }

private:
    std::size_t size(const Value& v, std::size_t depth) {
        if (v.isText()) return 4 * v.asText().size() + 2;
        if (v.isBytes()) return 4 * v.asBytes().data.size() + 3;
        const void* self = detail::containerAddress(v);
        if (!self) return 64;
        // Deeper than printing goes: printing stops there with an error.
        if (depth > detail::kMaxNesting) return 0;
        auto [it, first] = known_.try_emplace(self, 5);  // "[...]" while being counted
        if (!first) return it->second;
        std::size_t total = 2;
        if (v.isMap()) {
            for (const auto& [key, val] : v.asMap())
                total = add(add(total, size(key, depth + 1)), add(size(val, depth + 1), 4));
        } else {
            for (const Value& item : v.items()) total = add(total, add(size(item, depth + 1), 2));
        }
        known_[self] = total;
        return total;
    }
    static std::size_t add(std::size_t a, std::size_t b) { return a + b < a ? static_cast<std::size_t>(-1) : a + b; }

    std::unordered_map<const void*, std::size_t> known_;
};

}  // namespace Quendrix::fuzz
