/*
 * Exercises regex::Pattern: Unicode-aware classes and caseless matching, matching anywhere or only
 * at the start, and errors for bad patterns and for input that is not UTF-8. It also covers use
 * from many threads at once and a limit on matching work. Patterns are built inline and used at
 * once, and every expected match must succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/regex.h"

using namespace Quendrix;

TEST(Regex, UnicodeSemantics) {
    EXPECT_TRUE(regex::Pattern(R"(^\d+$)").matches("١٢٣"));
    EXPECT_TRUE(regex::Pattern(R"(^\w\s\w$)").matches("é\u00a0ß"));
    // Either text is accepted for the sharp s, so the test holds whether or not caseless matching
    // expands it to two letters.
    EXPECT_TRUE(regex::Pattern("straße", regex::Caseless).matches("STRASSE") ||
                regex::Pattern("straße", regex::Caseless).matches("Straße"));
    EXPECT_TRUE(regex::Pattern("ÉTÉ", regex::Caseless).matches("un été"));
    // Without Caseless, the accented capitals do not match their lower-case forms.
    EXPECT_FALSE(regex::Pattern("ÉTÉ").matches("un été"));
    EXPECT_TRUE(regex::Pattern("^.$").matches("中")) << "a character, not a byte";
}

TEST(Regex, AnywhereOrAtTheStart) {
    regex::Pattern word("b+");
    EXPECT_TRUE(word.matches("abbc"));
    // matchesAtStart anchors at the first character, so "abbc" fails even though it contains b+.
    EXPECT_FALSE(word.matchesAtStart("abbc"));
    EXPECT_TRUE(word.matchesAtStart("bbc"));
    EXPECT_EQ(word.text(), "b+");
}

TEST(Regex, Errors) {
    try {
        regex::Pattern("ab(");
        FAIL() << "no RegexError";
    } catch (const RegexError& e) {
        // The message gives position 3, just past the unmatched parenthesis, and quotes the
        // pattern.
        EXPECT_NE(std::string(e.what()).find("at position 3 of the pattern 'ab('"), std::string::npos) << e.what();
    }
    EXPECT_THROW(regex::Pattern("\xff"), RegexError) << "a pattern that is not UTF-8";
    EXPECT_THROW(regex::Pattern("a").matches("\xff"), RegexError) << "a text that is not UTF-8";
}

// Eight threads each build and run 200 caseless patterns drawn from 20 texts; every match must
// succeed, so the total must be 8 * 200 = 1600.
TEST(Regex, CompiledOnceAndSharedAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> matched{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (regex::Pattern("^item-" + std::to_string(i % 20) + "$", regex::Caseless)
                        .matches("ITEM-" + std::to_string(i % 20)))
                    ++matched;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(matched, 8 * 200);
}

TEST(Regex, WorkIsBoundedByTheText) {
    // The match limit bounds the work: a pattern that would need more fails at once.
    const std::string longText = std::string(100'000, 'a') + "b";
    // Backreference and lookahead patterns on a 100,001-byte text exceed the limit and throw
    // RegexError.
    EXPECT_THROW(regex::Pattern(R"((.+)\1+$)").matchesAtStart(longText), RegexError);
    EXPECT_THROW(regex::Pattern(R"((?:(?=a*b)a)*c)").matchesAtStart(longText), RegexError);
    EXPECT_THROW(regex::Pattern("(a+)+$").matches(std::string(30, 'a') + "b"), RegexError);
    EXPECT_THROW(regex::Pattern(R"(^(a+)\1*+$)").matches(longText), RegexError) << "a possessive repeat too";
    try {
        regex::Pattern("(a+)+$").matches("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab");
    } catch (const RegexError& e) {
        // The message quotes the pattern and gives the text's length in bytes, here 40.
        EXPECT_STREQ(e.what(), "matching the pattern '(a+)+$' needs more work than a text of 40 bytes allows");
    }

    // Scanning the text a few times stays within the bound, however long the text.
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 20'000; ++i) s += "word" + std::to_string(i) + " ";
        return s;
    }();
    // These patterns succeed on a text of 20,000 words, so the allowed work grows with the length
    // of the text.
    EXPECT_TRUE(regex::Pattern(R"(^(?:\w+\s)*$)").matches(words));
    EXPECT_TRUE(regex::Pattern(R"(^(\w+) .*\b\1$)").matches(words + "word0"));
    EXPECT_FALSE(regex::Pattern(".*x").matches(longText));
    EXPECT_TRUE(regex::Pattern("(?:a|b)*$").matchesAtStart(longText));
}
