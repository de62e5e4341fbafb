#include <gtest/gtest.h>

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
