#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"

using namespace Quendrix;

TEST(Unicode, CapitalizeUsesFullTitleAndLowerMappings) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"hELLO wORLD", "Hello world"},
        {"_id", "_id"},
        {"ßa", "Ssa"},          // title case of the sharp s is two letters
        {"ǆUNGLA", "ǅungla"},  // the digraph has a title-case form of its own
        {"éCOLE", "École"},
        {"ΟΔΟΣ", "Οδος"},       // final sigma in lower case
        {"1ABC", "1abc"},       // the first character is not skipped when it is no letter
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(unicode::capitalize(in), expected) << in;
}

TEST(Unicode, ConvertersRoundTripAndRefuseWhatTheSetCannotHold) {
    std::string long1252, longUtf8;
    for (int i = 0; i < 5000; ++i) {
        long1252 += "\xE9\x80";
        longUtf8 += "é€";
    }
    struct RoundTrip {
        const char* converter;
        std::string utf8, bytes;
    };
    const RoundTrip trips[] = {
        {"windows-1252", "é€\u0081 plain", "\xE9\x80\x81 plain"},  // 0x81 is U+0081, as the server has it
        {"windows-1252", longUtf8, long1252},                       // more than any first guess of the size
        {"GBK", "乗'", "\x81\x5C'"},                                 // a trail byte that is a backslash
        {"gb18030", "😀é", "\x94\x39\xFC\x36\xA8\xA6"},
        {"US-ASCII", "ascii only", "ascii only"},
    };
    for (const RoundTrip& t : trips) {
        unicode::Converter c(t.converter);
        std::string bytes = "kept:", utf8 = "kept:";
        EXPECT_TRUE(c.fromUtf8(t.utf8, bytes)) << t.converter;
        EXPECT_EQ(bytes, "kept:" + t.bytes) << t.converter;
        EXPECT_TRUE(c.toUtf8(t.bytes, utf8)) << t.converter;
        EXPECT_EQ(utf8, "kept:" + t.utf8) << t.converter;
    }

    // Nothing is dropped or replaced: ICU's own callbacks would drop U+200B without a trace.
    struct Unmapped {
        const char* converter;
        std::string utf8;
        char32_t character;
    };
    const Unmapped unmapped[] = {
        {"windows-1252", "a中b", U'中'},
        {"windows-1252", "a\u200Bb", U'\u200B'},
        {"windows-1252", "é😀", U'😀'},
        {"US-ASCII", "café", U'é'},
    };
    for (const Unmapped& u : unmapped) {
        unicode::Converter c(u.converter);
        std::string out = "kept";
        EXPECT_FALSE(c.fromUtf8(u.utf8, out)) << u.utf8;
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(c.unmapped(), u.character) << u.utf8;
    }
    const std::pair<const char*, std::string> unreadable[] = {
        {"US-ASCII", "caf\xE9"}, {"GBK", "ab\x81"}, {"gb18030", "\x94\x39"}};
    for (const auto& [converter, bytes] : unreadable) {
        unicode::Converter c(converter);
        std::string out = "kept";
        EXPECT_FALSE(c.toUtf8(bytes, out)) << converter;
        EXPECT_EQ(out, "kept");
    }
    EXPECT_THROW(unicode::Converter("no-such-set"), ValueError);
}
