/*
 * Checks the operators on Value: add across the numeric, decimal, text, bytes, list and tuple
 * kinds, then negate, iterate and forEachPair. Each test builds its values inline, calls one
 * operation and compares the result's equality, kind() and repr(). Because the kind is checked as
 * well, a sum that is equal to the expected value but has another kind still fails. Errors are
 * checked by exception type and, where the text matters, by the exact what() message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Quendrix/core/ops.h"
#include "Quendrix/core/errors.h"

using namespace Quendrix;

// Each case gives both operands, the expected sum and its repr. Two bools sum to an int (true +
// true is 2), an int with a float gives a float, and any Decimal operand makes the sum a Decimal.
TEST(Ops, SumsKeepTheKindOfTheOperands) {
    struct Case {
        Value a, b, sum;
        std::string repr;
    };
    const Case cases[] = {
        {1, 2, 3, "3"},
        {true, true, 2, "2"},
        {1, 1.5, 2.5, "2.5"},
        {-1.0, 1, 0.0, "0.0"},
        {Decimal("1.50"), 1, Decimal("2.50"), "Decimal('2.50')"},
        {2, Decimal("-0.5"), Decimal("1.5"), "Decimal('1.5')"},
        {"ab", "c", "abc", "'abc'"},
        {Bytes("a"), Bytes("b"), Bytes("ab"), "b'ab'"},
        {List{1}, List{"x"}, List{1, "x"}, "[1, 'x']"},
        {Tuple{1}, Tuple{}, Tuple{1}, "(1,)"},
    };
    for (const Case& c : cases) {
        Value sum = add(c.a, c.b);
        EXPECT_EQ(sum, c.sum) << c.a.repr() << " + " << c.b.repr();
        // Equality alone cannot tell kinds apart, since numbers of different kinds compare equal
        // (0 equals false, Decimal 0.5 equals 0.5), so the kind is compared on its own.
        EXPECT_EQ(sum.kind(), c.sum.kind()) << c.a.repr() << " + " << c.b.repr();
        EXPECT_EQ(sum.repr(), c.repr);
    }
}

TEST(Ops, ConcatenationMakesANewList) {
    Value a = List{1};
    Value sum = add(a, List{2});
    // Pushing onto the sum must leave a unchanged, so the test fails if add returns or extends a's
    // own list.
    sum.asList().push_back(3);
    EXPECT_EQ(a.repr(), "[1]");
}

// Results are compared through str(), so exponents, signs of zero and trailing zeros all matter:
// 0.1 + 0.20 keeps two places as 0.30, and 1E+3 + 1 gives 1001.
TEST(Ops, DecimalSumsFollowTheDefaultContext) {
    struct Case {
        const char *a, *b, *sum;
    };
    const Case cases[] = {
        {"0.1", "0.20", "0.30"},
        {"1E+3", "1", "1001"},
        {"1", "-0.001", "0.999"},
        {"5", "-5.0", "0.0"},
        {"-0", "-0.0", "-0.0"},
        {"-0.00", "0", "0.00"},
        {"0E-40", "7", "7.000000000000000000000000000"},
        // 28 significant digits, rounded half to even
        {"1", "1E-30", "1.000000000000000000000000000"},
        {"9999999999999999999999999999", "0.5", "1.000000000000000000000000000E+28"},
        {"1234567890123456789012345678", "0.5", "1234567890123456789012345678"},
        {"1234567890123456789012345677", "0.5", "1234567890123456789012345678"},
        {"1E+100", "-1E-100", "1.000000000000000000000000000E+100"},
    };
    // The failure message names both operands, so the failing case can be found.
    for (const Case& c : cases) EXPECT_EQ(Decimal::add(Decimal(c.a), Decimal(c.b)).str(), c.sum) << c.a << " + " << c.b;
}

// The lambda returns the TypeError message, or "no error" when add succeeds; an exception of any
// other type escapes the lambda and fails the test.
TEST(Ops, UnsupportedSumsAndOverflow) {
    auto message = [](const Value& a, const Value& b) {
        try {
            add(a, b);
        } catch (const TypeError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The order of the operands picks the message: text on the left reports a failed
    // concatenation, while an int on the left reports unsupported operand types.
    EXPECT_EQ(message("a", 1), "can only concatenate unicode (not \"int\") to unicode");
    EXPECT_EQ(message(1, "a"), "unsupported operand type(s) for +: 'int' and 'unicode'");
    EXPECT_EQ(message(List{}, Tuple{}), "can only concatenate list (not \"tuple\") to list");
    EXPECT_EQ(message(Decimal("1"), 1.0), "unsupported operand type(s) for +: 'decimal.Decimal' and 'float'");
    EXPECT_EQ(message(Value(), 1), "unsupported operand type(s) for +: 'NoneType' and 'int'");
    EXPECT_EQ(message(Map{}, Map{}), "unsupported operand type(s) for +: 'dict' and 'dict'");
    // An int64 sum that would overflow is reported as ValueError instead of wrapping around.
    EXPECT_THROW(add(std::numeric_limits<std::int64_t>::max(), 1), ValueError);
}

// negate turns a bool into an int (true becomes -1) and keeps a Decimal's scale. It refuses the
// smallest int64, whose positive counterpart does not fit.
TEST(Ops, Negation) {
    EXPECT_EQ(negate(5), Value(-5));
    EXPECT_TRUE(negate(true).isInt());
    EXPECT_EQ(negate(true), Value(-1));
    EXPECT_EQ(negate(2.5), Value(-2.5));
    EXPECT_EQ(negate(Decimal("1.50")).repr(), "Decimal('-1.50')");
    EXPECT_THROW(negate(std::numeric_limits<std::int64_t>::min()), ValueError);
    try {
        negate("a");
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "bad operand type for unary -: 'unicode'");
    }
    EXPECT_THROW(negate(List{}), TypeError);
}

// reprs joins the repr of each item with a trailing space. A map yields its keys in insertion
// order, text yields one-character texts, and bytes yield ints.
TEST(Ops, Iteration) {
    auto reprs = [](const Value& v) {
        std::string out;
        for (const Value& item : iterate(v)) out += item.repr() + " ";
        return out;
    };
    EXPECT_EQ(reprs(List{1, "a"}), "1 'a' ");
    EXPECT_EQ(reprs(Tuple{2}), "2 ");
    // The set yields its items in the order they were given, not sorted.
    EXPECT_EQ(reprs(Set{"b", "a"}), "'b' 'a' ");
    EXPECT_EQ(reprs(Map{{"k", 1}, {2, 3}}), "'k' 2 ");
    EXPECT_EQ(reprs("añ"), "'a' 'ñ' ");
    EXPECT_EQ(reprs(Bytes("\x01\xff")), "1 255 ");
    try {
        iterate(5);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "'int' object is not iterable");
    }
    EXPECT_THROW(iterate(Value()), TypeError);
}

// forEachPair returns true when every call of the visitor returns true, and false as soon as one
// returns false; a visitor that adds or erases an entry makes it throw RuntimeError.
TEST(Ops, MapVisitStopsWhenTheMapChangesSize) {
    Map m{{"a", 1}, {"b", 2}};
    std::string seen;
    EXPECT_TRUE(forEachPair(m, [&](const Value& k, const Value& v) {
        seen += k.str() + v.str();
        return true;
    }));
    EXPECT_EQ(seen, "a1b2");
    // The visitor returns false at "a", the first entry, so the visit stops there and reports
    // false.
    EXPECT_FALSE(forEachPair(m, [&](const Value& k, const Value&) { return k != Value("a"); }));
    EXPECT_THROW(forEachPair(m, [&](const Value&, const Value&) { 
        m["c"] = 3;
        return true;
    }), RuntimeError);
    EXPECT_THROW(forEachPair(m, [&](const Value& k, const Value&) { return m.erase(k) == 1; }), RuntimeError);
}
