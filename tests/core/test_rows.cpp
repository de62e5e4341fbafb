#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/rows.h"
#include "Quendrix/core/value.h"

using namespace Quendrix;

TEST(RowShape, RowsAreTheMapsOfStoringEachColumnInTurn) {
    // A repeated name keeps the first column's place and the last column's value.
    const RowShape shape(std::vector<std::string>{"id", "name", "id", "note"});
    EXPECT_EQ(shape.columns(), 4u);
    EXPECT_EQ(Value(shape.keys()).repr(), "{'id': None, 'name': None, 'note': None}");

    Value row = shape.newRow();
    shape.set(row.asMap(), 0, 1);
    shape.set(row.asMap(), 1, *textFromUtf8("Zoë"));
    shape.set(row.asMap(), 2, 2);
    Value stored = Map{};
    stored.asMap().set("id", 1);
    stored.asMap().set("name", "Zoë");
    stored.asMap().set("id", 2);
    stored.asMap().set("note", Value());
    EXPECT_EQ(row, stored);
    EXPECT_EQ(row.repr(), stored.repr());
    EXPECT_EQ(row.asMap().get("id"), Value(2));

    // Each row is a map of its own; the shape is not changed through one.
    Value other = shape.newRow();
    row.asMap().set("extra", 1);
    EXPECT_EQ(other.repr(), "{'id': None, 'name': None, 'note': None}");
    EXPECT_EQ(shape.keys().size(), 3u);
}

TEST(RowShape, KeysAreCheckedOnce) {
    EXPECT_THROW(RowShape(std::vector<std::string>{"ok", "\xff"}), EncodingError);
    EXPECT_THROW(RowShape(std::vector<Value>{Value("a"), Value(List{})}), TypeError);
    const RowShape numbered(std::vector<Value>{Value(1), Value(1.0), Value("1")});
    EXPECT_EQ(numbered.columns(), 3u);
    EXPECT_EQ(numbered.keys().size(), 2u) << "1 and 1.0 are one key";
}

TEST(RowShape, TextFromEngineBytes) {
    EXPECT_EQ(*textFromUtf8("plain ascii text"), Value("plain ascii text"));
    EXPECT_EQ(*textFromUtf8(""), Value(""));
    EXPECT_EQ(*textFromUtf8("中文"), Value("中文"));
    EXPECT_FALSE(textFromUtf8(std::string_view("abc\xff", 4)));
    EXPECT_FALSE(textFromUtf8(std::string_view("abc\0\xc3", 5))) << "a sequence cut at the end";
    EXPECT_TRUE(textFromUtf8(std::string_view("a\0b", 3))) << "NUL is a character";
}
