/*
 * Tests Arr::get and Arr::has on maps, lists, tuples, sets and non-containers. A map lookup first
 * tries the whole key, then walks dotted segments through nested maps, and returns the stored
 * value or the default. A sequence lookup returns a new container of every matching item. With
 * ignoreCase, text keys are folded (ASCII byte by byte, everything else by full Unicode mapping),
 * and a folded has must agree with a folded get. The last tests show that the ignore-case twins
 * built in ArrOps call whatever has and get the deriving class defines.
 */
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_listkit.h"

using namespace Quendrix;

namespace {

// what names the row in failure output, def is the value a miss returns, and expected may be the
// stored none, which must not be confused with the default.
struct GetCase {
    const char* what;
    Value arr, key, def;
    bool ignoreCase;
    Value expected;
};

TEST(ArrGet, Table) {
    const Value none;
    // Worked rows: "a.b" on {"a.b": 2, "a": {"b": 1}} gives 2 because the whole key is tried
    // before the path. ".a" looks up the empty key at the top and misses. A path stops at any
    // non-map, so lists are never indexed. With ignoreCase the key spelled exactly as the folded
    // query wins: "NAME" on {Name: 1, name: 2} gives 2. Without such a key, the first variant in
    // map order wins: "name" on {Name: 1, NAME: 2} gives 1. A sequence gives every match in order,
    // a tuple yields a list and a set yields a set.
    const GetCase cases[] = {
        {"none is no container", none, "a", 5, false, 5},
        {"a number is no container", 3, "a", 5, false, 5},
        {"text is never searched", "abc", "a", 5, false, 5},
        {"empty map", Map{}, "a", 5, false, 5},
        {"empty list gives the default, not []", List{}, "a", 5, false, 5},
        {"stored none wins over the default", Map{{"a", none}}, "a", 5, false, none},
        {"dotted path", Map{{"a", Map{{"b", 1}}}}, "a.b", none, false, 1},
        {"dotted miss", Map{{"a", Map{{"b", 1}}}}, "a.c", 7, false, 7},
        {"empty inner map", Map{{"a", Map{}}}, "a.b", 7, false, 7},
        {"stored none at the end of a path", Map{{"a", Map{{"b", none}}}}, "a.b", 7, false, none},
        {"whole key wins", Map{{"a.b", 2}, {"a", Map{{"b", 1}}}}, "a.b", none, false, 2},
        {"number on the path", Map{{"a", 5}}, "a.b", 7, false, 7},
        {"a list is never indexed", Map{{"a", List{10, 20}}}, "a.0", 7, false, 7},
        {"no substring test", Map{{"a", "xbx"}}, "a.b", 7, false, 7},
        {"text never matches an int key", Map{{0, "x"}}, "0", none, false, none},
        {"1.0 finds the key 1", Map{{1, "x"}}, 1.0, none, false, "x"},
        {"trailing empty segment", Map{{"a", Map{{"", 3}}}}, "a.", none, false, 3},
        {"leading empty segment", Map{{"a", 1}}, ".a", none, false, none},
        {"exact lower-case spelling wins", Map{{"Name", 1}, {"name", 2}}, "NAME", none, true, 2},
        {"else the first case variant", Map{{"Name", 1}, {"NAME", 2}}, "name", none, true, 1},
        {"first variant at each path level", Map{{"A", Map{{"B", 1}, {"b", 2}}}}, "a.b", none, true, 1},
        {"dotted whole key only in lower case", Map{{"A.B", 1}}, "a.b", 0, true, 0},
        {"lower-case dotted whole key", Map{{"a.b", 1}}, "A.B", none, true, 1},
        {"non-ASCII keys fold", Map{{"ÄPFEL", 1}}, "äpfel", none, true, 1},
        {"without ignoreCase no folding", Map{{"Name", 1}}, "name", none, false, none},
        {"list matches in order", List{"a", "A", "b", "a"}, "A", none, true, List{"a", "A", "a"}},
        {"list exact", List{"a", "A"}, "A", none, false, List{"A"}},
        {"tuple gives a list", Tuple{"x", "y"}, "x", none, false, List{"x"}},
        {"set gives a set", Set{"Ab", "c"}, "aB", none, true, Set{"Ab"}},
        {"list miss", List{1, 2}, 3, "none found", false, "none found"},
        {"non-text keys compare exactly", List{1, "1"}, 1, none, true, List{1}},
        {"list items of any kind", List{Map{{"k", 1}}}, Map{{"k", 1}}, none, false, List{Map{{"k", 1}}}},
    };
    // Each row names itself on failure, since many rows share the same container.
    for (const GetCase& c : cases) {
        EXPECT_EQ(Arr::get(c.arr, c.key, c.def, c.ignoreCase), c.expected) << c.what;
    }
    // ignoreCase may be any Value and counts by its truth; non-empty text such as "no" is true.
    EXPECT_EQ(Arr::get(Map{{"Name", 1}}, "name", none, "no"), Value(1)) << "the text 'no' is true";
}

// Case folding compares ASCII byte by byte and hands anything else to the full Unicode
// mapping, which may change the length of a text or fold a character beyond ASCII to ASCII.
TEST(ArrGet, FoldingBeyondAscii) {
    const Value none;
    const GetCase cases[] = {
        {"the Kelvin sign folds to k", Map{{"\u212Aey", 1}}, "KEY", none, true, 1},
        {"a Kelvin sign after an ASCII start", Map{{"ke\u212A", 1}}, "kek", none, true, 1},
        {"sharp s does not fold to ss", Map{{"STRASSE", 1}, {"Straße", 2}}, "straße", none, true, 2},
        {"dotted I folds to two characters", Map{{"\u0130", 1}}, "i\u0307", none, true, 1},
        {"so it is no plain i", Map{{"\u0130", 1}}, "i", 0, true, 0},
        {"a longer stored key", Map{{"KEYS", 1}}, "key", 0, true, 0},
        {"a shorter stored key", Map{{"KE", 1}}, "key", 0, true, 0},
        {"an empty key", Map{{"x", 1}, {"", 2}}, "", none, true, 2},
        {"a NUL in the key", Map{{std::string("a\0B", 3), 1}}, std::string("A\0b", 3), none, true, 1},
        {"final sigma through a path", Map{{"ΟΔΟΣ", Map{{"Α", 1}}}}, "οδος.α", none, true, 1},
    };
    for (const GetCase& c : cases) {
        EXPECT_EQ(Arr::get(c.arr, c.key, c.def, c.ignoreCase), c.expected) << c.what;
        // For every row the folded has must be true exactly when a folded get with default 0 finds
        // something.
        EXPECT_EQ(Arr::has(c.arr, c.key, c.ignoreCase), !(Arr::get(c.arr, c.key, 0, true) == Value(0))) << c.what;
    }
}

// get hands back the stored object, not a copy, and on a miss the default object itself.
TEST(ArrGet, ReturnsStoredValuesAndDefaultItself) {
    Value inner = List{1};
    Value map = Map{{"k", inner}};
    EXPECT_TRUE(Arr::get(map, "k").sameObject(inner));
    Value def = Map{};
    EXPECT_TRUE(Arr::get(map, "x", def).sameObject(def));
    Value item = List{1};
    // The key List{1} matches an item that compares equal to it, and the new list holds that
    // stored item.
    Value found = Arr::get(List{item}, List{1});
    EXPECT_TRUE(found.asList()[0].sameObject(item)) << "the new list holds the stored items themselves";
}

// A map lookup needs a hashable key, so a list, a set or a tuple holding a list raises TypeError.
TEST(ArrGet, UnhashableKeysOnMapsFail) {
    EXPECT_THROW(Arr::get(Map{{"a", 1}}, List{"a"}), TypeError);
    EXPECT_THROW(Arr::get(Map{{"a", 1}}, Set{"a"}), TypeError);
    EXPECT_THROW(Arr::get(Map{{"a", 1}}, Tuple{List{}}), TypeError);
}

struct HasCase {
    const char* what;
    Value arr, key;
    bool ignoreCase;
    bool expected;
};

TEST(ArrHas, Table) {
    const Value none;
    // Only text is folded: a tuple key is compared exactly even with ignoreCase. Numbers compare
    // across kinds, so true is found in Set{1}.
    const HasCase cases[] = {
        {"none", none, "a", false, false},
        {"number", 5, "a", false, false},
        {"text", "abc", "a", false, false},
        {"empty tuple", Tuple{}, "a", false, false},
        {"stored none", Map{{"a", none}}, "a", false, true},
        {"dotted hit", Map{{"a", Map{{"b", 1}}}}, "a.b", false, true},
        {"dotted miss", Map{{"a", Map{{"b", 1}}}}, "a.c", false, false},
        {"a list is never indexed", Map{{"a", List{10, 20}}}, "a.0", false, false},
        {"dotted whole key, folded", Map{{"A.B", 1}}, "a.b", true, true},
        {"path ignoring case", Map{{"Union", Map{{"Type", 1}}}}, "union.TYPE", true, true},
        {"set key never found", Map{{"a", 1}}, Set{"a"}, false, false},
        {"set key on a list", List{"a"}, Set{"a"}, false, false},
        {"tuples are not folded", List{"A"}, Tuple{"a"}, true, false},
        {"tuple found exactly", List{Tuple{"a"}}, Tuple{"a"}, true, true},
        {"set ignoring case", Set{"Ab"}, "aB", true, true},
        {"set exact", Set{"Ab"}, "aB", false, false},
        {"numbers across kinds", Set{1}, true, false, true},
    };
    // Failures print the row's name.
    for (const HasCase& c : cases) EXPECT_EQ(Arr::has(c.arr, c.key, c.ignoreCase), c.expected) << c.what;
}

TEST(ArrHas, TypeErrors) {
    // Membership in a sequence needs every item to be hashable, so a map item raises TypeError
    // even when the key is text.
    EXPECT_THROW(Arr::has(List{Map{{"k", 1}}}, "x"), TypeError) << "an item that cannot be a set member";
    EXPECT_THROW(Arr::has(Tuple{1, List{}}, 1), TypeError);
    EXPECT_THROW(Arr::has(Map{{"a", 1}}, List{"a"}), TypeError);
    EXPECT_THROW(Arr::has(List{"a"}, Map{}), TypeError);
    // A tuple that holds a list cannot be hashed to test membership in a set.
    EXPECT_THROW(Arr::has(Set{1}, Tuple{List{}}), TypeError);
}

TEST(ArrTwins, ForwardToHasAndGet) {
    // isIn takes the needle first, unlike has, and compares exactly unless its third argument is
    // true.
    EXPECT_FALSE(Arr::isIn("a", List{"A"}));
    EXPECT_TRUE(Arr::inIgnoreCase("a", List{"A"}));
    EXPECT_TRUE(Arr::isIn("a", List{"A"}, true));
    EXPECT_TRUE(Arr::hasIgnoreCase(Map{{"Alias", 1}}, "alias"));
    EXPECT_EQ(Arr::getIgnoreCase(Map{{"Alias", 1}}, "ALIAS"), Value(1));
    // The default passes through the twin unchanged.
    EXPECT_EQ(Arr::getIgnoreCase(Map{}, "x", 9), Value(9));
}

// A class that redefines `has` and `get`: the twins reach the redefinitions.
struct Recording : ArrOps<Recording> {
    // static inline gives one counter for the whole program, so only this test may call
    // Recording::has for the count of 3 to hold.
    static inline int hasCalls = 0;
    static inline Value lastIgnoreCase;
    static bool has(const Value&, const Value&, const Value& ignoreCase = false) {
        ++hasCalls;
        lastIgnoreCase = ignoreCase;
        // Always true, so each twin's result comes only from this redefinition.
        return true;
    }
    static Value get(const Value&, const Value&, const Value& = Value(), const Value& ignoreCase = false) {
        // The returned list carries the ignoreCase the twin forwarded, so the test can see it.
        return List{"redefined", ignoreCase};
    }
};

TEST(ArrTwins, DerivedClassRedefinitionsAreReached) {
    EXPECT_TRUE(Recording::isIn("x", List{}));
    EXPECT_TRUE(Recording::inIgnoreCase("x", List{}));
    EXPECT_TRUE(Recording::hasIgnoreCase(List{}, "x"));
    // Each of the three twins reached Recording::has exactly once.
    EXPECT_EQ(Recording::hasCalls, 3);
    // The last call came from hasIgnoreCase, which passes true.
    EXPECT_EQ(Recording::lastIgnoreCase, Value(true));
    EXPECT_EQ(Recording::getIgnoreCase(Map{}, "x"), Value(List{"redefined", true}));
    // Deriving ArrOps<Recording> leaves Arr's own behaviour unchanged.
    EXPECT_FALSE(Arr::isIn("x", List{})) << "Arr itself is unaffected";
}

}  // namespace
