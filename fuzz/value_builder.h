// Builds Values from fuzz input, for the targets that take Values rather than bytes. The
// input is a small stack program, so the fuzzer reaches nested, shared and self-holding
// containers, deep nesting, any number and any text. seeds.py writes programs with it.
//
// One byte selects an operation (its value modulo 16); operands follow it:
//    0 none                      8 list of the top n values (n: 1 byte, mod 8)
//    1 bool (1 byte)             9 tuple of the top n values
//    2 int (8 bytes)            10 set of the top n values
//    3 small int (1 byte - 128) 11 map of the top 2n values (key, value, key, value ...)
//    4 float (8 bytes, its bits) 12 the top list or map holds itself (map: under "self")
//    5 decimal (text operand)   13 nest the top value in k lists (2 bytes a, b: k is
//    6 text (1 length byte,        a << (b & 7), at most 32640), or in k maps {"k": v}
//      then the bytes)             when b & 8; at most the builder's nesting levels
//                                  in all (kNestLevels unless the target asks for fewer)
//                               14 copy of the top value (the same container)
//    7 date (4 bytes)           15 date-time (8 bytes of microseconds)
// A tuple whose hashing would walk more than 65536 values (tuples sharing their items) is
// not made.
// The byte 0xFF ends the program; what follows is the target's own.
// Operands cut short by the end of the input read as zero bytes. Values that cannot be
// made (invalid UTF-8, an unhashable key) are skipped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/nesting.h"
#include "Quendrix/core/value.h"

namespace Quendrix::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::uint64_t number(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | byte();
        return v;
    }
    std::string bytes(std::size_t n) {
        std::string out;
        while (n-- > 0 && !empty()) out += static_cast<char>(byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Empties every list, set and map reachable from `roots`, which breaks every reference
// cycle among them, so nothing a fuzz input built (or an operation made of it) leaks.
// The walk keeps pointers to the values it has still to look at (nothing changes while it
// walks) and a reference to each container it found, and its buffers live on between
// inputs: a value tens of thousands of containers deep is walked without copying every
// item it holds or allocating the buffers anew. Everything it allocated for one input is
// freed before it returns: libFuzzer runs an input again, looking for a leak, whenever it
// allocated more blocks than it freed.
inline void breakCycles(const std::vector<Value>& roots) {
    static thread_local std::vector<const Value*> pending;
    static thread_local std::vector<Value> containers;
    static thread_local std::unordered_set<const void*> seen;
    for (const Value& root : roots) pending.push_back(&root);
    while (!pending.empty()) {
        const Value& v = *pending.back();
        pending.pop_back();
        const void* address = detail::containerAddress(v);
        if (!address || !seen.insert(address).second) continue;
        detail::forEachHeld(v, [](const Value& held) { pending.push_back(&held); });
        containers.push_back(v);
    }
    for (Value& v : containers) {
        if (v.isList()) v.asList().clear();
        else if (v.isMap()) v.asMap().clear();
        else if (v.isSet()) v.asSet().clear();
    }
    containers.clear();
    seen.clear();  // its nodes; the bucket array stays
}

class Builder {
public:
    static constexpr std::uint8_t kEnd = 0xFF;

    // The levels that nesting (operation 13) adds in one program, unless the target asks
    // for fewer. Each level costs microseconds under the sanitizers, and the walks of a deep
    // value cost more (flattening and printing one are quadratic in its depth), so deeper
    // values made the fuzzer spend its time on them: 32640 levels took some 100 ms an input.
    // Values that hold themselves still drive the walks that do not track cycles (==, Json,
    // the printing of Human) to their stop at detail::kMaxNesting; Value's and Arr's unit
    // tests check those stops, and the release of values 50000 and 100000 levels deep, on
    // deep chains. 64 reaches the MySQL literal writer's limit on nested lists; targets
    // whose code has no limit below detail::kMaxNesting ask for kShallowNestLevels, which
    // makes the same calls at a fraction of the cost.
    static constexpr int kNestLevels = 64;
    static constexpr int kShallowNestLevels = 16;

    explicit Builder(Input& in, int nestLevels = kNestLevels) : in_(in), nestLeft_(nestLevels) {}
    // Breaks the cycles among what the program made, whatever the target did with it.
    ~Builder() {
        made_.insert(made_.end(), stack_.begin(), stack_.end());
        breakCycles(made_);
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Runs the program up to its end byte or the end of the input.
    void run() {
        while (!in_.empty()) {
            std::uint8_t op = in_.byte();
            if (op == kEnd) return;
            try {
                step(op % 16);
            } catch (const Error&) {
                // A value that cannot be made: skipped.
            }
        }
    }

    // The value `i` places from the bottom of the stack, or none.
    Value at(std::size_t i) const { return i < stack_.size() ? stack_[i] : Value(); }
    const std::vector<Value>& stack() const { return stack_; }

private:
    static constexpr std::size_t kMaxStack = 256;

    void push(Value v) {
        made_.push_back(v);
        if (stack_.size() < kMaxStack) stack_.push_back(std::move(v));
    }
    std::vector<Value> pop(std::size_t n) {
        n = std::min(n, stack_.size());
        std::vector<Value> top(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
        stack_.resize(stack_.size() - n);
        return top;
    }
    std::string textOperand() { return in_.bytes(in_.byte()); }

    void step(int op) {
        switch (op) {
            case 0: push(Value()); break;
            case 1: push(Value((in_.byte() & 1) != 0)); break;
            case 2: push(Value(static_cast<std::int64_t>(in_.number(8)))); break;
            case 3: push(Value(static_cast<int>(in_.byte()) - 128)); break;
            case 4: {
                std::uint64_t bits = in_.number(8);
                double d;
                static_assert(sizeof d == sizeof bits);
                std::memcpy(&d, &bits, sizeof d);
                push(Value(d));
                break;
            }
            case 5: push(Value(Decimal(textOperand()))); break;
            case 6: push(Value(textOperand())); break;
            case 7: {
                int year = static_cast<int>(in_.number(2)), month = in_.byte(), day = in_.byte();
                push(Value(CalendarDate(year, month, day)));
                break;
            }
            case 8: {
                std::vector<Value> items = pop(in_.byte() % 8);
                push(Value(List(items.begin(), items.end())));
                break;
            }
            case 9: {
                std::vector<Value> items = pop(in_.byte() % 8);
                // Hashing a tuple walks its items, a shared tuple each time it is met: tuples
                // that share their items, doubled over and over, would take forever to hash
                // as a key or a set member, so a tuple standing for more values is not made.
                std::size_t walked = 1;
                for (const Value& item : items) {
                    const auto it = item.isTuple() ? tupleWalks_.find(&item.asTuple()) : tupleWalks_.end();
                    walked += it != tupleWalks_.end() ? it->second : 1;
                }
                if (walked > kMaxTupleWalk) break;
                Value tuple(Tuple(items.begin(), items.end()));
                tupleWalks_[&tuple.asTuple()] = walked;
                push(std::move(tuple));
                break;
            }
            case 10: {
                std::vector<Value> items = pop(in_.byte() % 8);
                Set set;
                for (const Value& item : items) set.insert(item);
                push(Value(std::move(set)));
                break;
            }
            case 11: {
                std::vector<Value> items = pop(2 * (in_.byte() % 8));
                Map map;
                for (std::size_t i = 0; i + 1 < items.size(); i += 2) map.set(items[i], items[i + 1]);
                push(Value(std::move(map)));
                break;
            }
            case 12:
                if (stack_.empty()) break;
                if (stack_.back().isList()) stack_.back().asList().push_back(stack_.back());
                else if (stack_.back().isMap()) stack_.back().asMap().set("self", stack_.back());
                break;
            case 13: {
                if (stack_.empty()) break;
                int times = in_.byte(), shape = in_.byte();
                times = std::min(times << (shape & 7), nestLeft_);
                nestLeft_ -= times;
                Value v = stack_.back();
                for (int i = 0; i < times; ++i) {
                    if (shape & 8) {
                        Value map = Value::newMap(1);  // one allocation
                        map.asMap().set("k", std::move(v));
                        v = std::move(map);
                    } else {
                        v = Value(List{std::move(v)});
                    }
                }
                stack_.back() = v;
                made_.push_back(v);
                break;
            }
            case 14:
                if (!stack_.empty()) push(stack_.back());
                break;
            case 15:
                push(Value(DateTime::fromWallMicros(static_cast<std::int64_t>(in_.number(8)), std::nullopt)));
                break;
        }
    }

    Input& in_;
    int nestLeft_;
    static constexpr std::size_t kMaxTupleWalk = 1 << 16;
    std::unordered_map<const void*, std::size_t> tupleWalks_;  // the values hashing each tuple walks
    std::vector<Value> stack_;
    std::vector<Value> made_;  // every value pushed, for breakCycles
};

}  // namespace Quendrix::fuzz
