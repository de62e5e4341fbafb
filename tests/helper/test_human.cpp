/*
 * Tests the Human helpers: diskUsage, which turns a size into a value and unit text; pformat,
 * which lays out containers as indented JSON-like text; pprint, which prints values the way
 * pformat lays them out. Output is caught with test::capture, and several tests show that when one
 * value fails nothing at all is written, so every value is formatted before any output. A
 * container that holds itself must raise RuntimeError rather than recurse. ShoutingHuman shows
 * that pprint, reached through HumanOps, formats with the deriving class's own pformat.
 */
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_human.h"
#include "tests/support/capture.h"

using namespace Quendrix;

namespace {

TEST(Human, DiskUsage) {
    // The fields are Values, so units and precisions of any kind (bool, tuple, Decimal, text) go
    // through the same conversions a caller's arguments do.
    struct Case {
        Value val, unit, precision;
        const char* expected;
    };
    // As the unit, none means automatic choice; as the precision it is rejected with TypeError.
    const Value none;
    // Worked numbers: 1536 / 1024 = 1.5 gives "1.50 KB". 1048575 is still below the MB threshold,
    // so it stays in KB and then rounds to "1024.00 KB". Byte amounts drop their fraction: 1023.9
    // gives "1023 Bytes", and the Decimal just under 1024 stays below the threshold too. Decimals
    // are shown only when "b" is asked for. Negative values stay in Bytes. A unit that names
    // nothing known ("TB", "", " KB", true, 1024, a tuple) falls back to automatic choice, and
    // "mb" on 1536 gives 0.00146, shown as "0.00 MB".
    const Case cases[] = {
        {0, none, 2, "0 Bytes"},
        {1023, none, 2, "1023 Bytes"},
        {1023.9, none, 2, "1023 Bytes"},
        {1024, none, 2, "1.00 KB"},
        {1536, none, 2, "1.50 KB"},
        {1536, "kb", 2, "1.50 KB"},
        {1536, "KB", 0, "1 KB"},
        {1536, "TB", 2, "1.50 KB"},
        {1536, true, 2, "1.50 KB"},
        {1536, none, 1.9, "1.5 KB"},
        {1536, none, "3", "1.500 KB"},
        {1536, none, -1, "1 KB"},
        {1536, "mb", 2, "0.00 MB"},
        {1048576 - 1, none, 2, "1024.00 KB"},
        {1048576, none, 2, "1.00 MB"},
        {1073741824, none, 2, "1.00 GB"},
        {Decimal("5242880"), none, 2, "5.00 MB"},
        {-2048, none, 2, "-2048 Bytes"},
        {100, "b", 0, "100 Bytes"},
        // Thresholds and the byte unit.
        {1073741824 - 1, none, 2, "1024.00 MB"},
        {100, "b", 2, "100.00 Bytes"},
        {100, none, 2, "100 Bytes"},
        {100, none, 5, "100 Bytes"},
        {std::int64_t(1024) * 1073741824, none, 2, "1024.00 GB"},
        // Units that name nothing: automatic choice.
        {1536, false, 2, "1.50 KB"},
        {1536, "", 2, "1.50 KB"},
        {1536, " KB", 2, "1.50 KB"},
        {1536, 1024, 2, "1.50 KB"},
        {1536, Tuple{"KB"}, 2, "1.50 KB"},
        // Precision conversions.
        {1536, none, false, "1 KB"},
        {1536, none, true, "1.5 KB"},
        {1536, none, Decimal("2.99"), "1.50 KB"},
        {1536, none, " +3 ", "1.500 KB"},
        {1536, none, -0.5, "1 KB"},
        // Rounding and truncation as C formatting does them.
        {1535, "kb", 0, "1 KB"},
        {1024 + 5, "KB", 2, "1.00 KB"},
        {-1536, "KB", 0, "-1 KB"},
        {-0.5, "B", 0, "0 Bytes"},
        {Decimal("1023.99999999999999999"), none, 2, "1023 Bytes"},
        {Decimal("1023.99999999999999999"), "kb", 2, "1.00 KB"},
        {1536.0, "Kb", 2, "1.50 KB"},
    };
    // Precision is converted to an integer: 1.9 and Decimal 2.99 truncate to 1 and 2, " +3 "
    // parses as 3, false gives 0, true gives 1, and -1 and -0.5 act as 0. Each failure names all
    // three inputs, since many rows differ only in the kind of one argument.
    for (const Case& c : cases)
        EXPECT_EQ(Human::diskUsage(c.val, c.unit, c.precision), c.expected)
            << c.val.repr() << " " << c.unit.repr() << " " << c.precision.repr();
    // With unit and precision left out, the result matches an automatic unit and precision 2.
    EXPECT_EQ(Human::diskUsage(1536), "1.50 KB");
    EXPECT_EQ(Human::diskUsage(2048, "kb"), "2.00 KB");
}

// The size must be a number, so numeric text and lists fail as TypeError. A precision of the wrong
// kind is a TypeError, while text that is no integer ("2.5", "two", "") is a ValueError. Units
// that are unhashable containers fail as TypeError, whereas a tuple of text falls back to
// automatic choice.
TEST(Human, DiskUsageFailures) {
    const Value none;
    for (const Value& val : {none, Value("1024"), Value(List{1})})
        EXPECT_THROW(Human::diskUsage(val), TypeError) << val.repr();
    EXPECT_THROW(Human::diskUsage(none, "KB"), TypeError);
    EXPECT_THROW(Human::diskUsage(1024, none, none), TypeError);
    EXPECT_THROW(Human::diskUsage(1024, none, List{}), TypeError);
    EXPECT_THROW(Human::diskUsage(1024, none, "2.5"), ValueError);
    EXPECT_THROW(Human::diskUsage(1024, none, "two"), ValueError);
    EXPECT_THROW(Human::diskUsage(1024, none, ""), ValueError);
    for (const Value& unit : {Value(List{"KB"}), Value(Map{}), Value(Set{}), Value(Tuple{List{}})})
        EXPECT_THROW(Human::diskUsage(1024, unit), TypeError) << unit.repr();
}

TEST(Human, PformatLayout) {
    // The layout uses four-space indents, a comma after every item but the last, and a closing
    // bracket on its own line at the outer indent.
    EXPECT_EQ(Human::pformat(Map{{"k", List{1, 2}}}), Value("{\n"
                                                           "    \"k\": [\n"
                                                           "        1,\n"
                                                           "        2\n"
                                                           "    ]\n"
                                                           "}"));
    // Non-ASCII keys and values stay as characters rather than escapes, and keys come out in the
    // order the map holds them.
    EXPECT_EQ(Human::pformat(Map{{"名称", "数据库"}, {"n", 1.5}}), Value("{\n"
                                                                     "    \"名称\": \"数据库\",\n"
                                                                     "    \"n\": 1.5\n"
                                                                     "}"));
    // Empty containers stay on one line.
    EXPECT_EQ(Human::pformat(List{}), Value("[]"));
    EXPECT_EQ(Human::pformat(Map{}), Value("{}"));
    // A tuple and a set are both written as lists, and none is written as null.
    EXPECT_EQ(Human::pformat(Tuple{Set{"a"}, Map{{"e", List{}}}, Value(), true}), Value("[\n"
                                                                                      "    [\n"
                                                                                      "        \"a\"\n"
                                                                                      "    ],\n"
                                                                                      "    {\n"
                                                                                      "        \"e\": []\n"
                                                                                      "    },\n"
                                                                                      "    null,\n"
                                                                                      "    true\n"
                                                                                      "]"));
    // Text comes back unchanged and none comes back as none, with no layout.
    EXPECT_EQ(Human::pformat("as it is"), Value("as it is"));
    EXPECT_EQ(Human::pformat(Value()), Value());
    // Numbers, booleans and bytes are rejected on their own, although inside a container they are
    // written (1.5, true above), and the message names the value's type.
    for (const Value& v : {Value(5), Value(true), Value(1.5), Value(Bytes("x"))}) {
        try {
            Human::pformat(v);
            ADD_FAILURE() << v.repr() << " formatted";
        } catch (const TypeError& e) {
            EXPECT_EQ(std::string(e.what()), "Expected unicode, got " + v.typeName());
        }
    }
}

TEST(Human, Pprint) {
    const Value none;
    // The map goes through pformat and the text passes as it is, joined by one space and ended by
    // a newline.
    EXPECT_EQ(test::capture([] { Human::pprint({Map{{"a", 1}}, "text"}); }).out, "{\n    \"a\": 1\n} text\n");
    // The separator "," and an empty end replace the defaults, and a top-level none is printed as
    // "None".
    EXPECT_EQ(test::capture([&] { Human::pprint({"a", "b", none}, ",", ""); }).out, "a,b,None");
    // none as the separator or end means the default.
    EXPECT_EQ(test::capture([&] { Human::pprint({"a", "b"}, none, none); }).out, "a b\n");
    EXPECT_EQ(test::capture([] { Human::pprint(); }).out, "\n");

    std::string written = "unset";
    // The exception passes through capture, so the assignment never runs and written keeps
    // "unset".
    EXPECT_THROW(written = test::capture([] { Human::pprint({"first", 5}); }).out, TypeError);
    EXPECT_EQ(written, "unset");
    // Catching inside capture lets the captured output be read: it is empty, so "first" was not
    // printed before 5 failed.
    EXPECT_EQ(test::capture([] { EXPECT_THROW(Human::pprint({"first", 5}), TypeError); }).out, "")
        << "nothing is written when one value fails";
    // The separator and the end must be text or none.
    EXPECT_THROW(Human::pprint({"a"}, 1), TypeError);
    EXPECT_THROW(Human::pprint({"a"}, none, List{}), TypeError);
}

TEST(Human, ContainersThatHoldThemselves) {
    Value list = List{"a"};
    // The list now holds itself, a cycle that pformat must detect instead of following.
    list.asList().push_back(list);
    EXPECT_THROW(Human::pformat(list), RuntimeError);
    std::string written = "unset";
    EXPECT_THROW(written = test::capture([&] { Human::pprint({"first", list}); }).out, RuntimeError);
    EXPECT_EQ(written, "unset");
    EXPECT_EQ(test::capture([&] { EXPECT_THROW(Human::pprint({"first", list}), RuntimeError); }).out, "");
    list.asList().pop_back();  // break the cycle so nothing leaks
}

// HumanOps makes pprint call the deriving class's pformat, so 5, which plain pformat rejects,
// prints here as "5!".
struct ShoutingHuman : HumanOps<ShoutingHuman> {
    static Value pformat(const Value& obj) { return obj.str() + "!"; }
};

TEST(Human, PprintFormatsThroughTheClass) {
    EXPECT_EQ(test::capture([] { ShoutingHuman::pprint({5, "hi"}); }).out, "5! hi!\n");
}

}  // namespace
