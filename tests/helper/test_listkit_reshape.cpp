/*
 * Tests how the Arr operations reshape data: merge and mergeIgnoreCase, dot (flattening nested
 * maps into dotted keys), unique, chunk and search. Results are compared by repr, so the order of
 * maps and sets and the kind of each container count. A map merge flattens both maps through dot
 * and writes each dotted entry into the result through set, so dot's depth bound and cycle guard
 * also stop merge. Derived classes that forward to ArrOps show which operations merge and the
 * twins call, and other tests fix which parts of a result are new and which are the inputs' own
 * objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_listkit.h"

using namespace Quendrix;

namespace {

// Shared by all the tables below.
const Value none;

// Results are compared in their printed form, which shows the order of maps and sets and
// the kind of every container (a list is not a tuple, 1 is not 1.0).
struct MergeCase {
    // result is the expected repr, which also tells a list from a tuple and shows key order.
    Value arr1, arr2;
    bool ignoreCase;
    const char* result;
};

TEST(ArrMerge, Table) {
    // Map rows: nested maps merge key by key, and a non-map on either side replaces the other. An
    // empty inner map flattens to nothing, so {"k": {}} disappears and {"a": {}} leaves "a" as 1.
    // The integer key 1 becomes the text '1' after flattening. Without ignoreCase, "Name" and
    // "name" stay separate keys.
    const MergeCase cases[] = {
        {Map{{"a", Map{{"b", 1}}}}, Map{{"a", Map{{"c", 2}}}}, false, "{'a': {'b': 1, 'c': 2}}"},
        {Map{{"a", 1}, {"b", 2}}, Map{{"b", 3}}, false, "{'a': 1, 'b': 3}"},
        {Map{{"a", 1}}, Map{{"a", Map{{"b", 2}}}}, false, "{'a': {'b': 2}}"},
        {Map{{"a", Map{{"b", 1}}}}, Map{{"a", 2}}, false, "{'a': 2}"},
        {Map{{"x.y", 1}}, Map{}, false, "{'x': {'y': 1}}"},
        {Map{{"k", Map{}}}, Map{}, false, "{}"},
        {Map{{"a", 1}}, Map{{"a", Map{}}}, false, "{'a': 1}"},
        {Map{{1, "v"}}, Map{}, false, "{'1': 'v'}"},
        {Map{{"Name", 1}}, Map{{"name", 2}}, false, "{'Name': 1, 'name': 2}"},
        {Map{{"Name", 1}}, Map{{"name", 2}}, true, "{'Name': 2, 'name': 2}"},
        {Map{{"A", Map{{"x", 1}}}}, Map{{"a", Map{{"y", 2}}}}, true, "{'A': {'x': 1, 'y': 2}}"},
        {Map{{"A", Map{{"x", 1}}}}, Map{{"a", Map{{"y", 2}}}}, false, "{'A': {'x': 1}, 'a': {'y': 2}}"},
        {none, List{1}, false, "None"},
        {Map{}, none, false, "None"},
        {List{}, List{}, false, "None"},
        {Map{{"k", 1}}, Tuple{}, false, "None"},
        {List{1, 2}, List{2, 3}, false, "[1, 2, 2, 3]"},
        {List{}, List{1, 2}, false, "[1, 2]"},
        {List{1}, "text", false, "[1]"},
        {Map{{"k", 1}}, List{1}, false, "[1]"},
        {List{1}, Map{{"k", 1}}, false, "[1]"},
        {Tuple{1}, List{2}, false, "(1, 2)"},
        {Tuple{1}, 5, false, "(1,)"},
        {List{1}, Tuple{2}, false, "[1, 2]"},
        {List{}, Tuple{2, 3}, false, "(2, 3)"},
        {Set{1}, List{1, 2}, false, "{1, 2}"},
        {List{}, Set{2}, false, "{2}"},
        {Tuple{}, Set{2}, false, "{2}"},
        {List{"A", "b"}, List{"a", "B", "c", "C"}, true, "['A', 'b', 'c']"},
        {List{"A", "a"}, List{}, true, "['A', 'a']"},
        {List{}, List{"A", "a"}, true, "['A']"},
        {Set{"A"}, Tuple{"a", "b"}, true, "{'A', 'b'}"},
        {List{List{1}}, List{2}, false, "[[1], 2]"},
    };
    // Sequence rows: the result takes arr1's kind, or arr2's when arr1 is empty, and is none when
    // both are empty or either is none. A non-sequence on one side leaves the other's items alone.
    // With ignoreCase an item of arr2 is dropped if its folded form is already present: ['A', 'b']
    // + ['a', 'B', 'c', 'C'] gives ['A', 'b', 'c'], while arr1's own variants stay.
    for (const MergeCase& c : cases) {
        Value result = c.ignoreCase ? Arr::mergeIgnoreCase(c.arr1, c.arr2) : Arr::merge(c.arr1, c.arr2);
        EXPECT_EQ(result.repr(), c.result) << "merge(" << c.arr1.repr() << ", " << c.arr2.repr() << ")";
    }
}

// Arr writes the entries of a map merge directly; a class that redefines `set` has them
// written through it, one call each. Both must give the same maps, in the same order.
struct WritesThroughSet : ArrOps<WritesThroughSet> {
    // Forwards to the base set unchanged, so only the route of the writes differs from Arr.
    static Value set(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                     const Value& ignoreCase = false) {
        return ArrOps<WritesThroughSet>::set(arr, key, val, ignoreCase);
    }
};

TEST(ArrMerge, DirectWritesMatchTheClassesSet) {
    // The rows mix folded collisions, nested variants, dotted and empty segments, integer keys and
    // the Kelvin sign.
    const std::pair<Value, Value> cases[] = {
        {Map{{"Name", 1}}, Map{{"name", 2}}},
        {Map{{"A", Map{{"x", 1}}}}, Map{{"a", Map{{"y", 2}}}}},
        {Map{{"a", 1}, {"B", 2}}, Map{{"A", Map{{"x", 3}}}, {"b", Map{{"y", 4}}}}},
        {Map{{"a", Map{{"b", 1}}}, {"A", 5}}, Map{{"a", Map{{"c", 2}}}}},
        {Map{{"X", Map{{"Y", Map{{"z", 1}}}}}}, Map{{"x", Map{{"y", Map{{"Z", 2}}}}}}},
        {Map{{"ab", 1}, {"Ab", Map{{"c", 2}}}, {"aB", 3}}, Map{{"AB", 4}, {"AB.c", 5}, {"aB.d", 6}}},
        {Map{{"Ä", 1}, {"ΟΔΟΣ", Map{{"k", 1}}}}, Map{{"ä", 2}, {"οδος", Map{{"K", 2}}}}},
        {Map{{"a..b", 1}, {"", 2}}, Map{{"A.", 3}, {".B", 4}}},
        {Map{{1, "x"}, {"k", Map{{2, "y"}}}}, Map{{"1", "z"}, {"K.2", "w"}}},
        {Map{{"\u212A", 1}}, Map{{"k", Map{{"v", 2}}}, {"K.w", 3}}},
    };
    for (const auto& [arr1, arr2] : cases) {
        // Both routes must agree with and without ignoreCase.
        for (bool ignoreCase : {false, true}) {
            const std::string direct = Arr::merge(arr1, arr2, ignoreCase).repr();
            EXPECT_EQ(direct, WritesThroughSet::merge(arr1, arr2, ignoreCase).repr()) << arr1.repr() << " " << arr2.repr();
        }
    }
    // A fixed result ties both routes to one exact content and order.
    EXPECT_EQ(Arr::mergeIgnoreCase(Map{{"a", Map{{"b", 1}}}, {"A", 5}}, Map{{"a", Map{{"c", 2}}}}).repr(),
              "{'a': {'c': 2}, 'A': 5}");
}

TEST(ArrMerge, NeitherArgumentChanges) {
    Value arr1 = Map{{"a", Map{{"b", 1}}}, {"l", List{1}}};
    Value arr2 = Map{{"a", Map{{"c", 2}}}, {"Name", Map{}}};
    // The deep copies are taken before the merge, so any change made inside it shows up in the
    // comparison.
    const Value before1 = arr1.deepCopy(), before2 = arr2.deepCopy();
    Value result = Arr::mergeIgnoreCase(arr1, arr2);
    EXPECT_EQ(arr1.repr(), before1.repr());
    EXPECT_EQ(arr2.repr(), before2.repr());
    // Each map of the result is freshly built, even where only one input held the key.
    EXPECT_FALSE(result.asMap()["a"].sameObject(arr1.asMap()["a"])) << "every map of the result is new";
    EXPECT_TRUE(result.asMap()["l"].sameObject(arr1.asMap()["l"])) << "leaf values are the inputs' own";

    Value seq1 = List{List{1}};
    Value item2 = List{2};
    Value seq2 = List{item2};
    Value merged = Arr::merge(seq1, seq2);
    // Changing the merged copy of arr1's item must leave seq1 as it was.
    merged.asList()[0].asList().push_back(9);
    EXPECT_EQ(seq1.repr(), "[[1]]") << "the items of arr1 are deep copies";
    EXPECT_TRUE(merged.asList()[1].sameObject(item2)) << "the items of arr2 are its own";
    EXPECT_EQ(seq2.repr(), "[[2]]");
    // Even when arr1 is empty, the result is a new list and not arr2 itself.
    EXPECT_FALSE(Arr::merge(List{}, seq2).sameObject(seq2)) << "a new list even when only arr2 has items";
}

TEST(ArrMerge, TypeErrors) {
    // With ignoreCase, arr1's items go into a set, so a list item raises TypeError.
    EXPECT_THROW(Arr::mergeIgnoreCase(List{List{1}}, List{2}), TypeError) << "arr1's items are folded into a set";
    EXPECT_THROW(Arr::mergeIgnoreCase(List{1}, List{Map{}}), TypeError);
    // A set result needs hashable members, so a list from arr2 fails.
    EXPECT_THROW(Arr::merge(Set{1}, List{List{2}}), TypeError) << "a set result needs members";
}

TEST(ArrDot, Table) {
    // Worked rows: prepend is joined as it is, so "x" gives "xa.b" with no dot added. Non-text
    // keys and a non-text prepend use their text form (5, True, the tuple). When two entries
    // flatten to the same key, the later one wins: {'a.b': 2}.
    const struct {
        Value arr, prepend;
        const char* result;
    } cases[] = {
        {Map{{"a", Map{{"b", 1}, {"c", Map{{"d", 2}}}}}, {"e", 3}}, "", "{'a.b': 1, 'a.c.d': 2, 'e': 3}"},
        {Map{{"a", Map{{"b", 1}, {"c", Map{{"d", 2}}}}}, {"e", 3}}, "x.", "{'x.a.b': 1, 'x.a.c.d': 2, 'x.e': 3}"},
        {Map{{"a", Map{{"b", 1}, {"c", Map{{"d", 2}}}}}, {"e", 3}}, "x", "{'xa.b': 1, 'xa.c.d': 2, 'xe': 3}"},
        {Map{{"k", Map{}}}, "", "{}"},
        {Map{{1, Map{{2, "v"}}}}, "", "{'1.2': 'v'}"},
        {Map{{"a.b", 1}, {"a", Map{{"b", 2}}}}, "", "{'a.b': 2}"},
        {Map{{true, 1}, {Tuple{1, "a"}, 2}}, 5, "{'5True': 1, \"5(1, 'a')\": 2}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Arr::dot(c.arr, c.prepend).repr(), c.result) << c.arr.repr();

    Value leaf = List{1};
    // Leaf values in the flat map are the stored objects themselves.
    EXPECT_TRUE(Arr::dot(Map{{"a", Map{{"b", leaf}}}}).asMap()["a.b"].sameObject(leaf)) << "values themselves";
}

TEST(ArrDot, Failures) {
    // A missing map gives AttributeError, while a non-map gives TypeError with the message below.
    EXPECT_THROW(Arr::dot(none), AttributeError);
    try {
        Arr::dot(List{1});
        FAIL() << "a list is no map";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'arr' has incorrect type (expected dict, got list)");
    }
    Value cyclic = Map{{"a", 1}};
    cyclic.asMap()["self"] = cyclic;
    // The map reached through "self" is the one already being flattened, so dot raises instead of
    // recursing.
    EXPECT_THROW(Arr::dot(cyclic), RuntimeError) << "a map that holds itself does not recurse forever";
    cyclic.asMap().erase("self");  // break the cycle so the map is freed
    // After a failure the guard must be released, or every later call would fail.
    EXPECT_EQ(Arr::dot(Map{{"a", 1}}).repr(), "{'a': 1}") << "the guard is released after a failure";
}

TEST(ArrDot, DeepNesting) {
    // levels maps nested inside each other, with the value 1 at the bottom under "leaf".
    auto nestedMaps = [](int levels) {
        Value map = Map{{"leaf", 1}};
        for (int i = 1; i < levels; ++i) map = Map{{"k", map}};
        return map;
    };
    // 1000 nested maps flatten to one key ending in "leaf".
    EXPECT_EQ(Arr::dot(nestedMaps(1000)).asMap().begin()->second, Value(1)) << "up to the bound";
    // One map past the bound and a far deeper nesting both end in the same error rather than
    // exhausting the stack.
    for (int levels : {1001, 30000}) {
        try {
            Arr::dot(nestedMaps(levels));
            ADD_FAILURE() << levels;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while flattening a map");
        }
    }
    // merge flattens arr1 through dot, so it meets the same bound.
    EXPECT_THROW(Arr::merge(nestedMaps(1001), Map{}), RuntimeError) << "merge flattens through dot";
}

// A sequence merge that fails part-way lets go of its copy of the first sequence, also when
// that copy holds itself (the leak check at exit finds a copy kept alive by its own cycle).
TEST(ArrMerge, AFailedSequenceMergeFreesItsCopy) {
    Value selfHolding = List{"a"};
    // The list holds itself, so the copy merge makes of it holds a list too.
    selfHolding.asList().push_back(selfHolding);
    try {
        Arr::mergeIgnoreCase(selfHolding, List{"A"});
        ADD_FAILURE() << "the copy's items are compared ignoring case, itself among them";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "unhashable type: 'list'");
    }
    // Clearing the items breaks the cycle, so the list can be freed.
    selfHolding.asList().clear();
}

TEST(ArrUnique, Table) {
    // Worked rows: the first occurrence is kept, and 1, 1.0 and true count as one. Unhashable
    // items such as lists and maps are still compared by equality. With ignoreCase, "a" after "A"
    // is dropped. Text becomes its list of characters, given back as text ("abca" gives the text
    // "['a', 'b', 'c']"), while Bytes stay Bytes.
    const struct {
        Value arr;
        bool ignoreCase;
        const char* result;
    } cases[] = {
        {List{1, 2, 1, 3, 2}, false, "[1, 2, 3]"},
        {List{"A", "a", "B"}, false, "['A', 'a', 'B']"},
        {List{"A", "a", "B"}, true, "['A', 'B']"},
        {List{"a", "A"}, true, "['a']"},
        {List{1, 1.0, true}, false, "[1]"},
        {Map{{"A", 1}, {"a", 2}, {"b", 3}}, false, "{'A': 1, 'b': 3}"},
        {Tuple{"x", "x", "y"}, false, "('x', 'y')"},
        {List{List{1}, List{1}, Map{{"k", 1}}, Map{{"k", 1}}}, false, "[[1], {'k': 1}]"},
        {Set{"A", "a", "b"}, true, "{'A', 'b'}"},
        {"abca", false, "\"['a', 'b', 'c']\""},  // the text form of the list of characters
        {"aÄä", true, "\"['a', 'Ä']\""},
        {Bytes("abca"), false, "b'abc'"},
    };
    for (const auto& c : cases) {
        Value result = c.ignoreCase ? Arr::uniqueIgnoreCase(c.arr) : Arr::unique(c.arr);
        EXPECT_EQ(result.repr(), c.result) << c.arr.repr();
    }
}

TEST(ArrUnique, CopiesAndFailures) {
    Value inner = List{1};
    Value arr = List{inner, inner};
    Value result = Arr::unique(arr);
    // Each kept list item is a deep copy, not the input's object.
    EXPECT_FALSE(result.asList()[0].sameObject(inner)) << "items are deep copies";
    Value val = List{1};
    // A map keeps its stored values themselves.
    EXPECT_TRUE(Arr::unique(Map{{"k", val}}).asMap()["k"].sameObject(val)) << "map values are the values themselves";
    EXPECT_THROW(Arr::unique(none), TypeError);
    EXPECT_THROW(Arr::unique(5), TypeError);
    // none, numbers and dates cannot be made unique and raise TypeError.
    EXPECT_THROW(Arr::unique(CalendarDate(2024, 1, 31)), TypeError);
}

TEST(ArrChunk, Table) {
    // Worked row: five items in chunks of 2 give [1, 2], [3, 4] and [5]. Maps chunk their keys,
    // sets chunk in their own order, and text chunks its characters. none, an empty input or a
    // negative length give []. true counts as 1, and INT64_MAX gives one chunk.
    const struct {
        Value arr, length;
        const char* result;
    } cases[] = {
        {List{1, 2, 3, 4, 5}, 2, "[[1, 2], [3, 4], [5]]"},
        {Tuple{1, 2, 3}, 5, "[[1, 2, 3]]"},
        {none, 2, "[]"},
        {List{}, 2, "[]"},
        {List{}, 0, "[]"},
        {List{1, 2}, -1, "[]"},
        {Map{{"a", 1}, {"b", 2}}, 1, "[['a'], ['b']]"},
        {Set{3, 1, 2}, 2, "[[3, 1], [2]]"},
        {"abc", 2, "[['a', 'b'], ['c']]"},
        {List{1, 2}, true, "[[1], [2]]"},
        {List{1, 2}, static_cast<long long>(INT64_MAX), "[[1, 2]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Arr::chunk(c.arr, c.length).repr(), c.result) << c.arr.repr();

    Value inner = List{1};
    Value chunks = Arr::chunk(List{inner}, 1);
    // Items in the chunks are deep copies.
    EXPECT_FALSE(chunks.asList()[0].asList()[0].sameObject(inner)) << "items are deep copies";
}

TEST(ArrChunk, Failures) {
    // A zero length on a non-empty input is a ValueError, while an empty input with length 0 gives
    // [].
    EXPECT_THROW(Arr::chunk(List{1, 2}, 0), ValueError);
    // The length must be an integer or a bool, so 1.5, "2" and none are TypeErrors.
    EXPECT_THROW(Arr::chunk(List{1, 2}, 1.5), TypeError);
    EXPECT_THROW(Arr::chunk(List{1, 2}, "2"), TypeError);
    EXPECT_THROW(Arr::chunk(List{1, 2}, none), TypeError);
    EXPECT_THROW(Arr::chunk(5, 2), TypeError);
    // A number or false as the input is a TypeError, although none gives [].
    EXPECT_THROW(Arr::chunk(false, 2), TypeError);
}

TEST(ArrSearch, Table) {
    const struct {
        // Worked rows: the first match's index or key is returned, otherwise none. Values are
        // compared, never keys, and the text "1" is not 1. Sets and text are not searched. "yes"
        // counts as true, so "ä" matches "Ä" at index 0.
        Value arr, val, ignoreCase, result;
    } cases[] = {
        {List{"a", "B"}, "b", true, 1},
        {List{"a", "B"}, "b", false, none},
        {Map{{"k", "V"}}, "v", true, "k"},
        {List{5, 6}, 5, true, 0},
        {List{"x", "x"}, "x", true, 0},
        {Tuple{"ä", "Ä"}, "Ä", "yes", 0},
        {Set{1, 2}, 1, true, none},
        {"abc", "a", true, none},
        {Map{{"k", "v"}}, "k", true, none},
        {List{1, 2}, "1", true, none},
        {none, 1, true, none},
    };
    for (const auto& c : cases) {
        Value found = Arr::search(c.arr, c.val, c.ignoreCase);
        EXPECT_EQ(found.repr(), c.result.repr()) << c.arr.repr() << " " << c.val.repr();
    }
    // Left out, ignoreCase defaults to true.
    EXPECT_EQ(Arr::search(List{"a", "B"}, "b"), Value(1)) << "ignores case by default";
}

// A class that redefines the operations merge and the twins build on.
struct Traced : ArrOps<Traced> {
    using Base = ArrOps<Traced>;
    // static inline gives one shared record, so each check clears it first.
    static inline std::vector<std::string> calls;

    // Each override records its call and then does exactly what the base does.
    static Value set(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                     const Value& ignoreCase = false) {
        calls.push_back("set " + key.repr() + " " + ignoreCase.repr());
        return Base::set(arr, key, val, ignoreCase);
    }
    static void update(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                       const Value& ignoreCase = false) {
        calls.push_back("update " + ignoreCase.repr());
        Base::update(arr, key, val, ignoreCase);
    }
    static Value dot(const Value& arr, const Value& prepend = "") {
        calls.push_back("dot " + prepend.repr());
        return Base::dot(arr, prepend);
    }
    static Value merge(const Value& arr1, const Value& arr2, const Value& ignoreCase = false) {
        calls.push_back("merge " + ignoreCase.repr());
        return Base::merge(arr1, arr2, ignoreCase);
    }
    static Value unique(const Value& arr, const Value& ignoreCase = false) {
        calls.push_back("unique " + ignoreCase.repr());
        return Base::unique(arr, ignoreCase);
    }
};

TEST(ArrTwins, MergeAndUniqueReachTheClassesOperations) {
    Traced::calls.clear();
    // Worked trace: merge starts with dot on arr1, which recurses with prefix 'a.' for the nested
    // map, then with dot on arr2, and then writes each flat entry through set in order, each time
    // passing True.
    EXPECT_EQ(Traced::mergeIgnoreCase(Map{{"a", Map{{"b", 1}}}}, Map{{"c", 2}}).repr(), "{'a': {'b': 1}, 'c': 2}");
    EXPECT_EQ(Traced::calls, (std::vector<std::string>{"merge True", "dot ''", "dot 'a.'", "dot ''", "set 'a.b' True",
                                                       "set 'c' True"}));
    Traced::calls.clear();
    // A sequence merge makes one update call, and ignoreCase arrives as the original 'yes', not
    // turned into a bool.
    EXPECT_EQ(Traced::merge(List{1}, Set{2}, "yes").repr(), "[1, 2]");
    EXPECT_EQ(Traced::calls, (std::vector<std::string>{"merge 'yes'", "update 'yes'"}));
    Traced::calls.clear();
    // The twin reaches the class's unique once, passing True.
    EXPECT_EQ(Traced::uniqueIgnoreCase(List{"a", "A"}).repr(), "['a']");
    EXPECT_EQ(Traced::calls, (std::vector<std::string>{"unique True"}));
}

}  // namespace
