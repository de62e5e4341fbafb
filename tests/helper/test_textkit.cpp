/*
 * Tests the Str text helpers on fixed inputs: emptiness and defaults, lengths, case mapping,
 * snake, camel and studly forms, prefix, suffix, contains and equality checks, and random strings
 * from character pools. codePoints splits UTF-8 into code points so that counts and pools compare
 * by character, and typeErrorOf turns a TypeError into its message. The last test derives classes
 * from StrOps and checks that default_, isEqualIgnoreCase, studly, startswith and endswith call
 * the derived class's empty, isEqual and camel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_textkit.h"

using namespace Quendrix;

namespace {

// The loop has no step of its own; it relies on unicode::decode moving pos past each character it
// returns.
std::u32string codePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t pos = 0; pos < utf8.size();) out.push_back(unicode::decode(utf8, pos));
    return out;
}

// Returns "no TypeError" when fn returns normally; any other exception propagates and fails the
// test.
template <class Fn>
std::string typeErrorOf(Fn fn) {
    try {
        fn();
    } catch (const TypeError& e) {
        return e.what();
    }
    return "no TypeError";
}

TEST(Str, IdeographTable) {
    const std::u32string chars = codePoints(Str::IDEOGRAPHS);
    EXPECT_EQ(Str::IDEOGRAPHS.size(), 1152u);
    // 1152 bytes holding 384 characters means three UTF-8 bytes each, which matches the range
    // checked below, since it lies wholly within the three-byte span.
    EXPECT_EQ(chars.size(), 384u);
    EXPECT_EQ(std::set<char32_t>(chars.begin(), chars.end()).size(), 384u) << "all distinct";
    for (char32_t c : chars) EXPECT_TRUE(c >= 0x4E00 && c <= 0x9AD8) << static_cast<std::uint32_t>(c);
    // At three bytes a character, the first 12 bytes are the first four characters and the last 6
    // bytes are the last two.
    EXPECT_EQ(Str::IDEOGRAPHS.substr(0, 12), "们以我到");
    EXPECT_EQ(Str::IDEOGRAPHS.substr(1152 - 6), "究书");
}

TEST(Str, EmptyAndDefault) {
    // Null counts as empty, and so do ASCII blanks and Unicode spaces such as the ideographic
    // space, no-break space, next line and separator controls.
    for (const Value& v : {Value(), Value(""), Value(" \t\r\n\v\f"), Value("\u3000"), Value("\u00a0\u0085\u001c")})
        EXPECT_TRUE(Str::empty(v)) << v.repr();
    // Zero, false and empty containers are not empty, and neither is the zero-width space, which
    // is not whitespace.
    for (const Value& v : {Value(0), Value(false), Value(List{}), Value(Map{}), Value(Bytes()), Value(Tuple{}),
                           Value("\u200b"), Value(" x ")})
        EXPECT_FALSE(Str::empty(v)) << v.repr();

    EXPECT_EQ(Str::default_(0, "d"), Value(0));
    EXPECT_EQ(Str::default_("  ", "d"), Value("d"));
    EXPECT_EQ(Str::default_(Value(), "d"), Value("d"));
    Value list = List{};
    // default_ hands back the value it was given when that value is not empty.
    EXPECT_TRUE(Str::default_(list, "d").sameObject(list)) << "the value itself, not a copy";
}

TEST(Str, Length) {
    // Null and numbers have length 0; text counts characters and Bytes counts bytes, so the same
    // two characters give 2 and 6.
    EXPECT_EQ(Str::length(Value()), 0);
    EXPECT_EQ(Str::length(12345), 0);
    EXPECT_EQ(Str::length(1.5), 0);
    EXPECT_EQ(Str::length(Map{{"a", 1}, {"b", 2}, {"c", 3}}), 3);
    EXPECT_EQ(Str::length("中文"), 2);
    EXPECT_EQ(Str::length(Bytes("中文")), 6);
    EXPECT_EQ(Str::length(Set{1, 2}), 2);
    EXPECT_EQ(Str::length(Tuple{1}), 1);
}

TEST(Str, LowerUpperUseFullMappings) {
    // Full mappings can change the length: ß upper-cases to SS and the ligature to FI, İ
    // lower-cases to i plus a combining dot, and a word-final Σ becomes ς.
    EXPECT_EQ(Str::upper("straße"), Value("STRASSE"));
    EXPECT_EQ(Str::lower("ÀÉÎ İ ΣΑΣ"), Value("àéî i̇ σας"));
    EXPECT_EQ(Str::upper("ﬁx"), Value("FIX"));
    EXPECT_EQ(Str::lower(Value()), Value());
    EXPECT_EQ(Str::upper(Value()), Value());
    // Null passes through unchanged, but any other non-text value is a TypeError naming the
    // argument 'val'.
    EXPECT_EQ(typeErrorOf([] { Str::lower(5); }), "Argument 'val' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(typeErrorOf([] { Str::upper(List{}); }), "Argument 'val' has incorrect type (expected unicode, got list)");
}

TEST(Str, SnakeCamelStudly) {
    struct Case {
        const char* val;
        const char* delimiter;
        const char* snake;
        const char* camel;
        const char* studly;
    };
    // snake puts the delimiter only where an ASCII lower-case letter meets an upper-case one, then
    // lower-cases, so parseXMLFile gives parse_xmlfile and aBcD gives a_bc_d. studly upper-cases
    // the first character of the result and lower-cases the rest, so ßig_x gives Ssigx.
    const Case cases[] = {
        {"helloWorld", "_", "hello_world", "helloWorld", "Helloworld"},
        {"HelloWorld", "_", "hello_world", "HelloWorld", "Helloworld"},
        {"parseXMLFile", "_", "parse_xmlfile", "parseXMLFile", "Parsexmlfile"},
        {"mixed_caseText", "_", "mixed_casetext", "mixedCaseText", "Mixedcasetext"},
        {"hello_world", "_", "hello_world", "helloWorld", "Helloworld"},
        {"hello-world", "_", "hello-world", "helloWorld", "Helloworld"},
        {"Hello_world", "_", "hello_world", "HelloWorld", "Helloworld"},
        {"_id", "_", "_id", "Id", "Id"},
        {"user_2nd", "_", "user_2nd", "user_2nd", "User_2nd"},
        {"hello_World", "_", "hello_world", "hello_World", "Hello_world"},
        {"a__b", "_", "a__b", "a_B", "A_b"},
        {"trailing_", "_", "trailing_", "trailing_", "Trailing_"},
        {"HELLO", "_", "hello", "HELLO", "Hello"},
        {"aBcD", "_", "a_bc_d", "aBcD", "Abcd"},
        {"aBC", "_", "a_bc", "aBC", "Abc"},
        {"helloWorld", "-", "hello-world", "helloWorld", "Helloworld"},
        {"helloWorld", "", "helloworld", nullptr, nullptr},
        {"snake.case", ".", "snake.case", "snakeCase", "Snakecase"},
        {"a.b", "_", "a.b", "a.b", "A.b"},
        {"x-y", "::", "x-y", "xY", "Xy"},
        {"x::y", "::", "x::y", "xY", "Xy"},
        // Non-ASCII letters are never humps, but case conversion covers them.
        {"straßeName", "_", "straße_name", "straßeName", "Straßename"},
        {"éCOLE_über", "_", "école_über", "éCOLE_über", "École_über"},
        {"ßig_x", "_", "ßig_x", "ßigX", "Ssigx"},
        {"中文_name", "_", "中文_name", "中文Name", "中文name"},
        {"", "_", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str::snake(c.val, c.delimiter), c.snake) << c.val << " / " << c.delimiter;
        // Cases with a null camel use an empty delimiter, which snake accepts but camel rejects
        // with ValueError.
        if (!c.camel) continue;
        EXPECT_EQ(Str::camel(c.val, c.delimiter), c.camel) << c.val << " / " << c.delimiter;
        EXPECT_EQ(Str::studly(c.val, c.delimiter), c.studly) << c.val << " / " << c.delimiter;
    }
    EXPECT_EQ(Str::snake("helloWorld"), "hello_world") << "default delimiter";
}

TEST(Str, SnakeCamelStudlyFailures) {
    const Value none;
    // A null value is a TypeError for snake but an AttributeError for camel and studly.
    EXPECT_THROW(Str::snake(none), TypeError);
    EXPECT_THROW(Str::snake("a", none), TypeError);
    EXPECT_THROW(Str::camel(none), AttributeError);
    EXPECT_THROW(Str::studly(none), AttributeError);
    EXPECT_THROW(Str::camel("a_b", none), TypeError);
    EXPECT_THROW(Str::studly("a_b", none), TypeError);
    EXPECT_THROW(Str::camel("a_b", ""), ValueError);
    EXPECT_EQ(typeErrorOf([] { Str::snake(1); }), "Argument 'val' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(typeErrorOf([] { Str::camel("a", 1); }),
              "Argument 'delimiter' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(typeErrorOf([] { Str::studly(Bytes("a")); }),
              "Argument 'val' has incorrect type (expected unicode, got bytes)");
}

TEST(Str, StartswithTakesItsPrefixAsAPatternIgnoringCase) {
    struct Case {
        Value txt, prefix, ignoreCase;
        bool expected;
    };
    const Value none;
    // With ignoreCase on, the prefix is a pattern anchored at the start of the text; with it off,
    // it is a plain prefix, so "a.c" matches "abc" only in the first mode. A blank or null prefix
    // and a blank or null text always give false.
    const Case cases[] = {
        {"insert into t", "INSERT", true, true},
        {" insert into t", "INSERT", true, false},
        {"InSeRt", "insert", 1, true},
        {"abc", "a.c", true, true},
        {"abc", "a.c", false, false},
        {"a.c", "a.c", false, true},
        {"abcdef", "a.c", true, true},
        {"ab", "a.c", true, false},
        {"abc", "   ", true, false},
        {"abc", "", true, false},
        {none, "a", true, false},
        {"abc", none, true, false},
        {"   ", "\\s*", true, false},
        {"update t", "INSERT|UPDATE", true, true},
        {"ÉCOLE", "é", true, true},
        {"ÉCOLE", "é", false, false},
        {"Abc", "a", false, false},
        {"x1", "x\\d$", true, true},
        {"x١", "x\\d", true, true},  // \d is Unicode-aware
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str::startswith(c.txt, c.prefix, c.ignoreCase), c.expected)
            << c.txt.repr() << " " << c.prefix.repr() << " " << c.ignoreCase.repr();
    EXPECT_TRUE(Str::startswith("Delete from t", "delete")) << "ignoreCase is on by default";

    // The drivers' test for a write statement.
    for (const char* sql : {"INSERT INTO t VALUES (1)", "update t set a=1", "Delete FROM t", "replace into t"}) {
        bool isWrite = false;
        // Each statement is tried against every verb; the match is anchored at the start, so the
        // quoted word in the SELECT below does not count.
        for (const char* word : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) isWrite = isWrite || Str::startswith(sql, word);
        EXPECT_TRUE(isWrite) << sql;
    }
    EXPECT_FALSE(Str::startswith("SELECT 'insert'", "INSERT"));

    // A malformed prefix is a RegexError only in pattern mode; as a plain prefix it is just text
    // that does not match.
    EXPECT_THROW(Str::startswith("abc", "a("), RegexError);
    EXPECT_THROW(Str::startswith("abc", "[", true), RegexError);
    EXPECT_FALSE(Str::startswith("abc", "[", false)) << "a plain prefix is never a pattern";
    EXPECT_EQ(typeErrorOf([] { Str::startswith(1, "a"); }), "Argument 'txt' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(typeErrorOf([] { Str::startswith("a", 1.5); }),
              "Argument 'prefix' has incorrect type (expected unicode, got float)");
}

// A prefix pattern whose work grows with the square of the text (the back-reference
// compares the rest of the text at every length of the group) fails on the match limit,
// like the exponential "(a+)+$" does, instead of running for many seconds against 200 KB.
TEST(Str, StartswithBoundsTheWorkOfThePattern) {
    // About 200 KiB of 'a' followed by one 'b', long enough that a pattern doing quadratic work
    // hits the match limit.
    const Value text = std::string(200 * 1024, 'a') + "b";
    EXPECT_THROW(Str::startswith(text, R"((.+)\1+$)"), RegexError);
    EXPECT_THROW(Str::startswith(text, R"((?:(?=a*b)a)*c)"), RegexError) << "quadratic without a back-reference";
    // Forty characters suffice for the exponential nested repetition to be refused.
    EXPECT_THROW(Str::startswith(std::string(40, 'a') + "b", "(a+)+$"), RegexError);

    // Patterns that scan the long text a few times are not refused.
    EXPECT_TRUE(Str::startswith(text, "A+B$"));
    // Finds no match and returns false without hitting the limit.
    EXPECT_FALSE(Str::startswith(text, ".*c"));
    EXPECT_TRUE(Str::startswith(text, R"((a)\1*b)"));
    EXPECT_TRUE(Str::startswith(text, "(?:a|b)*$"));
}

TEST(Str, Endswith) {
    // endswith compares a plain suffix after lower-casing both sides, ignoring case unless the
    // third argument is false.
    EXPECT_TRUE(Str::endswith("File.TXT", ".txt"));
    EXPECT_FALSE(Str::endswith("File.TXT", ".txt", false));
    EXPECT_FALSE(Str::endswith("abc", ".c")) << "the suffix is never a pattern";
    EXPECT_TRUE(Str::endswith("a.c", ".c"));
    EXPECT_TRUE(Str::endswith("À L'ÉCOLE", "école"));
    EXPECT_FALSE(Str::endswith("STRASSE", "ße")) << "lower-casing, not case folding";
    // A blank suffix or a null text gives false.
    EXPECT_FALSE(Str::endswith("abc", " "));
    EXPECT_FALSE(Str::endswith(Value(), "c"));
    EXPECT_EQ(typeErrorOf([] { Str::endswith("a", List{}); }),
              "Argument 'suffix' has incorrect type (expected unicode, got list)");
}

TEST(Str, IndexAndIsContains) {
    const Value none;
    // The search ignores case by default and counts positions in characters; a missing needle is a
    // ValueError. Non-text values take part as their text form: null as "None", so "one" is found
    // at 1, and 12345 with 34 gives 2.
    EXPECT_EQ(Str::index("Hello", "L"), 2);
    EXPECT_THROW(Str::index("Hello", "L", false), ValueError);
    EXPECT_EQ(Str::index(none, "one"), 1) << "none takes part as the text None";
    EXPECT_EQ(Str::index("abc", ""), 0);
    EXPECT_EQ(Str::index("中文abc", "B"), 3) << "positions count characters";
    EXPECT_EQ(Str::index(List{1, 2}, "2"), 4) << "text form [1, 2]";
    EXPECT_EQ(Str::index(12345, 34), 2);
    EXPECT_THROW(Str::index("abc", "x"), ValueError);

    // An empty needle is always contained, even in null; true is searched for as "True".
    EXPECT_TRUE(Str::isContains("anything", ""));
    EXPECT_TRUE(Str::isContains(none, ""));
    EXPECT_TRUE(Str::isContains("Hello", "ELL"));
    EXPECT_FALSE(Str::isContains("Hello", "ELL", false));
    EXPECT_TRUE(Str::isContains("True story", true));
}

TEST(Str, IsEqual) {
    const Value none;
    // Null equals only null, and no conversion happens between text and numbers.
    EXPECT_TRUE(Str::isEqual(none, none));
    EXPECT_FALSE(Str::isEqual(none, ""));
    EXPECT_FALSE(Str::isEqual("", none));
    EXPECT_FALSE(Str::isEqual("A", "a"));
    EXPECT_TRUE(Str::isEqual("A", "a", true));
    EXPECT_TRUE(Str::isEqualIgnoreCase("A", "a"));
    EXPECT_TRUE(Str::isEqualIgnoreCase("ÉCOLE", "école"));
    EXPECT_FALSE(Str::isEqualIgnoreCase("STRASSE", "straße")) << "lower-casing, not case folding";
    // Equal lists compare unequal unless they are the same object, with or without ignoreCase.
    EXPECT_FALSE(Str::isEqual(List{1, 2}, List{1, 2}));
    Value list = List{1, 2};
    EXPECT_TRUE(Str::isEqual(list, list));
    EXPECT_TRUE(Str::isEqual(list, list, true));
    EXPECT_FALSE(Str::isEqual("1", 1));
    EXPECT_FALSE(Str::isEqualIgnoreCase("1", 1));
}

TEST(Str, RandomDrawsOnlyFromTheRequestedPool) {
    const std::string alphaDash = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    const std::string letters = alphaDash.substr(0, 52), alphaNum = alphaDash.substr(0, 62);
    struct Case {
        Value charType, expand;
        std::u32string pool;
    };
    const Value none;
    // A null charType uses the alpha-dash pool, and expand adds its characters to whatever pool is
    // chosen. 99 matches no constant, so only expand remains; 1.0 picks the letters pool, so it
    // compares equal to CHAR_TYPE_ALPHA.
    const Case cases[] = {
        {none, "", codePoints(alphaDash)},
        {Str::CHAR_TYPE_DIGITS, "", U"0123456789"},
        {Str::CHAR_TYPE_ALPHA, "", codePoints(letters)},
        {Str::CHAR_TYPE_ALPHA_NUM, "", codePoints(alphaNum)},
        {Str::CHAR_TYPE_ALPHA_DASH, "", codePoints(alphaDash)},
        {Str::CHAR_TYPE_ALPHA_CHS, "", codePoints(Str::IDEOGRAPHS)},
        {Str::CHAR_TYPE_DIGITS, "中é", U"0123456789中é"},
        {99, "ab", U"ab"},
        {1.0, "", codePoints(letters)},  // compared for equality with the constants
        {"1", "é", U"é"},                // text equals no constant
    };
    for (const Case& c : cases) {
        const std::set<char32_t> pool(c.pool.begin(), c.pool.end());
        const std::u32string drawn = codePoints(Str::random(4000, c.charType, c.expand));
        ASSERT_EQ(drawn.size(), 4000u) << c.charType.repr();
        std::set<char32_t> seen;
        for (char32_t ch : drawn) {
            EXPECT_TRUE(pool.count(ch)) << c.charType.repr() << " drew U+" << std::hex << static_cast<std::uint32_t>(ch);
            seen.insert(ch);
        }
        // With 4000 draws every character of a pool of at most 64 is expected to appear; the
        // 384-ideograph pool is left out of this check.
        if (pool.size() <= 64) {
            EXPECT_EQ(seen, pool) << "every character of a small pool turns up";
        }
    }

    EXPECT_EQ(codePoints(Str::random()).size(), 32u);
    EXPECT_EQ(Str::random(0), "");
    // A length of zero or less returns at once, so the empty pool of 99 without expand is never
    // drawn from.
    EXPECT_EQ(Str::random(-1, 99), "") << "no draw, so no empty-pool failure";
    // true counts as a length of 1.
    EXPECT_EQ(Str::random(true, Str::CHAR_TYPE_DIGITS).size(), 1u);
    // Two default 32-character draws from the 64-character pool are expected to differ.
    EXPECT_NE(Str::random(), Str::random());
    // Drawing even one character from the empty pool is an IndexError.
    EXPECT_THROW(Str::random(1, 99), IndexError);
    // A float or text length, or a null expand, is a TypeError.
    EXPECT_THROW(Str::random(2.0), TypeError);
    EXPECT_THROW(Str::random("8"), TypeError);
    EXPECT_THROW(Str::random(8, none, none), TypeError);
}

TEST(Str, RandomWeighsRepeatedPoolCharacters) {
    // "a" occurs twice in the pool "aab": about two thirds of the draws.
    const std::string drawn = Str::random(30000, 99, "aab");
    const auto as = std::count(drawn.begin(), drawn.end(), 'a');
    // Two thirds of 30000 draws is 20000, and the window allows 1000 either way.
    EXPECT_GT(as, 19000);
    EXPECT_LT(as, 21000);
}

// A class that redefines operations: the twins reach the redefinitions through the class.
struct ZeroIsEmptyStr : StrOps<ZeroIsEmptyStr> {
    // Zero counts as empty here as well, so default_ replaces it.
    static bool empty(const Value& val) { return val == Value(0) || StrOps::empty(val); }
    // Answers with ignoreCase alone, so isEqualIgnoreCase must pass true for the twin's result to
    // be true.
    static bool isEqual(const Value&, const Value&, const Value& ignoreCase = false) { return ignoreCase.truth(); }
    // studly builds on this camel: "ab" gives "XXab", which studly turns into "Xxab".
    static std::string camel(const Value& val, const Value& = "_") { return "XX" + val.asText(); }
};

TEST(Str, TwinsForwardThroughTheClass) {
    EXPECT_EQ(ZeroIsEmptyStr::default_(0, "d"), Value("d"));
    EXPECT_EQ(Str::default_(0, "d"), Value(0));
    EXPECT_TRUE(ZeroIsEmptyStr::isEqualIgnoreCase(1, 2));
    EXPECT_EQ(ZeroIsEmptyStr::studly("ab"), "Xxab");
    struct NothingEmpty : StrOps<NothingEmpty> {
        static bool empty(const Value&) { return false; }
    };
    // With empty never true, a blank prefix or suffix is no longer refused, so " " matches the
    // leading or trailing spaces; the base class refuses it below.
    EXPECT_TRUE(NothingEmpty::startswith("  x", " "));
    EXPECT_TRUE(NothingEmpty::endswith("x  ", " ", false));
    EXPECT_FALSE(Str::startswith("  x", " "));
}

}  // namespace
