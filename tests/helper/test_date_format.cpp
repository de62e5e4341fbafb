/*
 * Checks how the date helper turns points in time into text and reads the clock: strftime and
 * strfdate over texts, dates, numbers and offset-aware points, the isTime pattern, the relative
 * wording of friend_, and today and now. Zone-dependent tests pin the zone with test::ZoneScope,
 * and those that depend on the present pin the clock with clock::ScopedOverride, so results do not
 * depend on the machine. Unreadable input gives none or comes back as passed, while isTime raises
 * TypeError for anything but text and strftime raises ValueError for a field wider than 65536.
 */
#include <gtest/gtest.h>

#include "Quendrix/core/clock.h"
#include "Quendrix/helper/_date.h"
#include "tests/support/capture.h"
#include "tests/support/timezone.h"

using namespace Quendrix;

namespace {

// A default Value, which these tests use as none.
const Value none;

TEST(DateStrftime, FormatsAnyPointInTime) {
    // The number 0 is read in this zone, so it prints as the epoch itself.
    test::ZoneScope utc("UTC");
    struct Case {
        Value in;
        const char* fmt;
        Value expected;
    };
    // Worked figures: 2024-01-07 is the year's first Sunday, so %j is 007, %U is 01 and %w is 0,
    // and %f pads 42 microseconds to 000042; an offset of 8 * 3600 seconds prints +0800, a zero
    // offset +0000 UTC, no offset leaves %z and %Z empty, and a lone trailing % stays.
    const Case cases[] = {
        {"2024-01-01 08:00:00", "%Y-%m-%d %H:%M:%S", "2024-01-01 08:00:00"},
        {"2024-01-01 08:00:00", "%Y", "2024"},
        {CalendarDate(2024, 1, 1), "%Y-%m-%d %H:%M:%S", "2024-01-01 00:00:00"},
        {0, "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00"},
        {DateTime(2024, 1, 7, 9, 5, 3, 42), "%a %b %d %j %U %w %f", "Sun Jan 07 007 01 0 000042"},
        {DateTime(5, 3, 1), "%Y|%F|%-d", "0005|0005-03-01|1"},
        {DateTime(2024, 1, 1, 8, 0, 0, 0, 8 * 3600), "%z %Z", "+0800 UTC+08:00"},
        {DateTime(2024, 1, 1, 8, 0, 0, 0, 0), "%z %Z", "+0000 UTC"},
        {DateTime(2024, 1, 1, 8), "[%z%Z]", "[]"},
        {"2024-01-01 08:00:00", "%Y年%m月%d日 100%%", "2024年01月01日 100%"},
        {"2024-01-01 08:00:00", "", ""},
        {"2024-01-01 08:00:00", "%p", "AM"},
        {"2024-01-01 08:00:00", "trailing %", "trailing %"},
        {none, "%Y", none},
        {"0000-00-00 00:00:00", "%Y", none},
        {"no date at all", "%Y", none},
        {List{}, "%Y", none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::strftime(c.in, c.fmt), c.expected) << c.in.repr() << " " << c.fmt;
    }
    EXPECT_EQ(Date::strftime("2024-01-01 08:00:00"), Value("2024-01-01 08:00:00")) << "default format";
}

// Wide fields come out whole, and so does a character after or in a directive.
TEST(DateStrftime, WideFieldsAndNonAsciiDirectives) {
    // The width counts characters: 5000 less the four digits of 2024 leaves 4996 zeros, and the
    // unknown six-character directive %5000é is right-aligned behind 5000 - 6 = 4994 blanks.
    const std::string zeros(4996, '0'), blanks(4994, ' ');
    EXPECT_EQ(Date::strftime("2024-01-31", "[%5000Y]"), Value("[" + zeros + "2024]"));
    EXPECT_EQ(Date::strftime("2024-01-31", "%5000Yé"), Value(zeros + "2024é"));
    EXPECT_EQ(Date::strftime("2024-01-31", "%5000é"), Value(blanks + "%5000é")) << "an unknown directive as written";
    EXPECT_EQ(Date::strftime("2024-01-31", "%é|%中"), Value("%é|%中"));
    EXPECT_EQ(Date::strftime("2024-01-31", "%65536d").asText().size(), 65536u);
    // 65536 is the widest field accepted; one more, or a twenty-digit width, raises ValueError
    // naming the directive.
    for (std::string directive : {"%65537Y", "%99999999999999999999d"}) {
        try {
            Date::strftime("2024-01-31", "[" + directive + "]");
            ADD_FAILURE() << directive;
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), "strftime directive '" + directive + "' asks for a field wider than 65536");
        }
    }
}

// strfdate keeps only the calendar day: time fields print as zero, %z is empty, and the 23:00
// point at +08:00 keeps its own day 01.
TEST(DateStrfdate, FormatsTheDateOnly) {
    EXPECT_EQ(Date::strfdate("2024-01-01 08:30:00"), Value("2024-01-01"));
    EXPECT_EQ(Date::strfdate("2024-01-01 08:30:00", "%Y-%m-%d %H:%M"), Value("2024-01-01 00:00"));
    EXPECT_EQ(Date::strfdate(DateTime(2024, 1, 1, 23, 0, 0, 0, 8 * 3600), "%d %z"), Value("01 "));
    EXPECT_TRUE(Date::strfdate(none).isNone());
    EXPECT_TRUE(Date::strfdate("0000-00-00").isNone());
}

// In these cases an hour runs 0 to 23 and a minute or second 0 to 59, seconds are optional, one
// trailing newline passes but no other blank, and a full-width digit passes alone or in second
// place but not as the first of two.
TEST(DateIsTime, TimeOfDayPattern) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"7:05", true},         {"07:05", true},          {"07:05:09", true},        {"0:0:0", true},
        {"23:59:59", true},     {"07:05\n", true},        {"７:５", true},          {"1２:3４:5６", true},
        {"24:00", false},       {"12:60", false},         {"12:30:60", false},       {"12:30:", false},
        {"12", false},          {" 12:30", false},        {"12:30 ", false},         {"12:30\n\n", false},
        {"\n12:30", false},     {"2024-01-01 12:30", false}, {"０７:０５", false},  {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::isTime(c.text), c.expected) << c.text;
    }
    // Anything but text raises TypeError, whose message names the argument 'dt'.
    EXPECT_THROW(Date::isTime(none), TypeError);
    try {
        Date::isTime(1230);
        FAIL() << "an integer is refused";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'dt' has incorrect type (expected unicode, got int)");
    }
}

// The clock stands at 2024-06-15 12:00:00 local time in each of these zones.
class DateFriend : public ::testing::TestWithParam<const char*> {};

// Worked thresholds: under 11 seconds, 10.9 included, is 刚刚; seconds run to 60, minutes start at
// 61 (61 / 60 floors to 1), then hours and days; months are blocks of 30 days, so 365 days less a
// second is 12; at 365 days the date prints, 2023-06-16 because 2024 is a leap year; future points
// give none.
TEST_P(DateFriend, WordingLadder) {
    test::ZoneScope zone(GetParam());
    const double now = DateTime(2024, 6, 15, 12).timestamp();
    clock::ScopedOverride fixed(now);
    const std::int64_t day = 86400;
    struct Case {
        double back;
        Value expected;
    };
    const Case cases[] = {
        {0, "刚刚"},
        {5, "刚刚"},
        {10, "刚刚"},
        {10.9, "刚刚"},
        {11, "11秒前"},
        {60, "60秒前"},
        {61, "1分钟前"},
        {3599, "59分钟前"},
        {3600, "1小时前"},
        {day - 1, "23小时前"},
        {day, "1天前"},
        {30 * day - 1, "29天前"},
        {30 * day, "1月前"},
        {365 * day - 1, "12月前"},
        {365 * day, "2023-06-16 12:00"},
        {-60, none},
        {-1, none},
    };
    for (const Case& c : cases) {
        Value point = DateTime::fromTimestampLocal(now - c.back);
        EXPECT_EQ(Date::friend_(point), c.expected) << "seconds back: " << c.back;
    }
    EXPECT_EQ(Date::friend_("2020-05-01 08:30:00"), Value("2020-05-01 08:30"));
    EXPECT_EQ(Date::friend_(CalendarDate(2020, 5, 1)), Value("2020-05-01 00:00"));
    // Midnight of 2024-06-15 is twelve hours before the pinned noon.
    EXPECT_EQ(Date::friend_(CalendarDate(2024, 6, 15)), Value("12小时前")) << "a date counts from its midnight";
    EXPECT_EQ(Date::friend_(DateTime::fromTimestampLocal(now - 90).str()), Value("1分钟前")) << "text is read first";
}

// Every case runs in UTC and in the POSIX zone CST-8, eight hours east of UTC.
INSTANTIATE_TEST_SUITE_P(Zones, DateFriend, ::testing::Values("UTC", "CST-8"));

TEST(DateFriendOthers, UnreadableValuesComeBack) {
    Value text = "not a date";
    EXPECT_TRUE(Date::friend_(text).sameObject(text));
    EXPECT_TRUE(Date::friend_(none).isNone());
    EXPECT_EQ(Date::friend_("0000-00-00"), Value("0000-00-00"));
    Value list = List{1};
    EXPECT_TRUE(Date::friend_(list).sameObject(list));
}

// 04:00 UTC is 12:00 in CST-8; the Z text is 10:00 local and the naive text is taken as local, so
// both are two hours back.
TEST(DateFriendOthers, OffsetPointsAreSetAgainstTheLocalClock) {
    test::ZoneScope shanghai("CST-8");
    clock::ScopedOverride fixed(DateTime(2024, 6, 15, 4, 0, 0, 0, 0).timestamp());  // 12:00 local
    EXPECT_EQ(Date::friend_("2024-06-15T02:00:00Z"), Value("2小时前"));
    EXPECT_EQ(Date::friend_("2024-06-15 10:00:00"), Value("2小时前"));
}

// 23:30:00.25 UTC is still 2024-06-15 in UTC but 07:30 on 2024-06-16 in CST-8; now keeps the
// microseconds and carries no offset, and today ignores its argument.
TEST(DateClock, TodayAndNowFollowTheClockAndTheZone) {
    const double instant = DateTime(2024, 6, 15, 23, 30, 0, 250000, 0).timestamp();
    clock::ScopedOverride fixed(instant);
    {
        test::ZoneScope utc("UTC");
        EXPECT_EQ(Date::today(), CalendarDate(2024, 6, 15));
        EXPECT_EQ(Date::now(), DateTime(2024, 6, 15, 23, 30, 0, 250000));
    }
    test::ZoneScope shanghai("CST-8");
    EXPECT_EQ(Date::today(), CalendarDate(2024, 6, 16));
    EXPECT_EQ(Date::today(Value("ignored")), CalendarDate(2024, 6, 16));
    EXPECT_EQ(Date::now(), DateTime(2024, 6, 16, 7, 30, 0, 250000));
    EXPECT_FALSE(Date::now().utcOffset().has_value());
}

}  // namespace
