/*
 * Checks clock overrides: scoped ones nest and each restores what it replaced, setOverride returns
 * the function it replaced, and with no override now() tracks the wall clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Quendrix/core/clock.h"

using namespace Quendrix;

namespace {
// Seconds since the epoch as a double, the unit clock::now() is compared in.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

TEST(Clock, ScopedOverridesNest) {
    {
        clock::ScopedOverride outer(100.0);
        EXPECT_EQ(clock::now(), 100.0);
        {
            clock::ScopedOverride inner(200.0);
            EXPECT_EQ(clock::now(), 200.0);
        }
        EXPECT_EQ(clock::now(), 100.0) << "the inner override puts back the outer one";
    }
    EXPECT_NEAR(clock::now(), wallNow(), 5.0) << "and the outer one the wall clock";
}

TEST(Clock, SetOverrideReturnsTheReplacedOne) {
    EXPECT_FALSE(clock::setOverride([] { return 5.0; }));
    // Passing an empty function clears the override, so now() goes back to the wall clock.
    auto previous = clock::setOverride({});
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous(), 5.0);
    EXPECT_NEAR(clock::now(), wallNow(), 5.0);
}
