/*
 * Tests Date::diff and Date::isEqual at edges of the year, month, day, hour, minute, second and
 * week, in two zones. It also tests the errors for points that cannot be compared and for unknown
 * precisions. Last, it checks that a class deriving from DateOps<itself> has every inherited
 * operation call its own strptime and range overrides. diff counts boundaries of the chosen unit
 * crossed between the two points, not whole elapsed units. So 23:59:59 on New Year's Eve to
 * midnight is 1 at every unit from year down to minute. Seconds come back as floats, and the other
 * units as ints.
 */
#include <gtest/gtest.h>

#include "Quendrix/helper/_date.h"
#include "tests/support/capture.h"
#include "tests/support/timezone.h"

using namespace Quendrix;

namespace {

const Value none;

struct DiffCase {
    Value dt1, dt2;
    int freq;
    Value expected;
};

// Differences are taken on calendar and clock fields, so they hold in any zone.
class DateDiff : public ::testing::TestWithParam<const char*> {};

TEST_P(DateDiff, AcrossYearMonthDayAndWeekEdges) {
    test::ZoneScope zone(GetParam());
    // Two calendar dates can be compared with each other: January 1 to February 1 is 1 month, 31
    // days, 4 weeks and 0 years.
    const Value jan1 = CalendarDate(2024, 1, 1), feb1 = CalendarDate(2024, 2, 1);
    const DiffCase cases[] = {
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::YEAR, 1},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::MONTH, 1},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::DAY, 1},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::HOUR, 1},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::MINUTE, 1},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::SECOND, 1.0},
        {"2023-12-31 23:59:59", "2024-01-01 00:00:00", Date::WEEK, 0},
        {"2024-01-01 00:00:00", "2024-01-01 00:00:00", Date::YEAR, 0},
        {"2024-01-01 00:00:00", "2024-12-31 23:59:59", Date::YEAR, 0},
        {"2024-01-01 00:00:00", "2024-12-31 23:59:59", Date::MONTH, 11},
        {"2024-01-01 00:00:00", "2024-12-31 23:59:59", Date::DAY, 365},
        {"2025-01-01", "2023-12-31", Date::YEAR, -2},
        {"2024-03-15", "2023-11-20", Date::MONTH, -4},
        {"2023-11-20", "2024-03-15", Date::MONTH, 4},
        {"2024-01-31 23:59", "2024-02-01 00:00", Date::MONTH, 1},
        {"2024-01-01", "2024-01-31", Date::MONTH, 0},
        {"2024-01-01 23:00", "2024-01-02 01:00", Date::DAY, 1},
        {"2024-01-01 23:00", "2024-01-02 01:00", Date::HOUR, 2},
        {"2024-01-02 01:00", "2024-01-01 23:00", Date::DAY, -1},
        {"2024-01-01 00:00", "2024-01-02 23:59", Date::DAY, 1},
        {"2024-02-28 12:00", "2024-03-01 00:00", Date::DAY, 2},
        {"2024-01-01 10:59:59", "2024-01-01 11:00:00", Date::HOUR, 1},
        {"2024-01-01 10:00:59", "2024-01-01 10:02:00", Date::MINUTE, 2},
        {"2024-01-01 10:00:00", "2024-01-01 10:01:30", Date::SECOND, 90.0},
        {"2024-01-01 10:00:00.900", "2024-01-01 10:00:01.100", Date::SECOND, 1.0},
        {"2024-01-01", "2024-01-08", Date::WEEK, 1},
        {"2024-01-08", "2024-01-01", Date::WEEK, -1},
        {"2024-01-07 00:00", "2024-01-13 23:59", Date::WEEK, 0},
        {"2024-01-06 10:00", "2024-01-07 09:00", Date::WEEK, 0},
        {"2024-01-06 10:00", "2024-01-07 10:00", Date::WEEK, 1},
        {"2024-01-07 10:00", "2024-01-06 10:00", Date::WEEK, -1},
        {"2023-12-30", "2024-01-14", Date::WEEK, 3},
        {jan1, feb1, Date::MONTH, 1},
        {jan1, feb1, Date::DAY, 31},
        {jan1, feb1, Date::WEEK, 4},
        {jan1, feb1, Date::YEAR, 0},
        {0, 86400 * 3, Date::DAY, 3},
    };
    for (const DiffCase& c : cases) {
        Value got = Date::diff(c.dt1, c.dt2, c.freq);
        EXPECT_EQ(got, c.expected) << c.dt1.str() << " -> " << c.dt2.str() << " at " << c.freq;
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.dt1.str() << " -> " << c.dt2.str() << " at " << c.freq;
    }
    EXPECT_EQ(Date::diff("2024-01-01 10:59:59", "2024-01-01 11:00:00"), Value(1.0)) << "default: seconds";
}

INSTANTIATE_TEST_SUITE_P(Zones, DateDiff, ::testing::Values("UTC", "CST-8"));

TEST(DateDiffErrors, UnorderablePointsAndUnknownPrecisions) {
    for (int freq : {Date::YEAR, Date::WEEK, Date::DAY, Date::SECOND}) {
        // None, text that does not parse, a calendar date against a date-time string, and a string
        // ending in "Z" against one without all raise TypeError, at every precision tried.
        EXPECT_THROW(Date::diff(none, "2024-01-01", freq), TypeError);
        EXPECT_THROW(Date::diff("2024-01-01", "not a date", freq), TypeError);
        EXPECT_THROW(Date::diff(CalendarDate(2024, 1, 1), "2024-01-02 00:00:00", freq), TypeError);
        EXPECT_THROW(Date::diff("2024-01-01T00:00:00Z", "2024-01-02 00:00:00", freq), TypeError);
    }
    // An unknown precision raises KeyError and an unhashable one raises TypeError. A float equal
    // to a known precision is accepted.
    EXPECT_THROW(Date::diff("2024-01-01", "2024-01-02", none), KeyError);
    EXPECT_THROW(Date::diff("2024-01-01", "2024-01-02", 7), KeyError);
    EXPECT_THROW(Date::diff("2024-01-01", "2024-01-02", List{}), TypeError) << "unhashable";
    EXPECT_EQ(Date::diff("2024-01-01", "2024-01-02", 3.0), Value(1)) << "3.0 is DAY";
}

TEST(DateIsEqual, SameUnitAtEachPrecision) {
    struct Case {
        Value dt1, dt2;
        int freq;
        bool expected;
    };
    // Two nones, or two strings that do not parse, count as equal at DAY and SECOND, while none
    // against a real date does not. A calendar date equals its midnight date-time at SECOND.
    const Case cases[] = {
        {"2024-01-01 10:00:00", "2024-01-01 23:59:59", Date::DAY, true},
        {"2024-01-01 10:00:00", "2024-01-01 23:59:59", Date::HOUR, false},
        {"2024-01-01 10:00:00.100", "2024-01-01 10:00:00.900", Date::SECOND, true},
        {"2024-01-01 10:00:00", "2024-12-31 23:59:59", Date::YEAR, true},
        {"2024-01-31", "2024-02-01", Date::MONTH, false},
        {"2024-01-06 10:00", "2024-01-07 09:00", Date::WEEK, true},
        {"2024-01-06 00:00", "2024-01-07 00:00", Date::WEEK, false},
        {none, none, Date::DAY, true},
        {"not a date", "nor this", Date::SECOND, true},
        {none, "2024-01-01", Date::SECOND, false},
        {CalendarDate(2024, 1, 1), "2024-01-01 00:00:00", Date::SECOND, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::isEqual(c.dt1, c.dt2, c.freq), c.expected) << c.dt1.str() << " ~ " << c.dt2.str();
    }
    EXPECT_TRUE(Date::isEqual("2024-01-01 10:00:00.100", "2024-01-01 10:00:00.900")) << "default: seconds";
    // At WEEK, the same pairs raise TypeError instead of comparing.
    EXPECT_THROW(Date::isEqual(CalendarDate(2024, 1, 1), "2024-01-01 00:00:00", Date::WEEK), TypeError);
    EXPECT_THROW(Date::isEqual(none, none, Date::WEEK), TypeError);
    EXPECT_THROW(Date::isEqual("2024-01-01", "2024-01-01", none), KeyError);
    EXPECT_THROW(Date::isEqual("2024-01-01", "2024-01-01", 7), KeyError);
}

// A class of our own that reads one more word: every operation that reads a point in
// time goes through it, and rangeDays goes through its range.
struct EpochDate : DateOps<EpochDate> {
    // Counts calls to range, so the test can tell that rangeDays went through this class's
    // override.
    static inline int ranges = 0;
    static Value strptime(const Value& dt) {
        // Only the word "epoch" is read here; everything else falls back to the base parser.
        if (dt == Value("epoch")) return DateTime(1970, 1, 1);
        return DateOps<EpochDate>::strptime(dt);
    }
    static List range(const Recurrence& rule) {
        ++ranges;
        return DateOps<EpochDate>::range(rule);
    }
};

TEST(DateOpsForwarding, SiblingsGoThroughTheClass) {
    // Each inherited operation gets its result only if it parses "epoch" through this class's
    // strptime. diff from the epoch to 1970-01-03 is 2 days, and strftime gives "1970".
    EXPECT_EQ(EpochDate::diff("epoch", "1970-01-03", Date::DAY), Value(2));
    EXPECT_EQ(EpochDate::diff("epoch", "1970-02-03", Date::MONTH), Value(1));
    EXPECT_EQ(EpochDate::strftime("epoch", "%Y"), Value("1970"));
    EXPECT_EQ(EpochDate::strtotime("epoch", 5), Value(DateTime(1970, 1, 1).timestamp()));
    EXPECT_EQ(EpochDate::relativedelta("epoch", {.days = 1}), Value(DateTime(1970, 1, 2)));
    EXPECT_TRUE(EpochDate::isEqual("epoch", "1970-01-01 00:00:59", Date::MINUTE));
    // rangeDays must call range exactly once, through the override.
    EXPECT_EQ(EpochDate::rangeDays("epoch", none, 1, none, 2), (List{DateTime(1970, 1, 1), DateTime(1970, 1, 2)}));
    EXPECT_EQ(EpochDate::ranges, 1);
    EXPECT_TRUE(Date::strptime("epoch").isNone()) << "Date itself is unchanged";
}

}  // namespace
