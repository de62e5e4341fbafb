// Arr's lookups beside the direct map lookups they stand for, and how its operations
// scale with the number of keys (each run at 1,000 and 10,000 keys: a linear operation
// takes about ten times as long at the larger size).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Quendrix/helper/_listkit.h"
#include "keep_memory.h"

namespace {

using namespace Quendrix;

// --- getIgnoreCase of a three-level dotted path over maps of 10 keys. range(0) is the
// position of the wanted key in each map (0, 5 or 9); range(1) is 1 when the stored keys
// are capitalized ("Key5", found through "key5"), 0 when stored in lower case.

struct Nested {
    Value root;
    Value path;
    // The keys as stored, in the capitalized case when asked, one per level, so the direct lookup
    // needs no case folding or path splitting.
    std::vector<Value> exact;  // the stored keys on the path, for the direct lookup
};

// At each of three levels, ten keys are stored; only the one at `position` leads deeper, and its
// lower-case name joins the dotted path. With position 5 and capitalized keys, "Foxtrot" is stored
// at each level, the path is "foxtrot.foxtrot.foxtrot" and the value found is 5.
Nested nested(std::int64_t position, bool capitalized) {
    static const char* const names[] = {"alpha", "bravo", "charlie", "delta", "echo",
                                        "foxtrot", "golf", "hotel", "india", "juliett"};
    Nested n;
    n.root = Map{};
    Value node = n.root;
    std::string path;
    for (int level = 0; level < 3; ++level) {
        // Stays none unless some i equals `position`, which the registered arguments 0, 5 and 9
        // always do.
        Value next;
        for (int i = 0; i < 10; ++i) {
            std::string key = names[i];
            // Subtracting 32 turns an ASCII lower-case letter into its capital: 'f' (102) becomes
            // 'F' (70).
            if (capitalized) key[0] = static_cast<char>(key[0] - 32);
            const bool wanted = i == position;
            Value val = level < 2 ? Value(Map{}) : Value(std::int64_t{i});
            // Sibling maps get an entry so the levels do not hold empty maps.
            if (level < 2 && !wanted) val.asMap().set("other", 1);
            node.asMap().set(key, val);
            if (wanted) {
                n.exact.emplace_back(key);
                next = val;
                path += (path.empty() ? "" : ".") + std::string(names[i]);
            }
        }
        node = next;
    }
    n.path = path;
    return n;
}

void BM_GetIgnoreCase3_Quendrix(benchmark::State& state) {
    const Nested n = nested(state.range(0), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(Arr::getIgnoreCase(n.root, n.path));
}
void BM_GetIgnoreCase3_DirectLookup(benchmark::State& state) {
    const Nested n = nested(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        const Value* v = n.root.asMap().lookup(n.exact[0]);
        v = v->asMap().lookup(n.exact[1]);
        v = v->asMap().lookup(n.exact[2]);
        // Copied into a Value so both benchmarks produce the same kind of result.
        benchmark::DoNotOptimize(Value(*v));
    }
}
// Six runs: each position with lower-case and with capitalized keys.
BENCHMARK(BM_GetIgnoreCase3_Quendrix)->ArgsProduct({{0, 5, 9}, {0, 1}});
BENCHMARK(BM_GetIgnoreCase3_DirectLookup)->ArgsProduct({{0, 5, 9}, {0, 1}});

// --- scaling: every operation at 1,000 and 10,000 keys or items

Value flatMap(std::int64_t n, const char* stem) {
    Value map = Map{};
    for (std::int64_t i = 0; i < n; ++i) map.asMap().set(stem + std::to_string(i), i);
    return map;
}
// Keys "Group<g>.Key<i>", 100 groups.
Value nestedMap(std::int64_t n, const char* stem) {
    Value map = Map{};
    for (std::int64_t i = 0; i < n; ++i) {
        // Keys fall into groups by i modulo 100: i = 205 goes under "Group5" as "Key205"; 1,000
        // keys give ten per group, 10,000 give a hundred.
        Value group = "Group" + std::to_string(i % 100);
        Value* node = map.asMap().lookup(group);
        if (!node) {
            map.asMap().set(group, Map{});
            // Looked up again after the set, to get the entry as stored in the map rather than the
            // local value.
            node = map.asMap().lookup(group);
        }
        node->asMap().set(stem + std::to_string(i), i);
    }
    return map;
}
Value textList(std::int64_t n, const char* stem) {
    Value list = List{};
    for (std::int64_t i = 0; i < n; ++i) list.asList().push_back(stem + std::to_string(i));
    return list;
}

// Each scaling benchmark runs at 1,000 and 10,000 and reports in microseconds, so the two times
// can be compared directly.
#define SCALING(name) BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

void BM_Scale_MergeIgnoreCase(benchmark::State& state) {
    // Every key of b differs from one key of a only in case, so every entry matches only when case
    // is ignored.
    const Value a = flatMap(state.range(0), "Key"), b = flatMap(state.range(0), "key");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::mergeIgnoreCase(a, b));
}
SCALING(BM_Scale_MergeIgnoreCase);
void BM_Scale_MergeIgnoreCaseNested(benchmark::State& state) {
    // The group names are the same in both maps, while the leaf keys match only by folding, so the
    // merge goes one level down for every group.
    const Value a = nestedMap(state.range(0), "Key"), b = nestedMap(state.range(0), "key");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::mergeIgnoreCase(a, b));
}
SCALING(BM_Scale_MergeIgnoreCaseNested);
void BM_Scale_Merge(benchmark::State& state) {
    // With case kept, the 100 groups still meet, but their leaf keys are all distinct, so every
    // leaf of b is added.
    const Value a = nestedMap(state.range(0), "Key"), b = nestedMap(state.range(0), "key");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::merge(a, b));
}
SCALING(BM_Scale_Merge);
void BM_Scale_MergeListsIgnoreCase(benchmark::State& state) {
    // Items that differ only in the case of their first letter, the list form of the map merge
    // above.
    const Value a = textList(state.range(0), "Item"), b = textList(state.range(0), "item");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::mergeIgnoreCase(a, b));
}
SCALING(BM_Scale_MergeListsIgnoreCase);
void BM_Scale_Dot(benchmark::State& state) {
    const Value a = nestedMap(state.range(0), "Key");
    // Runs over the two-level map, so every leaf sits one group down.
    for (auto _ : state) benchmark::DoNotOptimize(Arr::dot(a));
}
SCALING(BM_Scale_Dot);
void BM_Scale_UniqueIgnoreCase(benchmark::State& state) {
    const Value a = textList(state.range(0), "Item");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::uniqueIgnoreCase(a));
}
SCALING(BM_Scale_UniqueIgnoreCase);
void BM_Scale_UniqueMap(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    for (auto _ : state) benchmark::DoNotOptimize(Arr::unique(a));
}
SCALING(BM_Scale_UniqueMap);
void BM_Scale_HasIgnoreCase(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    // A key that no stored key matches in any case, so the search finds nothing.
    const Value key = "absent";
    for (auto _ : state) benchmark::DoNotOptimize(Arr::hasIgnoreCase(a, key));
}
SCALING(BM_Scale_HasIgnoreCase);
void BM_Scale_GetIgnoreCaseMiss(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    const Value key = "absent";
    for (auto _ : state) benchmark::DoNotOptimize(Arr::getIgnoreCase(a, key));
}
SCALING(BM_Scale_GetIgnoreCaseMiss);
// A new key: every stored key is compared with it; it is taken out again by its exact
// spelling, which costs no search.
void BM_Scale_SetIgnoreCase(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    const Value key = "new-key";
    for (auto _ : state) {
        Arr::setIgnoreCase(a, key, 1);
        // Taken out at once, so the map holds the same n keys at the start of every iteration.
        Arr::remove(a, key);
    }
}
SCALING(BM_Scale_SetIgnoreCase);
void BM_Scale_RemoveIgnoreCase(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    const Value key = "absent";
    // Nothing is removed, so the map is unchanged from one iteration to the next.
    for (auto _ : state) Arr::removeIgnoreCase(a, key);
}
SCALING(BM_Scale_RemoveIgnoreCase);
void BM_Scale_UpdateIgnoreCase(benchmark::State& state) {
    const Value items = textList(state.range(0), "item");
    for (auto _ : state) {
        // Rebuilt inside the timed loop because updateIgnoreCase changes it, so the time includes
        // building the n items.
        Value target = textList(state.range(0), "Item");
        Arr::updateIgnoreCase(target, items);
        benchmark::DoNotOptimize(target);
    }
}
SCALING(BM_Scale_UpdateIgnoreCase);
void BM_Scale_Search(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    const Value probe = "absent";
    for (auto _ : state) benchmark::DoNotOptimize(Arr::search(a, probe));
}
SCALING(BM_Scale_Search);
void BM_Scale_Chunk(benchmark::State& state) {
    const Value a = flatMap(state.range(0), "Key");
    // Ten keys per chunk: 100 chunks at 1,000 keys, 1,000 at 10,000.
    for (auto _ : state) benchmark::DoNotOptimize(Arr::chunk(a, 10));
}
SCALING(BM_Scale_Chunk);

}  // namespace
