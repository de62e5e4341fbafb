/*
 * Tests Value and the code around it: numeric equality and hashing across int, bool, float and
 * Decimal, container equality, key hashing rules, truth, and str and repr for every kind. It also
 * covers the depth bounds on comparing, printing and copying, reference sharing and deepCopy,
 * UTF-8 checks on text, and map lookup by raw text. Typed accessors, the checkArg and checkResult
 * messages, Decimal parsing, calendar arithmetic and the clock override are tested too. Most tests
 * build values inline and compare equality or exact printed forms; the depth tests share the
 * nested helper to build deep containers.
 */
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/value.h"

using namespace Quendrix;

// int, float, bool and Decimal with equal numeric values are one key: the map keeps the first key
// it stored (the int 1) and the last value assigned.
TEST(Value, NumbersAreOneKeyAcrossKinds) {
    Map m;
    m[1] = "int";
    m[1.0] = "float";
    m[true] = "bool";
    m[Decimal("1.00")] = "decimal";
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.begin()->first.isInt()) << "the first key stored is kept";
    EXPECT_EQ(m.begin()->second, Value("decimal"));
    EXPECT_EQ(Value(0), Value(false));
    EXPECT_EQ(Value(Decimal("0.5")), Value(0.5));
    // Equality is exact: a Decimal equals a float only when the double holds exactly that decimal,
    // as 0.5 does and 0.1 does not.
    EXPECT_NE(Value(Decimal("0.1")), Value(0.1)) << "0.1 as a double is not exactly one tenth";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the values stay unequal instead
    // of being compared after conversion to double.
    EXPECT_NE(Value(9007199254740993LL), Value(9007199254740992.0));
    EXPECT_NE(Value("1"), Value(1));
    // Equal values must hash alike, so 2.5 and Decimal 2.50 give the same hash.
    EXPECT_EQ(Value(2.5).hash(), Value(Decimal("2.50")).hash());
}

TEST(Value, ContainerEquality) {
    // A list and a tuple with the same items differ, but items compare by numeric equality, so 1
    // and 1.0 match inside lists.
    EXPECT_NE(Value(List{1, 2}), Value(Tuple{1, 2}));
    EXPECT_EQ(Value(List{1, "a"}), Value(List{1.0, "a"}));
    EXPECT_EQ(Value(Map{{"a", 1}, {"b", 2}}), Value(Map{{"b", 2}, {"a", 1}})) << "maps compare by content";
    EXPECT_EQ(Value(Set{1, 2}), Value(Set{2, 1}));
    EXPECT_NE(Value(Set{1}), Value(List{1}));
    EXPECT_NE(Value(CalendarDate(2024, 1, 1)), Value(DateTime(2024, 1, 1)));
    // Aware datetimes compare by instant: 08:00 at +08:00 (8 * 3600 seconds) is 00:00 at offset 0.
    EXPECT_EQ(Value(DateTime(2024, 1, 1, 8, 0, 0, 0, 8 * 3600)), Value(DateTime(2024, 1, 1, 0, 0, 0, 0, 0)));
    EXPECT_NE(Value(DateTime(2024, 1, 1)), Value(DateTime(2024, 1, 1, 0, 0, 0, 0, 0))) << "naive never equals aware";
    EXPECT_NE(Value(Bytes("a")), Value("a"));
}

// Assigning to an existing key keeps its place, but a key that is erased and set again goes to the
// end.
TEST(Value, ReplacedKeyKeepsItsPlace) {
    Map m{{"a", 1}, {"b", 2}, {"c", 3}};
    m["b"] = 20;
    m.erase("a");
    m["a"] = 10;
    EXPECT_EQ(Value(m).repr(), "{'b': 20, 'c': 3, 'a': 10}");
}

TEST(Value, UnhashableKeysAreTypeErrors) {
    Map m;
    EXPECT_THROW(m[List{1}] = 1, TypeError);
    EXPECT_THROW(m[Map{}] = 1, TypeError);
    EXPECT_THROW(m[Set{}] = 1, TypeError);
    // A tuple is hashable only if all its items are: one list inside makes it a TypeError, while a
    // nested tuple of text is fine.
    EXPECT_THROW((m[Tuple{1, List{}}] = 1), TypeError);
    EXPECT_NO_THROW((m[Tuple{1, Tuple{"x"}}] = 1));
    Set s;
    EXPECT_THROW(s.insert(List{}), TypeError);
    try {
        (void)Value(List{}).hash();
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "unhashable type: 'list'");
    }
}

// None, zero of every numeric kind (Decimal 0.00 too) and empty containers are false; a container
// holding None is true, and so is a date.
TEST(Value, Truth) {
    for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(Decimal("0.00")), Value(""),
                           Value(Bytes()), Value(List{}), Value(Tuple{}), Value(Set{}), Value(Map{})})
        EXPECT_FALSE(v.truth()) << v.repr();
    for (const Value& v : {Value(true), Value(-1), Value(0.1), Value(" "), Value(List{Value()}),
                           Value(Map{{Value(), Value()}}), Value(CalendarDate(1, 1, 1))})
        EXPECT_TRUE(v.truth()) << v.repr();
}

TEST(Value, TextAndPrintedForms) {
    struct Case {
        Value value;
        const char* str;
        const char* repr;
    };
    // Floats print in shortest form and switch to exponent notation from 1e16 up and below 0.0001.
    // A text repr uses double quotes when the text holds a single quote and no double quote, and
    // for bytes str and repr are the same.
    const Case cases[] = {
        {Value(), "None", "None"},
        {true, "True", "True"},
        {false, "False", "False"},
        {-42, "-42", "-42"},
        {1.0, "1.0", "1.0"},
        {0.1, "0.1", "0.1"},
        {1e16, "1e+16", "1e+16"},
        {1234567890123456.0, "1234567890123456.0", "1234567890123456.0"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "1e-05"},
        {-0.0, "-0.0", "-0.0"},
        {1.5e300, "1.5e+300", "1.5e+300"},
        {Decimal("1.50"), "1.50", "Decimal('1.50')"},
        {Decimal("0.00"), "0.00", "Decimal('0.00')"},
        {Decimal("1E+3"), "1E+3", "Decimal('1E+3')"},
        {Decimal("0.0000001"), "1E-7", "Decimal('1E-7')"},
        {"it's", "it's", "\"it's\""},
        {"a\n\t'\"\\", "a\n\t'\"\\", "'a\\n\\t\\'\"\\\\'"},
        {"中文", "中文", "'中文'"},
        {"\x01\xc2\xa0", "\x01\xc2\xa0", "'\\x01\\xa0'"},
        {Bytes(std::string("a'\0\xff", 4)), "b\"a'\\x00\\xff\"", "b\"a'\\x00\\xff\""},
        {List{"a", 1}, "['a', 1]", "['a', 1]"},
        {Tuple{1}, "(1,)", "(1,)"},
        {Tuple{}, "()", "()"},
        {Tuple{1, "b"}, "(1, 'b')", "(1, 'b')"},
        {Set{}, "set()", "set()"},
        {Set{1, "b"}, "{1, 'b'}", "{1, 'b'}"},
        {Map{}, "{}", "{}"},
        {Map{{"a", 1}, {2, List{Value()}}}, "{'a': 1, 2: [None]}", "{'a': 1, 2: [None]}"},
        {List{Decimal("2.5"), CalendarDate(2024, 1, 31)}, "[Decimal('2.5'), datetime.date(2024, 1, 31)]",
         "[Decimal('2.5'), datetime.date(2024, 1, 31)]"},
        {CalendarDate(2024, 1, 31), "2024-01-31", "datetime.date(2024, 1, 31)"},
        {DateTime(2024, 1, 31, 8, 0), "2024-01-31 08:00:00", "datetime.datetime(2024, 1, 31, 8, 0)"},
        {DateTime(2024, 1, 31, 8, 0, 5, 120), "2024-01-31 08:00:05.000120",
         "datetime.datetime(2024, 1, 31, 8, 0, 5, 120)"},
        {DateTime(2024, 1, 31, 8, 0, 0, 0, 8 * 3600), "2024-01-31 08:00:00+08:00",
         "datetime.datetime(2024, 1, 31, 8, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=28800)))"},
        {DateTime(2024, 1, 31, 8, 0, 0, 0, -3600), "2024-01-31 08:00:00-01:00",
         "datetime.datetime(2024, 1, 31, 8, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
         "seconds=82800)))"},
        {DateTime(2024, 1, 31, 8, 0, 0, 0, 0), "2024-01-31 08:00:00+00:00",
         "datetime.datetime(2024, 1, 31, 8, 0, tzinfo=datetime.timezone.utc)"},
    };
    // A negative offset prints as days=-1 plus seconds: -3600 becomes days=-1, seconds=82800,
    // since 86400 - 3600 = 82800; a zero offset prints as timezone.utc.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.str(), c.str);
        EXPECT_EQ(c.value.repr(), c.repr);
    }
}

TEST(Value, SelfContainingContainersPrint) {
    Value list = List{1};
    // The list now contains itself, and repr prints the inner reference as [...] instead of
    // recursing.
    list.asList().push_back(list);
    EXPECT_EQ(list.repr(), "[1, [...]]");
    list.asList().pop_back();  // break the cycle so nothing leaks
}

// `levels` containers of `kind` (list, tuple or map), one inside the other, around `leaf`.
Value nested(Value::Kind kind, int levels, Value leaf = 1) {
    // Each pass wraps the value so far in one more container, so the leaf ends up levels deep; any
    // kind other than Tuple or Map gives a list.
    for (int i = 0; i < levels; ++i) {
        switch (kind) {
            case Value::Kind::Tuple: leaf = Tuple{leaf}; break;
            case Value::Kind::Map: leaf = Map{{"k", leaf}}; break;
            default: leaf = List{leaf};
        }
    }
    return leaf;
}

// Far deeper than a destructor recursing through the stack survives.
TEST(Value, DeepNestingIsReleasedWithoutRecursion) {
    // Two chains of 50,000 lists, the second ending in the first, so releasing outer must stop at
    // the part that inner still owns.
    Value inner = nested(Value::Kind::List, 50000);
    Value outer = nested(Value::Kind::List, 50000, inner);
    outer = Value();  // the outer half goes; `inner` still holds the rest
    ASSERT_TRUE(inner.isList());
    inner = Value();
    // Maps are slow to build under the sanitizers: fewer of them, between the others.
    Value mixed = 1;
    // Every tenth level is a map, the other odd levels are tuples and the rest are lists, 100,000
    // deep; mixed is released when the test ends.
    for (int i = 0; i < 100000; ++i) mixed = i % 10 == 0 ? Value(Map{{i, mixed}}) : i % 2 ? Value(Tuple{mixed, i}) : Value(List{mixed});
}

TEST(Value, ComparingContainersThatHoldThemselvesIsAnError) {
    Value a = List{1}, b = List{1};
    a.asList().push_back(a);
    b.asList().push_back(b);
    Value m = Map{}, n = Map{};
    m.asMap().set("self", m);
    n.asMap().set("self", n);
    // Two distinct self-containing lists, and two such maps, would compare by recursing without
    // end, and this is reported as RuntimeError.
    for (auto [x, y] : {std::pair(a, b), std::pair(m, n)}) {
        try {
            (void)(x == y);
            ADD_FAILURE() << x.repr();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "maximum recursion depth exceeded in comparison");
        }
        EXPECT_TRUE(x == x) << "one and the same container";
    }
    a.asList().pop_back();  // break the cycles so nothing leaks
    b.asList().pop_back();
    m.asMap().clear();
    n.asMap().clear();

    // Nesting up to the bound compares as usual; one level more is refused.
    for (Value::Kind kind : {Value::Kind::List, Value::Kind::Tuple, Value::Kind::Map}) {
        // Only the leaf differs, 1 against 2, so for the 1000-level values to be unequal the
        // comparison must reach the bottom.
        EXPECT_TRUE(nested(kind, 1000) == nested(kind, 1000));
        EXPECT_FALSE(nested(kind, 1000) == nested(kind, 1000, 2));
        EXPECT_THROW((void)(nested(kind, 1001) == nested(kind, 1001)), RuntimeError);
    }
}

// repr, str and deepCopy all accept 1000 levels and throw RuntimeError at 1001, each with a
// message naming its operation.
TEST(Value, PrintingAndCopyingStopAtTheNestingBound) {
    for (Value::Kind kind : {Value::Kind::List, Value::Kind::Tuple, Value::Kind::Map}) {
        EXPECT_NO_THROW(nested(kind, 1000).repr());
        EXPECT_EQ(nested(kind, 1000).deepCopy(), nested(kind, 1000));
        try {
            (void)nested(kind, 1001).str();
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while getting the printed form");
        }
        try {
            (void)nested(kind, 1001).deepCopy();
            ADD_FAILURE();
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while copying");
        }
    }
    // 1000 brackets on each side around the 1 make 2001 characters; this must still print after
    // the failures above.
    EXPECT_EQ(nested(Value::Kind::List, 1000).repr().size(), 2001u) << "the guard is released after a failure";
}

// Copying a Value shares the container, so changes made through b, or to a's inner list, show
// through both.
TEST(Value, ContainersAreSharedByReference) {
    Value a = Map{{"k", List{1}}};
    Value b = a;
    b.asMap()["new"] = 2;
    a.asMap()["k"].asList().push_back(3);
    EXPECT_EQ(a.repr(), "{'k': [1, 3], 'new': 2}");
    EXPECT_EQ(b.repr(), a.repr());
    EXPECT_TRUE(a.sameObject(b));
}

// deepCopy copies every container, the set included. It keeps the sharing: both entries that held
// shared, and the tuple's item, point to one new list.
TEST(Value, DeepCopySharesNothingButKeepsInnerSharing) {
    Value shared = List{1};
    Value source = Map{{"x", shared}, {"y", shared}, {"t", Tuple{shared}}, {"s", Set{"m"}}};
    Value copy = source.deepCopy();
    EXPECT_EQ(copy, source);
    EXPECT_FALSE(copy.sameObject(source));
    const Map& c = copy.asMap();
    EXPECT_FALSE(c.get("x").sameObject(shared));
    EXPECT_TRUE(c.get("x").sameObject(c.get("y"))) << "a part shared in the source stays shared in the copy";
    EXPECT_TRUE(c.get("t").asTuple()[0].sameObject(c.get("x")));
    EXPECT_FALSE(c.get("s").sameObject(source.asMap().get("s")));
    c.get("x").asList().push_back(2);
    EXPECT_EQ(shared.repr(), "[1]");
}

TEST(Value, TextMustBeUtf8) {
    // Text is checked when the Value is built, so invalid bytes never reach a text Value.
    EXPECT_THROW(Value(std::string("\xff")), EncodingError);
    EXPECT_THROW(Value(std::string("\xed\xa0\x80")), EncodingError) << "a lone surrogate";
    EXPECT_THROW(Value(std::string("\xc0\xaf")), EncodingError) << "an overlong form";
    EXPECT_NO_THROW(Value(std::string("\xf0\x9f\x98\x80")));
}

// Text is checked a word at a time: every flaw must be caught wherever it falls against
// the word boundaries, in short and long text alike.
TEST(Value, TextIsCheckedAtEveryPosition) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"\xff", false},         {"\x80", false},          {"\xc3", false},
        {"\xc3\x28", false},     {"\xe0\x80\x80", false},  {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\xf0\x9f\x98", false}, {"\xc3\xa9", true},
        {"\xe4\xb8\xad", true}, {"\xf0\x9f\x98\x80", true}, {"\x7f", true},
    };
    for (const Case& c : cases) {
        // Padding of 0 to 40 bytes before, and 0, 1, 7 or 30 after, moves each sequence through
        // every alignment the check can meet, with the flaw at the end of the text or followed by
        // more text.
        for (std::size_t before = 0; before <= 40; ++before) {
            for (std::size_t after : {0, 1, 7, 30}) {
                const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
                SCOPED_TRACE(testing::Message() << "before " << before << ", after " << after);
                EXPECT_EQ(isValidUtf8(text), c.valid);
                // Valid text must pass unchanged through the string_view and C-string
                // constructors; invalid text must throw from all three constructors.
                if (c.valid) {
                    EXPECT_EQ(Value(std::string_view(text)).asText(), text);
                    EXPECT_EQ(Value(text.c_str()).asText(), text);
                } else {
                    EXPECT_THROW(Value(std::string_view(text)), EncodingError);
                    EXPECT_THROW(Value(std::string(text)), EncodingError);
                    EXPECT_THROW(Value(text.c_str()), EncodingError);
                }
            }
        }
    }
}

// A map is also searched by a text given as bytes; it finds only the equal text key.
TEST(Value, MapLookupByTextBytes) {
    // The int key 1 and the text key "1" are separate entries. A text lookup finds only the text
    // key, Value(1.0) finds the int key, and invalid bytes find nothing.
    Map m{{1, "int"}, {"1", "text"}, {"name", "n"}};
    EXPECT_EQ(*m.lookup("1"), Value("text"));
    EXPECT_EQ(*m.lookup(std::string("name")), Value("n"));
    EXPECT_EQ(*m.lookup(std::string_view("name")), Value("n"));
    EXPECT_EQ(*m.lookup(Value(1.0)), Value("int"));
    EXPECT_EQ(m.lookup("absent"), nullptr);
    EXPECT_EQ(m.lookup(std::string("\xff")), nullptr);
    EXPECT_EQ(m.count(std::string_view("1")), 1u);
    *m.lookup("name") = 5;
    EXPECT_EQ(Value(m).repr(), "{1: 'int', '1': 'text', 'name': 5}");
}

TEST(Value, TypedAccessorsRefuseOtherKinds) {
    // asInt accepts a bool and asFloat a Decimal, while asText and asMap refuse other kinds; an
    // unsigned value beyond the int64 range is a ValueError when the Value is built.
    EXPECT_THROW(Value(1).asText(), TypeError);
    EXPECT_THROW(Value("x").asMap(), TypeError);
    EXPECT_EQ(Value(true).asInt(), 1);
    EXPECT_EQ(Value(Decimal("2.5")).asFloat(), 2.5);
    EXPECT_THROW(Value(static_cast<unsigned long long>(-1)), ValueError);
}

TEST(TypeCheck, ExactMessages) {
    // checkArg names the argument and both kinds, and checkResult names only the kinds; None
    // passes the text argument check.
    try {
        checkArg(Value(5), "key", Value::Kind::Text);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'key' has incorrect type (expected unicode, got int)");
    }
    try {
        checkArg(Value(List{}), "values", Value::Kind::Map);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'values' has incorrect type (expected dict, got list)");
    }
    try {
        checkResult(Value(Set{}), Value::Kind::List);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Expected list, got set");
    }
    try {
        checkResult(Value(Decimal("1")), Value::Kind::Text);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Expected unicode, got decimal.Decimal");
    }
    EXPECT_NO_THROW(checkArg(Value(), "key", Value::Kind::Text)) << "none passes";
    EXPECT_NO_THROW(checkResult(Value("x"), Value::Kind::Text));
}

TEST(Decimal, ParseCompareAndConvert) {
    // Decimal equality ignores trailing zeros and the sign of zero; truncToInt64 drops the
    // fraction toward zero and throws when the value does not fit in int64.
    EXPECT_EQ(Decimal("1.0"), Decimal("1.000"));
    EXPECT_LT(Decimal("-2"), Decimal("-1.5"));
    EXPECT_GT(Decimal("1E+2"), Decimal("99.99"));
    EXPECT_EQ(Decimal("-0.00"), Decimal("0"));
    EXPECT_EQ(Decimal("12.50").truncToInt64(), 12);
    EXPECT_EQ(Decimal("-12.9").truncToInt64(), -12);
    EXPECT_THROW(Decimal("1e30").truncToInt64(), ValueError);
    EXPECT_THROW(Decimal("1.2.3"), ValueError);
    EXPECT_THROW(Decimal(""), ValueError);
    EXPECT_TRUE(Decimal("5.000").isInteger());
    EXPECT_FALSE(Decimal("5.001").isInteger());
    // 0.5 is exact in binary, so the exact conversion gives 0.5.
    EXPECT_EQ(Decimal::fromDoubleExact(0.5)->str(), "0.5");
}

TEST(DateTimeValue, CalendarArithmetic) {
    EXPECT_EQ(CalendarDate::fromOrdinal(CalendarDate(2024, 2, 29).toOrdinal()), CalendarDate(2024, 2, 29));
    // weekday counts Monday as 0, so 2024-01-07, a Sunday, is 6.
    EXPECT_EQ(CalendarDate(2024, 1, 1).weekday(), 0);  // a Monday
    EXPECT_EQ(DateTime(2024, 1, 7, 10).weekday(), 6);
    for (std::int64_t ord : {1LL, 365LL, 366LL, 730120LL, 738886LL, 3652059LL}) {
        EXPECT_EQ(CalendarDate::fromOrdinal(ord).toOrdinal(), ord);
    }
    EXPECT_THROW(CalendarDate(2023, 2, 29), ValueError);
    EXPECT_THROW(DateTime(2024, 1, 1, 24), ValueError);
    // One second past the last second of 2024 rolls over the day, the month and the year.
    EXPECT_EQ(DateTime(2024, 12, 31, 23, 59, 59).plusMicros(1'000'000), DateTime(2025, 1, 1));
    // 2024-03-01 is day 31 + 29 + 1 = 61.
    EXPECT_EQ(CalendarDate(2024, 3, 1).dayOfYear(), 61) << "leap year";
    EXPECT_EQ(CalendarDate(2023, 12, 31).dayOfYear(), 365);
    // 10:30:00 is 37,800 seconds, so the result is 37,800 million microseconds plus 5.
    EXPECT_EQ(DateTime(2024, 1, 1, 10, 30, 0, 5).microsOfDay(), (10 * 3600 + 30 * 60) * 1'000'000LL + 5);
}

#include "Quendrix/core/clock.h"

TEST(Clock, OverrideAndRestore) {
    // ScopedOverride fixes now() at the given value for its scope; once the scope ends, now()
    // reads the wall clock again, no earlier than the reading taken before.
    double wall = clock::now();
    {
        clock::ScopedOverride fixed(1000.5);
        EXPECT_EQ(clock::now(), 1000.5);
    }
    EXPECT_GE(clock::now(), wall);
}
