/*
 * Tests RowShape, which turns a list of column names into maps. newRow gives a map with each
 * distinct name set to None, and set and at write a column by its index. textFromUtf8 and putText
 * turn bytes into text values after checking that they are UTF-8. Rows are compared with maps
 * filled by ordinary set calls, then changed by growth, erasure, moves, swaps and copies, and each
 * result must stay an ordinary map after the row is dropped. The last tests cover maps made with a
 * size hint and rows freed on a thread other than the one that made them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/rows.h"
#include "Quendrix/core/value.h"

using namespace Quendrix;

// Four columns give three keys because "id" repeats, so setting column 2 (the second "id")
// overwrites the 1 stored by column 0.
TEST(RowShape, RowsAreTheMapsOfStoringEachColumnInTurn) {
    // A repeated name keeps the first column's place and the last column's value.
    const RowShape shape(std::vector<std::string>{"id", "name", "id", "note"});
    EXPECT_EQ(shape.columns(), 4u);
    EXPECT_EQ(Value(shape.keys()).repr(), "{'id': None, 'name': None, 'note': None}");

    Value row = shape.newRow();
    shape.set(row.asMap(), 0, 1);
    // textFromUtf8 gives an empty result for bytes that are not UTF-8, so it is dereferenced only
    // for known-good text.
    shape.set(row.asMap(), 1, *textFromUtf8("Zoë"));
    shape.set(row.asMap(), 2, 2);
    Value stored = Map{};
    stored.asMap().set("id", 1);
    stored.asMap().set("name", "Zoë");
    stored.asMap().set("id", 2);
    stored.asMap().set("note", Value());
    // Equality and repr both match, so the row's key order is the order a map filled key by key
    // would have; column 3 was never set and stays None.
    EXPECT_EQ(row, stored);
    EXPECT_EQ(row.repr(), stored.repr());
    EXPECT_EQ(row.asMap().get("id"), Value(2));

    // Each row is a map of its own; the shape is not changed through one.
    Value other = shape.newRow();
    // A key added to one row must not show up in another row or among the shape's keys.
    row.asMap().set("extra", 1);
    EXPECT_EQ(other.repr(), "{'id': None, 'name': None, 'note': None}");
    EXPECT_EQ(shape.keys().size(), 3u);
}

TEST(RowShape, KeysAreCheckedOnce) {
    // Names are checked when the shape is built: bytes that are not UTF-8 raise EncodingError, and
    // an unhashable key such as a list raises TypeError.
    EXPECT_THROW(RowShape(std::vector<std::string>{"ok", "\xff"}), EncodingError);
    EXPECT_THROW(RowShape(std::vector<Value>{Value("a"), Value(List{})}), TypeError);
    // 1 and 1.0 are equal and hash alike, so they collapse to one key while the column count stays
    // 3; the text "1" is a key of its own.
    const RowShape numbered(std::vector<Value>{Value(1), Value(1.0), Value("1")});
    EXPECT_EQ(numbered.columns(), 3u);
    EXPECT_EQ(numbered.keys().size(), 2u) << "1 and 1.0 are one key";
}

TEST(RowShape, TextFromEngineBytes) {
    EXPECT_EQ(*textFromUtf8("plain ascii text"), Value("plain ascii text"));
    EXPECT_EQ(*textFromUtf8(""), Value(""));
    EXPECT_EQ(*textFromUtf8("中文"), Value("中文"));
    // Invalid or cut-off bytes give an empty result instead of an exception.
    EXPECT_FALSE(textFromUtf8(std::string_view("abc\xff", 4)));
    EXPECT_FALSE(textFromUtf8(std::string_view("abc\0\xc3", 5))) << "a sequence cut at the end";
    EXPECT_TRUE(textFromUtf8(std::string_view("a\0b", 3))) << "NUL is a character";
}

TEST(RowShape, TextIsPutInPlaceOverWhateverTheColumnHeld) {
    // A column's value is written where the row holds it: over none, a number, text or a
    // container (a repeated name writes twice). Bytes that are not UTF-8 leave it as it was.
    const std::string longText(40, 'x');
    const std::vector<Value> before = {Value(), Value(7), Value(2.5), Value("short"), Value(longText), Value(List{1}),
                                       Value(Map{{"k", 1}})};
    for (const Value& old : before) {
        SCOPED_TRACE(old.repr());
        for (std::string_view text : {std::string_view("Zoë"), std::string_view(longText), std::string_view()}) {
            // A fresh shape and row for each case keep one case's writes out of the next.
            const RowShape shape(std::vector<std::string>{"a", "b"});
            Value row = shape.newRow();
            // at returns a reference to the slot for column 1, so assigning to it replaces the
            // value held in the row itself.
            Value& slot = shape.at(row.asMap(), 1);
            slot = old;
            ASSERT_TRUE(putText(slot, text));
            EXPECT_EQ(row.asMap().get("b"), Value(text));
            // Two invalid inputs are tried, a short one and one long enough to be checked in
            // word-sized steps, each with its flaw near the end; putText must return false for
            // both.
            EXPECT_FALSE(putText(slot, std::string_view("ab\xff")));
            EXPECT_FALSE(putText(slot, std::string_view("a note long enough to be checked by words \xe4")));
            EXPECT_EQ(row.asMap().get("b"), Value(text)) << "a failed check changes nothing";
        }
    }
}

namespace {
// The same map made as an ordinary map, key after key.
Map storedInTurn(std::initializer_list<const char*> keys) {
    Map map;
    // Each key is set to None in the order given.
    for (const char* key : keys) map.set(key, Value());
    return map;
}
}  // namespace

TEST(RowShape, RowsStayOrdinaryMapsWhateverIsDoneToThem) {
    // A row keeps its entries beside its owner; every change below must leave a map that is
    // whole after the row itself is gone, as the same change to an ordinary map does.
    const RowShape shape(std::vector<std::string>{"a", "b", "c"});
    using Change = std::function<Map(Map& row)>;
    // Each change takes a map, alters it and returns a map that must not depend on its input. It
    // runs once on an ordinary map for the expected result and once on a fresh row.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"grown past its room",
         [](Map& row) {
             for (int i = 0; i < 40; ++i) row.set("k" + std::to_string(i), i);
             return row;
         }},
        {"erased and refilled",
         [](Map& row) {
             row.erase(Value("b"));
             row.set("b", "back");
             row.clear();
             row.set("z", 1);
             return row;
         }},
        {"moved from", [](Map& row) { return Map(std::move(row)); }},
        {"moved out by assignment",
         [](Map& row) {
             Map out{{"old", 1}};
             out = std::move(row);
             return out;
         }},
        {"assigned a moved map",
         [](Map& row) {
             Map other = storedInTurn({"x", "y", "z", "w"});
             row = std::move(other);
             return Map(std::move(row));
         }},
        {"swapped",
         [](Map& row) {
             Map other = storedInTurn({"x"});
             swap(row, other);
             row.set("y", 2);
             return other;
         }},
        {"swapped by std::swap",
         [](Map& row) {
             Map other = storedInTurn({"x"});
             std::swap(row, other);
             return other;
         }},
        {"copied over",
         [](Map& row) {
             const Map source = storedInTurn({"p", "q", "r", "s", "t", "u", "v"});
             row = source;
             return Map(row);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        Map expected = storedInTurn({"a", "b", "c"});
        // Running the change on the ordinary map first gives both the map to match and, left in
        // expected, what the input looks like afterwards.
        const Map wanted = change(expected);

        Value row = shape.newRow();
        Map got = change(row.asMap());
        // The row's printed form is taken before the row is released, so it can be compared with
        // what the same change left in the ordinary map.
        const std::string rowAfter = row.repr();
        row = Value();  // the row's block goes; `got` must not depend on it
        EXPECT_EQ(Value(got).repr(), Value(wanted).repr());
        // After a move or swap, the row left behind must print the same as the ordinary map left
        // behind.
        EXPECT_EQ(rowAfter, Value(expected).repr());
        got.set("after", 1);  // still an ordinary map
        EXPECT_EQ(got.get("after"), Value(1));
    }
}

TEST(RowShape, MapsMadeWithRoomGrowLikeAnyMap) {
    // Whatever the starting room, all 50 inserts must be found and keep insertion order; nth(49)
    // is the last key set.
    for (std::size_t room : {1u, 3u, 5u, 100u}) {
        Value map = Value::newMap(room);
        for (int i = 0; i < 50; ++i) map.asMap().set(i, i * 2);
        ASSERT_EQ(map.asMap().size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(map.asMap().get(i), Value(i * 2));
        EXPECT_EQ(map.asMap().nth(49)->first, Value(49));
    }
    // A shape with no columns gives an empty row that still accepts new keys.
    Value none = RowShape(std::vector<std::string>{}).newRow();
    none.asMap().set("k", 1);
    EXPECT_EQ(none.repr(), "{'k': 1}");
}

// Four threads each build 2000 rows, and four other threads then take the batches and destroy
// them.
TEST(RowShape, RowsMadeOnOneThreadAreFreedOnAnother) {
    const RowShape shape(std::vector<std::string>{"id", "name"});
    std::vector<Value> batches(4);
    {
        std::vector<std::thread> makers;
        for (std::size_t t = 0; t < batches.size(); ++t)
            makers.emplace_back([&, t] {
                Value rows = List{};
                for (int i = 0; i < 2000; ++i) {
                    Value row = shape.newRow();
                    shape.set(row.asMap(), 0, i);
                    shape.set(row.asMap(), 1, *textFromUtf8("a name long enough to allocate"));
                    // Every third row gets an extra key, so both grown and ungrown rows are freed.
                    if (i % 3 == 0) row.asMap().set("grown", i);
                    rows.asList().push_back(std::move(row));
                }
                batches[t] = std::move(rows);
            });
        for (auto& t : makers) t.join();
    }
    // Each batch is checked and dropped by a thread that did not make it.
    std::vector<std::thread> droppers;
    for (std::size_t t = 0; t < batches.size(); ++t)
        droppers.emplace_back([&, t] {
            // Moving the batch into a local makes this thread destroy it when the lambda returns.
            Value mine = std::move(batches[t]);
            EXPECT_EQ(mine.asList()[1999].asMap().get("id"), Value(1999));
            // Row 1998 is grown because 1998 is 3 * 666.
            EXPECT_EQ(mine.asList()[1998].asMap().get("grown"), Value(1998));
        });
    for (auto& t : droppers) t.join();
}
