// Outside text in messages: read by its length, control characters and stray bytes
// escaped, cut as "%.200s" cuts, and ordinary text exactly as it was.
#include <gtest/gtest.h>

#include <string>

#include "Quendrix/core/quote.h"

using namespace Quendrix;
using namespace std::string_literals;

TEST(QuoteForMessage, ShowsWhatDoesNotPrintAndKeepsTheRest) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"users", "'users'"},
        {"", "''"},
        {"x\0y"s, "'x\\x00y'"},
        {"a\tb\nc\rd\x1b\x7f", "'a\\tb\\nc\\rd\\x1b\\x7f'"},
        {"it's a \\d \"name\"", "'it's a \\d \"name\"'"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "'caf\xc3\xa9 \xe4\xb8\xad'"},
        {"\xc2\x85", "'\\x85'"},                          // C1 control
        {"a\xe2\x80\xae" "b", "'a\\u202eb'"},             // right-to-left override
        {"\xe2\x80\xa8", "'\\u2028'"},                    // line separator
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},            // language tag (format)
        {"\xff\xc3(\xed\xa0\x80", "'\\xff\\xc3(\\xed\\xa0\\x80'"},  // not UTF-8, a surrogate
        {"\xe4\xb8", "'\\xe4\\xb8'"},                     // a cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(quoteForMessage(c.text), c.shown) << c.shown;
}

TEST(QuoteForMessage, CutsTheTextBeforeEscapingIt) {
    EXPECT_EQ(quoteForMessage(std::string(300, 'a')), "'" + std::string(200, 'a') + "'");
    EXPECT_EQ(quoteForMessage(std::string(199, 'a') + "\xc3\xa9"), "'" + std::string(199, 'a') + "'")
        << "a character is never cut";
    std::string nuls;
    for (int i = 0; i < 200; ++i) nuls += "\\x00";
    EXPECT_EQ(quoteForMessage(std::string(250, '\0')), "'" + nuls + "'");
    EXPECT_EQ(quoteForMessage("abcdef", 3), "'abc'");
    EXPECT_EQ(quoteForMessage(std::string(198, 'a') + "\xf0\x9f\x98\x80"), "'" + std::string(198, 'a') + "'");
    EXPECT_EQ(quoteForMessage(std::string(197, 'a') + "\xe4\xb8\xad" "b"), "'" + std::string(197, 'a') + "\xe4\xb8\xad'");

    // Stray continuation bytes belong to no character: cut at the limit and shown escaped.
    std::string stray;
    for (int i = 0; i < 200; ++i) stray += "\\x80";
    EXPECT_EQ(quoteForMessage(std::string(300, '\x80')), "'" + stray + "'");
    EXPECT_EQ(quoteForMessage("a" + std::string(250, '\x80')), "'a" + stray.substr(4) + "'");
    EXPECT_EQ(quoteForMessage(std::string(199, 'a') + "\xc3\xa9\xa9"), "'" + std::string(199, 'a') + "'");
    EXPECT_EQ(quoteForMessage(std::string(198, 'a') + "\xc3\xa9\xa9\xa9"),
              "'" + std::string(198, 'a') + "\xc3\xa9'")
        << "a character ended before the cut";
    EXPECT_EQ(quoteForMessage(std::string(5000, 'p'), std::string::npos).size(), 5002u);
}
