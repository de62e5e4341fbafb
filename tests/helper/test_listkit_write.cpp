/*
 * Checks the in-place writes of Arr (set, append, update, remove and their ignoring-case forms) on
 * maps, lists, sets, tuples and text. Most tests are tables of WriteCase handed to runWriteCases,
 * which makes each call on the container and compares its repr with the expected text, so key
 * order and item kinds are checked as well as content. Other tests check what the calls return,
 * that stored values are the caller's own objects, which inputs raise TypeError or AttributeError,
 * and what a failed call leaves behind. IgnoreCaseAppender is run side by side with
 * Arr::appendIgnoreCase on twin lists, and Traced, an ArrOps subclass, records which operations
 * each composite write reaches and with which ignoreCase.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_listkit.h"

using namespace Quendrix;

namespace {

// An explicit none for a val argument, so that a case can still pass a later ignoreCase argument
// after it.
const Value none;

// One in-place write: the container before, the call, and its printed form after (the
// printed form shows the order of maps and sets and the kinds of the items).
struct WriteCase {
    // Label streamed with a failed expectation, so the failing row of a table can be identified.
    const char* what;
    // Handed to call as a const Value&; the writes still land in it, and runWriteCases reads them
    // back through this same Value.
    Value arr;
    std::function<void(const Value&)> call;
    // Expected repr after the call, compared as exact text, so a map key written in the wrong
    // position fails even when the contents match.
    const char* after;
};

// Runs the cases in order and checks each with EXPECT, so one failing row does not stop the
// remaining rows; each case mutates only its own arr.
void runWriteCases(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
        c.call(c.arr);
        EXPECT_EQ(c.arr.repr(), c.after) << c.what;
    }
}

// The rows pin down the write rules: a whole key wins over a dotted path, ignoring case writes
// every stored variant and then adds the given spelling last, and on a list the item is the key
// unless a val is given. Example: {'Name': 1} with setIgnoreCase("name", 2) gives {'Name': 2,
// 'name': 2}, but {'name': 1, 'NAME': 1} changes only 'name', because the exact key is found
// whole.
TEST(ArrSet, Table) {
    // On dotted paths, ignoring case applies to the middle segments only: it descends into the
    // first variant that holds a map and passes over variants holding other values, while the last
    // segment is matched exactly, so "a.B" adds 'B' beside 'b'. The flag is taken by truth value,
    // so the text "no" counts as true.
    runWriteCases({
        {"whole key first", Map{{"a.b", 1}, {"a", Map{{"b", 2}}}}, [](auto& a) { Arr::set(a, "a.b", 9); },
         "{'a.b': 9, 'a': {'b': 2}}"},
        {"variant written, new spelling last", Map{{"Name", 1}}, [](auto& a) { Arr::setIgnoreCase(a, "name", 2); },
         "{'Name': 2, 'name': 2}"},
        {"exact key found whole, variants kept", Map{{"name", 1}, {"NAME", 1}},
         [](auto& a) { Arr::setIgnoreCase(a, "name", 2); }, "{'name': 2, 'NAME': 1}"},
        {"exact case by default", Map{{"Name", 1}}, [](auto& a) { Arr::set(a, "name", 2); }, "{'Name': 1, 'name': 2}"},
        {"non-text key absent: nothing", Map{}, [](auto& a) { Arr::set(a, 7, "x"); }, "{}"},
        {"non-text key present", Map{{7, "a"}}, [](auto& a) { Arr::set(a, 7, "x"); }, "{7: 'x'}"},
        {"tuple key ignoring case", Map{}, [](auto& a) { Arr::setIgnoreCase(a, Tuple{1, 20}); }, "{}"},
        {"missing value", Map{}, [](auto& a) { Arr::set(a, "k"); }, "{'k': None}"},
        {"list: the item is the key, none", List{1}, [](auto& a) { Arr::set(a); }, "[1, None]"},
        {"dotted write creates maps", Map{}, [](auto& a) { Arr::set(a, "a.b.c", 1); }, "{'a': {'b': {'c': 1}}}"},
        {"a value on the path is replaced", Map{{"a", 5}}, [](auto& a) { Arr::set(a, "a.b", 1); }, "{'a': {'b': 1}}"},
        {"a map on the path is kept", Map{{"a", Map{{"x", 0}}}}, [](auto& a) { Arr::set(a, "a.b", 1); },
         "{'a': {'x': 0, 'b': 1}}"},
        {"empty last segment", Map{}, [](auto& a) { Arr::set(a, "a.", 1); }, "{'a': {'': 1}}"},
        {"descends into the stored spelling", Map{{"a", Map{{"x", 0}}}},
         [](auto& a) { Arr::setIgnoreCase(a, "A.b", 1); }, "{'a': {'x': 0, 'b': 1}}"},
        {"exact path makes a new branch", Map{{"a", Map{{"x", 0}}}}, [](auto& a) { Arr::set(a, "A.b", 1); },
         "{'a': {'x': 0}, 'A': {'b': 1}}"},
        {"last segment matched exactly", Map{{"a", Map{{"b", 0}}}}, [](auto& a) { Arr::setIgnoreCase(a, "a.B", 1); },
         "{'a': {'b': 0, 'B': 1}}"},
        {"first variant holding a map", Map{{"A", 1}, {"a", Map{}}}, [](auto& a) { Arr::setIgnoreCase(a, "a.b", 2); },
         "{'A': 1, 'a': {'b': 2}}"},
        {"variant without a map is passed over", Map{{"A", 1}}, [](auto& a) { Arr::setIgnoreCase(a, "a.b", 2); },
         "{'A': 1, 'a': {'b': 2}}"},
        {"non-ASCII variants", Map{{"ÄPFEL", 1}}, [](auto& a) { Arr::setIgnoreCase(a, "äpfel", 2); },
         "{'ÄPFEL': 2, 'äpfel': 2}"},
        {"list: equal item replaced ignoring case", List{"Ab", "x"}, [](auto& a) { Arr::setIgnoreCase(a, "ab"); },
         "['ab', 'x']"},
        {"list: exact case appends", List{"Ab", "x"}, [](auto& a) { Arr::set(a, "ab"); }, "['Ab', 'x', 'ab']"},
        {"list: val is the item", List{1, 2}, [](auto& a) { Arr::set(a, "ignored", 2); }, "[1, 2]"},
        {"list: equal numbers across kinds", List{1, 2}, [](auto& a) { Arr::set(a, 2.0); }, "[1, 2.0]"},
        {"list: new val appended", List{3}, [](auto& a) { Arr::set(a, "k", 4); }, "[3, 4]"},
        {"list: a set item is appended", List{1}, [](auto& a) { Arr::set(a, Set{1}); }, "[1, {1}]"},
        {"set: variant present", Set{"Ab"}, [](auto& a) { Arr::setIgnoreCase(a, "ab"); }, "{'Ab'}"},
        {"set: exact case adds", Set{"Ab"}, [](auto& a) { Arr::set(a, "ab"); }, "{'Ab', 'ab'}"},
        {"append: no repeat", List{"a", "b"}, [](auto& a) { Arr::append(a, "a"); }, "['a', 'b']"},
        {"append ignoring case replaces", List{"A"}, [](auto& a) { Arr::appendIgnoreCase(a, "a"); }, "['a']"},
        {"append to an empty list", List{}, [](auto& a) { Arr::append(a, "x", true); }, "['x']"},
        {"append to a set", Set{"x"}, [](auto& a) { Arr::appendIgnoreCase(a, "X"); }, "{'x'}"},
        {"append to a map stores none", Map{}, [](auto& a) { Arr::append(a, "x"); }, "{'x': None}"},
        {"the text 'no' is true", List{"A"}, [](auto& a) { Arr::set(a, "a", none, "no"); }, "['a']"},
    });
}

// set hands back a tuple as the very same object and text as an equal value, neither changed,
// while a write into a map or a list returns none.
TEST(ArrSet, ResultAndKindsNotWritten) {
    Value tuple = Tuple{"a"};
    EXPECT_TRUE(Arr::set(tuple, "b").sameObject(tuple)) << "a tuple comes back unchanged";
    EXPECT_EQ(tuple.repr(), "('a',)");
    EXPECT_EQ(Arr::set("text", "b"), Value("text"));
    EXPECT_TRUE(Arr::set(Map{}, "k", 1).isNone());
    EXPECT_TRUE(Arr::set(List{}, "k").isNone());
}

// sameObject checks identity, so these lines show that setIgnoreCase stores the one caller's Value
// under both 'Key' and 'key', and that a dotted write stores it unchanged at the end of the path.
TEST(ArrSet, StoresTheCallersValues) {
    Value val = Map{{"x", 1}};
    Value arr = Map{{"Key", 0}};
    Arr::setIgnoreCase(arr, "key", val);
    EXPECT_TRUE(arr.asMap()["Key"].sameObject(val));
    EXPECT_TRUE(arr.asMap()["key"].sameObject(val));
    Arr::set(arr, "a.b", val);
    EXPECT_TRUE(Arr::get(arr, "a.b").sameObject(val));
}

TEST(ArrSet, ValuesFromInsideTheContainer) {
    // The value to store lives in the map that grows: it must survive the growth.
    Value arr = Map{{"a", "a long text that is no small string"}};
    // Each call passes a reference into the map that is being enlarged; 40 new keys force the map
    // to grow while that reference is still in use, and k39 must still hold the text.
    for (int i = 0; i < 40; ++i) Arr::set(arr, "k" + std::to_string(i), arr.asMap()["a"]);
    EXPECT_EQ(arr.asMap()["k39"], Value("a long text that is no small string"));
    Value list = List{"a long text that is no small string"};
    // The key is an int here, but on a list the val is the item, and it equals item 0 every time.
    for (int i = 0; i < 40; ++i) Arr::set(list, i, list.asList()[0]);
    // Each of the 40 calls replaces the equal item in place instead of appending it, so the size
    // stays at one.
    EXPECT_EQ(list.asList().size(), 1u);
}

// Lists, sets and map keys are matched through hashing, so an item that is a map, a list or a set,
// or a tuple holding a map, raises TypeError whether it is the key or an item already stored in
// the container.
TEST(ArrSet, TypeErrors) {
    EXPECT_THROW(Arr::set(List{Map{{"k", 1}}}, "x"), TypeError) << "a list item that cannot be a set member";
    EXPECT_THROW(Arr::set(List{1}, List{1}), TypeError);
    EXPECT_THROW(Arr::set(List{1}, Tuple{Map{}}), TypeError);
    EXPECT_THROW(Arr::set(Set{1}, Map{}), TypeError);
    EXPECT_THROW(Arr::set(Set{1}, Set{1}), TypeError) << "a set item matches nothing and cannot be added";
    EXPECT_THROW(Arr::set(Map{{"a", 1}}, List{"a"}, 1), TypeError);
    EXPECT_THROW(Arr::set(Map{{"a", 1}}, Set{"a"}, 1), TypeError);
}

// The appender against Arr::appendIgnoreCase itself: the same adds, on two copies of each
// list, leave the same list and raise the same errors; the adds at the positions in
// `appended` are appends without the test (push_back on the other copy), and `between`
// changes the list after the first add, behind the appender's index.
TEST(IgnoreCaseAppender, AddsAsAppendIgnoreCaseDoes) {
    // One side-by-side run: the starting list, the items added in turn, an optional change made to
    // both copies after add 0, and the positions that use append instead of add.
    struct Case {
        const char* what;
        List list;
        List adds;
        std::function<void(List&)> between;
        std::vector<std::size_t> appended = {};
    };
    const Case cases[] = {
        {"repeats replace the first in place", {"a", "B", "A"}, {"b", "c", "A", "C", "c"}, nullptr},
        {"non-ASCII and the Kelvin sign", {"ÄPFEL", "k"}, {"äpfel", "\u212A", "Äpfel"}, nullptr},
        {"numbers across kinds, none", {1, "1"}, {true, 1.0, Value(), Value(), "1"}, nullptr},
        {"tuples and dates", {Tuple{"A", 1}}, {Tuple{"a", 1}, Tuple{"A", 1}, CalendarDate(2024, 1, 31)}, nullptr},
        {"a set item, then any add fails", {"a"}, {Set{1}, "b"}, nullptr},
        {"an unhashable item fails", {"a"}, {"b", List{1}, "c"}, nullptr},
        {"a list holding an unhashable item", {"a", Map{}}, {"a"}, nullptr},
        {"items removed in between", {"a", "b", "c"}, {"d", "A", "C"}, [](List& l) { l.erase(l.begin()); }},
        {"items added in between", {"a"}, {"b", "X", "B"}, [](List& l) { l.insert(l.begin(), "x"); }},
        {"an item replaced in between", {"a", "b"}, {"c", "A", "a", "B"}, [](List& l) { l[0] = "z"; }},
        {"appends without the test", {"a"}, {"x", "A", "X", "a", "b", "B", Set{1}, "c"}, nullptr, {1, 2, 6}},
    };
    // Turns one add into comparable text: empty on success, otherwise the dynamic Error type name
    // and message, so both sides must throw the same subclass with the same text; exceptions that
    // are not Error are not caught and fail the test.
    const auto outcome = [](const std::function<void()>& add) -> std::string {
        try {
            add();
            return "";
        } catch (const Error& e) {
            return std::string(typeid(e).name()) + ": " + e.what();
        }
    };
    for (const Case& c : cases) {
        // Two separate copies of the list, so the appender's list and the reference list start
        // equal but never share items or order.
        Value mine = Value(List(c.list)), theirs = Value(List(c.list));
        // Built once per case and kept across every add and the between change, so any state it
        // holds must stay correct as the list changes.
        IgnoreCaseAppender appender(mine);
        for (std::size_t i = 0; i < c.adds.size(); ++i) {
            const Value& item = c.adds[i];
            // At these positions the appender's append and a plain push_back on the reference copy
            // must leave the lists equal, even when the item repeats one already there.
            if (std::find(c.appended.begin(), c.appended.end(), i) != c.appended.end()) {
                appender.append(item);
                theirs.asList().push_back(item);
            } else {
                EXPECT_EQ(outcome([&] { appender.add(item); }), outcome([&] { Arr::appendIgnoreCase(theirs, item); }))
                    << c.what << ", add " << i;
            }
            // Compared after every add, failed ones included, so a partial write before an error
            // must match on both sides.
            EXPECT_EQ(mine.repr(), theirs.repr()) << c.what << ", add " << i;
            // Applied once, after add 0, to both copies directly and not through the appender,
            // which must then notice the removed, inserted or replaced items.
            if (i == 0 && c.between) {
                c.between(mine.asList());
                c.between(theirs.asList());
            }
        }
    }
    // On a value that is not a list, both add and append leave the text unchanged and raise
    // nothing.
    Value text = "t";
    IgnoreCaseAppender onText(text);
    onText.add("x");
    onText.append("y");
    EXPECT_EQ(text, Value("t")) << "what is no list is left to Arr, or alone";
}

// A map val is merged one level deep into the map found at the key, a value that is not a map is
// replaced, and a val that is not a map or a missing key leaves the container alone. On lists the
// items of a list, tuple or set val are appended, with the fourth argument dropping items already
// present; when both are given, the val is used and the key ignored.
TEST(ArrUpdate, Table) {
    // With updateIgnoreCase, a map stored under a variant is merged into in place, but a stored
    // value that is no map is replaced under every variant and the given spelling is added last,
    // as 'Alias' and 'alias' show. update(a, a) gives [1, 2, 1, 2], so a list extended with its
    // own items stops after one copy.
    runWriteCases({
        {"merges into the map there", Map{{"k", Map{{"a", 1}}}}, [](auto& a) { Arr::update(a, "k", Map{{"b", 2}}); },
         "{'k': {'a': 1, 'b': 2}}"},
        {"shallow: a nested map replaces", Map{{"k", Map{{"n", Map{{"a", 1}}}}}},
         [](auto& a) { Arr::update(a, "k", Map{{"n", Map{{"b", 2}}}}); }, "{'k': {'n': {'b': 2}}}"},
        {"replaces a value that is no map", Map{{"k", 5}}, [](auto& a) { Arr::update(a, "k", Map{{"b", 2}}); },
         "{'k': {'b': 2}}"},
        {"through a dotted path", Map{}, [](auto& a) { Arr::update(a, "x.y", Map{{"b", 2}}); },
         "{'x': {'y': {'b': 2}}}"},
        {"a value that is no map", Map{{"k", Map{}}}, [](auto& a) { Arr::update(a, "k", 3); }, "{'k': {}}"},
        {"a map key and no value", Map{{"k", Map{}}}, [](auto& a) { Arr::update(a, Map{{"b", 2}}); }, "{'k': {}}"},
        {"a list value for a map", Map{{"k", Map{}}}, [](auto& a) { Arr::update(a, "k", List{1}); }, "{'k': {}}"},
        {"into the stored spelling", Map{{"Alias", Map{{"t", "a"}}}},
         [](auto& a) { Arr::updateIgnoreCase(a, "alias", Map{{"u", "b"}}); }, "{'Alias': {'t': 'a', 'u': 'b'}}"},
        {"stored under every variant", Map{{"Alias", "x"}},
         [](auto& a) { Arr::updateIgnoreCase(a, "alias", Map{{"u", "b"}}); },
         "{'Alias': {'u': 'b'}, 'alias': {'u': 'b'}}"},
        {"list: all items appended", List{1}, [](auto& a) { Arr::update(a, List{1, 2}); }, "[1, 1, 2]"},
        {"list: new items only", List{1}, [](auto& a) { Arr::update(a, List{1, 2}, none, true); }, "[1, 2]"},
        {"list: repeats in val dropped too", List{"A"}, [](auto& a) { Arr::updateIgnoreCase(a, List{"a", "b", "B"}); },
         "['A', 'b']"},
        {"list: repeats already there stay", List{"a", "A"}, [](auto& a) { Arr::updateIgnoreCase(a, List{"c"}); },
         "['a', 'A', 'c']"},
        {"list: val beats key", List{1}, [](auto& a) { Arr::update(a, List{7}, Tuple{2}); }, "[1, 2]"},
        {"list: text is no collection", List{1}, [](auto& a) { Arr::update(a, "ab"); }, "[1]"},
        {"list: a map is no collection", List{1}, [](auto& a) { Arr::update(a, Map{{"k", 1}}); }, "[1]"},
        {"list: its own items", List{1, 2}, [](auto& a) { Arr::update(a, a); }, "[1, 2, 1, 2]"},
        {"set: tuple items added", Set{1}, [](auto& a) { Arr::update(a, Tuple{2, 3}); }, "{1, 2, 3}"},
        {"set: variants skipped", Set{"A"}, [](auto& a) { Arr::updateIgnoreCase(a, Set{"a", "b"}); }, "{'A', 'b'}"},
        {"tuple: nothing", Tuple{1}, [](auto& a) { Arr::update(a, List{2}); }, "(1,)"},
        {"text: nothing", "t", [](auto& a) { Arr::update(a, List{2}); }, "'t'"},
    });
}

// When the value at the key is not a map, the caller's map itself is stored, so its later writes
// show through get; when a map is found, it stays the same object and only gains the keys.
TEST(ArrUpdate, StoresTheCallersMap) {
    Value mine = Map{{"b", 2}};
    Value arr = Map{{"k", 5}};
    Arr::update(arr, "k", mine);
    EXPECT_TRUE(arr.asMap()["k"].sameObject(mine)) << "stored itself, not a copy";
    mine.asMap()["c"] = 3;
    EXPECT_EQ(Arr::get(arr, "k.c"), Value(3));

    Value inner = Map{{"a", 1}};
    Value into = Map{{"k", inner}};
    Arr::update(into, "k", Map{{"b", 2}});
    EXPECT_TRUE(into.asMap()["k"].sameObject(inner)) << "merged into the map found, in place";
}

// A list or map key cannot be hashed for the map lookup, and updateIgnoreCase matches list items
// through a set, so an unhashable item in the container or in val raises TypeError.
TEST(ArrUpdate, FailuresAndWhatTheyLeave) {
    EXPECT_THROW(Arr::update(Map{}, List{"k"}, Map{}), TypeError) << "the map lookup of an unhashable key";
    EXPECT_THROW(Arr::updateIgnoreCase(List{List{1}}, List{2}), TypeError) << "an item that cannot be folded into a set";
    EXPECT_THROW(Arr::updateIgnoreCase(List{1}, List{List{2}}), TypeError);

    Value list = List{1};
    EXPECT_THROW(Arr::updateIgnoreCase(list, List{2, Set{3}, 4}), TypeError);
    EXPECT_EQ(list.repr(), "[1, 2, {3}]") << "a set item is appended before its form fails";

    // On a set, update raises before it adds anything, while updateIgnoreCase adds items one by
    // one until the failing one, so only the ignoring-case call leaves 2 behind.
    Value set = Set{1};
    EXPECT_THROW(Arr::update(set, List{2, List{3}}), TypeError);
    EXPECT_EQ(set.repr(), "{1}") << "nothing added before the failure";
    EXPECT_THROW(Arr::updateIgnoreCase(set, List{2, Set{3}}), TypeError);
    EXPECT_EQ(set.repr(), "{1, 2}") << "what was added before the failure stays";
}

// Removal deletes every match on lists and sets, compared by equality, so items of any kind can be
// removed. On maps, ignoring case first looks for the lowered key as a whole and removes only
// that; only when it is absent are all variants removed, and only the boolean true enables that
// search: a true number still lowers the key, but variants stay.
TEST(ArrRemove, Table) {
    // On a path, a miss, or a list or text on the path that lacks the segment, leaves everything
    // as it was, emptied maps stay, and ignoring case removes only the first variant of the last
    // segment: in {'X': {'B': 1, 'b': 2}}, "x.b" removes 'B'.
    runWriteCases({
        {"list: every variant", List{"a", "A", "b", "a"}, [](auto& a) { Arr::removeIgnoreCase(a, "A"); }, "['b']"},
        {"list: exact", List{"a", "A"}, [](auto& a) { Arr::remove(a, "A"); }, "['a']"},
        {"list: all matches", List{1, 2, 1}, [](auto& a) { Arr::remove(a, 1); }, "[2]"},
        {"list: items of any kind", List{List{1}, 2, Map{}}, [](auto& a) { Arr::remove(a, List{1}); }, "[2, {}]"},
        {"set: variants", Set{"Ab", "c"}, [](auto& a) { Arr::removeIgnoreCase(a, "aB"); }, "{'c'}"},
        {"set: a list key matches nothing", Set{1}, [](auto& a) { Arr::remove(a, List{1}); }, "{1}"},
        {"map: lowered key found whole", Map{{"a", 1}, {"A", 2}}, [](auto& a) { Arr::removeIgnoreCase(a, "A"); },
         "{'A': 2}"},
        {"map: exact", Map{{"a", 1}, {"A", 2}}, [](auto& a) { Arr::remove(a, "A"); }, "{'a': 1}"},
        {"map: every variant", Map{{"Ab", 1}, {"AB", 2}, {"c", 3}}, [](auto& a) { Arr::removeIgnoreCase(a, "aB"); },
         "{'c': 3}"},
        {"map: exact miss", Map{{"Ab", 1}}, [](auto& a) { Arr::remove(a, "aB"); }, "{'Ab': 1}"},
        {"map: non-text key with the flag", Map{{5, "x"}}, [](auto& a) { Arr::remove(a, 5, true); }, "{}"},
        {"map: variants need the boolean true", Map{{"Ab", 1}}, [](auto& a) { Arr::remove(a, "aB", 1); }, "{'Ab': 1}"},
        {"map: a true number still folds the key", Map{{"ab", 1}, {"AB", 2}}, [](auto& a) { Arr::remove(a, "AB", 1); },
         "{'AB': 2}"},
        {"list: a true text folds", List{"A", "b"}, [](auto& a) { Arr::remove(a, "a", "yes"); }, "['b']"},
        {"path", Map{{"a", Map{{"b", 1}, {"c", 2}}}}, [](auto& a) { Arr::remove(a, "a.b"); }, "{'a': {'c': 2}}"},
        {"path: emptied maps stay", Map{{"a", Map{{"b", 1}}}}, [](auto& a) { Arr::remove(a, "a.b"); }, "{'a': {}}"},
        {"path: miss", Map{{"a", Map{{"b", 1}}}}, [](auto& a) { Arr::remove(a, "a.x"); }, "{'a': {'b': 1}}"},
        {"path: first variant only", Map{{"X", Map{{"B", 1}, {"b", 2}}}},
         [](auto& a) { Arr::removeIgnoreCase(a, "x.b"); }, "{'X': {'b': 2}}"},
        {"path: whole key first", Map{{"a.b", 1}, {"a", Map{{"b", 2}}}}, [](auto& a) { Arr::remove(a, "a.b"); },
         "{'a': {'b': 2}}"},
        {"path through a list without the segment", Map{{"a", List{1}}}, [](auto& a) { Arr::remove(a, "a.b"); },
         "{'a': [1]}"},
        {"path through a text without the segment", Map{{"a", "xyz"}}, [](auto& a) { Arr::remove(a, "a.b"); },
         "{'a': 'xyz'}"},
        {"tuple: nothing", Tuple{1}, [](auto& a) { Arr::remove(a, 1); }, "(1,)"},
        {"text: nothing", "aa", [](auto& a) { Arr::remove(a, "a"); }, "'aa'"},
    });
}

// When the step does happen, the path fails: ignoring case, going into a list or a number raises
// AttributeError; with exact case, a text or list that contains the segment raises, and a number
// or none on the path raises TypeError.
TEST(ArrRemove, Failures) {
    EXPECT_THROW(Arr::remove(Map{{"a", 1}}, List{"a"}), TypeError);
    EXPECT_THROW(Arr::removeIgnoreCase(Map{{"a", List{1}}}, "a.b"), AttributeError) << "a list has no keys";
    EXPECT_THROW(Arr::removeIgnoreCase(Map{{"a", 5}}, "a.b"), AttributeError);
    EXPECT_THROW(Arr::remove(Map{{"a", "xbx"}}, "a.b"), TypeError) << "holds the last segment, cannot delete it";
    EXPECT_THROW(Arr::remove(Map{{"a", List{"b"}}}, "a.b.c"), AttributeError) << "holds a middle segment";
    EXPECT_THROW(Arr::remove(Map{{"a", 5}}, "a.b"), TypeError);
    EXPECT_THROW(Arr::remove(Map{{"a", none}}, "a.b"), TypeError);
}

// A class that redefines the operations the others build on, recording each call with
// its `ignoreCase` and forwarding to the general behaviour.
struct Traced : ArrOps<Traced> {
    using Base = ArrOps<Traced>;
    // Shared by every Traced call and by every case, so each case clears it before running.
    static inline std::vector<std::string> calls;
    // Each entry is the operation name, a space and the repr of the flag as it arrived, such as
    // "set True" or "set 'yes'".
    static void note(const char* op, const Value& ignoreCase) { calls.push_back(op + (" " + ignoreCase.repr())); }

    static bool has(const Value& arr, const Value& key, const Value& ignoreCase = false) {
        note("has", ignoreCase);
        return Base::has(arr, key, ignoreCase);
    }
    // Its defaults match what the tests pass, so calls like set(List{}, "a") from the inherited
    // operations reach this override.
    static Value set(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                     const Value& ignoreCase = false) {
        note("set", ignoreCase);
        return Base::set(arr, key, val, ignoreCase);
    }
    static Value get(const Value& arr, const Value& key, const Value& default_ = Value(),
                     const Value& ignoreCase = false) {
        note("get", ignoreCase);
        return Base::get(arr, key, default_, ignoreCase);
    }
    static void remove(const Value& arr, const Value& key, const Value& ignoreCase = false) {
        note("remove", ignoreCase);
        Base::remove(arr, key, ignoreCase);
    }
    static void update(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                       const Value& ignoreCase = false) {
        note("update", ignoreCase);
        Base::update(arr, key, val, ignoreCase);
    }
    // setIgnoreCase takes no flag, so it is recorded with none, which gives the entry
    // "setIgnoreCase None".
    static void setIgnoreCase(const Value& arr, const Value& key = Value(), const Value& val = Value()) {
        note("setIgnoreCase", none);
        Base::setIgnoreCase(arr, key, val);
    }
};

// One traced call and the exact order of operations it must record.
struct TraceCase {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> calls;
};

// append and the ignoring-case forms are inherited from ArrOps, so these sequences show that they
// reach Traced's overrides: setIgnoreCase goes through set with True, set asks has only when it
// writes to a list, append hands its third argument to set as the flag, and update calls get,
// followed by set when there is no map to merge into.
TEST(ArrTwins, WritesReachTheClassesOperations) {
    const TraceCase cases[] = {
        {"set on a list asks has", [] { Traced::set(List{"A"}, "a", none, 1); }, {"set 1", "has 1"}},
        {"set on a map does not", [] { Traced::set(Map{}, "a"); }, {"set False"}},
        {"setIgnoreCase", [] { Traced::setIgnoreCase(List{}, "a"); }, {"setIgnoreCase None", "set True", "has True"}},
        {"append", [] { Traced::append(Map{}, "a", "yes"); }, {"set 'yes'"}},
        {"appendIgnoreCase", [] { Traced::appendIgnoreCase(Set{}, "a"); }, {"setIgnoreCase None", "set True"}},
        {"update of a map found", [] { Traced::update(Map{{"k", Map{}}}, "k", Map{}); }, {"update False", "get False"}},
        {"updateIgnoreCase storing", [] { Traced::updateIgnoreCase(Map{}, "k", Map{}); },
         {"update True", "get True", "set True"}},
        {"update of a list", [] { Traced::update(List{}, List{1}); }, {"update False"}},
        {"removeIgnoreCase", [] { Traced::removeIgnoreCase(List{}, "a"); }, {"remove True"}},
    };
    for (const TraceCase& c : cases) {
        // Cleared before each case, because the recorded calls are static and the previous case's
        // entries would still be there.
        Traced::calls.clear();
        c.call();
        EXPECT_EQ(Traced::calls, c.calls) << c.what;
    }
}

}  // namespace
