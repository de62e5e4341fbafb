/*
 * Checks how the date helper reads values into points in time: strptime and strpdate over numbers,
 * dates, aware points, many text forms and natural-language phrases, strtotime with its default,
 * the constants, and the lazily loaded natural-date reader. A failure to read a number or phrase
 * is printed as a traceback on stderr and turned into none, which test::capture observes, while
 * the all-zero date is none without output. The reader's loader is swapped with
 * date::setNaturalDateLoader and put back by LoaderScope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quendrix/core/clock.h"
#include "Quendrix/helper/_date.h"
#include "tests/support/capture.h"
#include "tests/support/timezone.h"

using namespace Quendrix;

namespace {

const Value none;

// 2024-06-15 12:34:56.250 UTC.
const double kNoon = DateTime(2024, 6, 15, 12, 34, 56, 250000, 0).timestamp();

// With no offset the DateTime is naive; off gives seconds east of UTC and makes it aware.
Value dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0, std::optional<int> off = std::nullopt) {
    return DateTime(y, mo, d, h, mi, s, us, off);
}

// Frequencies run from 0 for yearly to 6 for secondly, weekdays and field indices both count from
// 0, and freqs names the unit of each frequency.
TEST(DateConstants, ValuesAndTables) {
    EXPECT_EQ((std::vector<int>{Date::YEARLY, Date::MONTHLY, Date::WEEKLY, Date::DAILY, Date::HOURLY,
                                Date::MINUTELY, Date::SECONDLY}),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((std::vector<int>{Date::MO, Date::SU, Date::YEAR, Date::SECOND}), (std::vector<int>{0, 6, 0, 6}));
    EXPECT_EQ(Date::WEEKDAYS, Value(Tuple{0, 1, 2, 3, 4}));
    EXPECT_EQ(Date::WEEKEND, Value(Tuple{5, 6}));
    EXPECT_EQ(Value(Date::freqs).repr(),
              "{0: 'year', 1: 'month', 2: 'week', 3: 'day', 4: 'hour', 5: 'minute', 6: 'second'}");
}

// Numbers are seconds since the epoch on the local clock, rounded toward minus infinity: 1.9 gives
// second 1, -0.5 gives -1 and so 23:59:59 the day before, and true counts as 1; CST-8 adds eight
// hours.
TEST(DateStrptime, NumbersAreLocalSecondsRoundedDown) {
    struct Case {
        Value in, utc, shanghai;
    };
    const Case cases[] = {
        {0, dt(1970, 1, 1), dt(1970, 1, 1, 8)},
        {1.9, dt(1970, 1, 1, 0, 0, 1), dt(1970, 1, 1, 8, 0, 1)},
        {-0.5, dt(1969, 12, 31, 23, 59, 59), dt(1970, 1, 1, 7, 59, 59)},
        {true, dt(1970, 1, 1, 0, 0, 1), dt(1970, 1, 1, 8, 0, 1)},
        {1718454896, dt(2024, 6, 15, 12, 34, 56), dt(2024, 6, 15, 20, 34, 56)},
    };
    for (const Case& c : cases) {
        test::ZoneScope utc("UTC");
        EXPECT_EQ(Date::strptime(c.in), c.utc) << c.in.repr();
        // This scope opens while the UTC one is still open; both close at the end of each pass,
        // the later first.
        test::ZoneScope shanghai("CST-8");
        EXPECT_EQ(Date::strptime(c.in), c.shanghai) << c.in.repr();
    }
}

// With tabs, newlines, ideographic spaces or no seconds, the all-zero date is still none from both
// functions and prints nothing.
TEST(DateStrptime, AllZeroDateIsNoneSilently) {
    for (const char* text : {"0000-00-00", "0000-00-00 00:00:00", "0000-00-00\t00:00:00", "0000-00-00\n",
                             "0000-00-00 \u3000 00:00:00\n", "0000-00-00 00:00"}) {
        // Starting as text makes a call that never assigned fail the none check.
        Value got = Value("x");
        auto out = test::capture([&] { got = Date::strptime(text); });
        EXPECT_TRUE(got.isNone()) << text;
        EXPECT_EQ(out.out + out.err, "") << text;
        EXPECT_TRUE(Date::strpdate(text).isNone()) << text;
    }
}

// Dates and aware points come back as they are, and strpdate takes an aware point's day as
// written; decimals, bytes, lists, maps and none give none without output.
TEST(DateStrptime, KindsOfValues) {
    Value day = CalendarDate(2024, 1, 31);
    EXPECT_EQ(Date::strptime(day), day) << "a date stays a date";
    EXPECT_TRUE(Date::strptime(day).isDate());
    Value aware = dt(2024, 1, 31, 23, 30, 0, 5, 8 * 3600);
    EXPECT_EQ(Date::strptime(aware), aware);
    EXPECT_EQ(Date::strpdate(aware), Value(CalendarDate(2024, 1, 31))) << "no conversion between zones";
    EXPECT_EQ(Date::strpdate("2024-01-31 08:30:00"), Value(CalendarDate(2024, 1, 31)));
    EXPECT_EQ(Date::strpdate(day), day);
    for (const Value& other : {Value(Decimal("1.5")), Value(Bytes("2024-01-01")), Value(List{2024, 1, 1}),
                               Value(Map{}), none}) {
        auto out = test::capture([&] {
            EXPECT_TRUE(Date::strptime(other).isNone()) << other.repr();
            EXPECT_TRUE(Date::strpdate(other).isNone()) << other.repr();
        });
        EXPECT_EQ(out.out + out.err, "") << other.repr();
    }
}

// These numbers lie beyond any DateTime: strptime prints a traceback naming ValueError and gives
// none, while strpdate gives none in silence.
TEST(DateStrptime, UnrepresentableNumbersPrintATraceAndGiveNone) {
    for (const Value& n : {Value(1e20), Value(std::numeric_limits<double>::quiet_NaN()),
                           Value(std::numeric_limits<double>::infinity()), Value(1'000'000'000'000LL)}) {
        Value got = 1;
        auto out = test::capture([&] { got = Date::strptime(n); });
        EXPECT_TRUE(got.isNone()) << n.repr();
        EXPECT_NE(out.err.find("Traceback"), std::string::npos) << n.repr();
        EXPECT_NE(out.err.find("ValueError"), std::string::npos) << n.repr();
        out = test::capture([&] { EXPECT_TRUE(Date::strpdate(n).isNone()); });
        EXPECT_EQ(out.err, "") << "strpdate never prints";
    }
    Value back;
    test::capture([&] { back = Date::strtotime(1e20); });
    EXPECT_TRUE(back.isFloat());
    EXPECT_EQ(back, Value(1e20)) << "a number is no text: returned unchanged";
}

// In CST-8 local midnight of 2024-01-01 is 1704067200 - 28800 = 1704038400, the Z text applies its
// own zero offset, and 500000 microseconds become the .5.
TEST(DateStrtotime, ValuesAndDefaults) {
    test::ZoneScope shanghai("CST-8");
    clock::ScopedOverride fixed(kNoon);
    EXPECT_EQ(Date::strtotime("1970-01-01 08:00:00"), Value(0.0)) << "zero is a result, not the default";
    EXPECT_TRUE(Date::strtotime("1970-01-01 08:00:00").isFloat());
    EXPECT_EQ(Date::strtotime(CalendarDate(2024, 1, 1)), Date::strtotime("2024-01-01 00:00:00"));
    EXPECT_EQ(Date::strtotime(CalendarDate(2024, 1, 1)), Value(1704038400.0));
    EXPECT_EQ(Date::strtotime("2024-01-01T00:00:00Z"), Value(1704067200.0)) << "an offset in the text applies";
    EXPECT_EQ(Date::strtotime(dt(2024, 1, 1, 0, 0, 0, 500000, 0)), Value(1704067200.5));

    Value list = List{1};
    struct Case {
        Value in, default_, expected;
    };
    // A falsy value (0.0, false, none, empty text or list) or unreadable text gives the default,
    // any other non-text value comes back unchanged, and the kind check proves a number keeps its
    // own type, bool or float.
    const Case cases[] = {
        {7, 0, 7},          {-2.5, 0, -2.5},     {true, 0, true},    {0, 0, 0},
        {0.0, 9, 9},        {none, 0, 0},        {false, 5, 5},      {"", 3, 3},
        {"nonsense", 1, 1}, {"nonsense", 0, 0},  {List{}, "d", "d"}, {"0000-00-00", none, none},
    };
    for (const Case& c : cases) {
        Value got = Date::strtotime(c.in, c.default_);
        EXPECT_EQ(got, c.expected) << c.in.repr();
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.in.repr();
    }
    EXPECT_TRUE(Date::strtotime(list).sameObject(list));
    EXPECT_EQ(Date::strtotime("nonsense", true), Value(kNoon)) << "true itself asks for the current time";
    EXPECT_EQ(Date::strtotime(none, true), Value(kNoon));
}

// Worked readings: a missing month or day is 1, a time alone takes today from the pinned clock,
// nine fraction digits are cut to six, Z and UTC mean offset 0, offsets may be ±HHMM, ±HH:MM or
// ±HH:MM:SS, and four, six, eight or fourteen digits form a compact date, while ten digits are not
// read as a timestamp.
TEST(DateTextParser, Forms) {
    test::ZoneScope utc("UTC");
    clock::ScopedOverride fixed(kNoon);
    struct Case {
        const char* text;
        Value expected;
    };
    const Case cases[] = {
        {"2024-01-31 08:05:09", dt(2024, 1, 31, 8, 5, 9)},
        {"  2024-01-31 08:05:09\n", dt(2024, 1, 31, 8, 5, 9)},
        {"2024-01-31", dt(2024, 1, 31)},
        {"2024/1/5", dt(2024, 1, 5)},
        {"2024.01.05", dt(2024, 1, 5)},
        {"2024-02", dt(2024, 2, 1)},
        {"2024-01-31 08", dt(2024, 1, 31, 8)},
        {"2024-01-31 08:05", dt(2024, 1, 31, 8, 5)},
        {"2024-01-31T08:05:09", dt(2024, 1, 31, 8, 5, 9)},
        {"2024-01-31 08:05:09.5", dt(2024, 1, 31, 8, 5, 9, 500000)},
        {"2024-01-31 08:05:09,123456789", dt(2024, 1, 31, 8, 5, 9, 123456)},
        {"2024-01-31 08:05:09Z", dt(2024, 1, 31, 8, 5, 9, 0, 0)},
        {"2024-01-31 08:05:09 UTC", dt(2024, 1, 31, 8, 5, 9, 0, 0)},
        {"2024-01-31T08:05:09+08:00", dt(2024, 1, 31, 8, 5, 9, 0, 8 * 3600)},
        {"2024-01-31 08:05:09 -0530", dt(2024, 1, 31, 8, 5, 9, 0, -(5 * 3600 + 30 * 60))},
        {"2024-01-31 08:05:09.000120+05:30:15", dt(2024, 1, 31, 8, 5, 9, 120, 5 * 3600 + 30 * 60 + 15)},
        {"20240131", dt(2024, 1, 31)},
        {"20240131T080509", dt(2024, 1, 31, 8, 5, 9)},
        {"2024", dt(2024, 1, 1)},
        {"202401", dt(2024, 1, 1)},
        {"20240131080509", dt(2024, 1, 31, 8, 5, 9)},
        {"8:05", dt(2024, 6, 15, 8, 5)},
        {"23:59:59.25", dt(2024, 6, 15, 23, 59, 59, 250000)},
        // Not dates: out of range, malformed, or digits that are no calendar reading.
        {"2024-02-30", none},
        {"2023-02-29", none},
        {"2024-01-31 24:00", none},
        {"2024-01-31 12:60", none},
        {"2024-01-31 12:00:60", none},
        {"2024-13-01", none},
        {"0000-01-01", none},
        {"2024-01-31 08:05:09+24:00", none},
        {"2024-01-31+08:00", none},
        {"2024-01-31x", none},
        {"2024-01-31 08:05:09 junk", none},
        {"1700000000", none},
        {"12", none},
        {"08", none},
        {"", none},
        {"CURRENT_TIMESTAMP", none},
        {"current_timestamp()", none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::strptime(c.text), c.expected) << c.text;
    }
}

// What str prints for a DateTime reads back equal, from year 1 to the last microsecond of 9999 and
// with a negative offset; a date's text reads back as its midnight.
TEST(DateTextParser, ReadsBackWhatValuesPrint) {
    for (const Value& v : {dt(2024, 1, 31, 8), dt(2024, 1, 31, 8, 0, 5, 120), dt(2024, 1, 31, 8, 0, 0, 0, -3600),
                           dt(1, 1, 1), dt(9999, 12, 31, 23, 59, 59, 999999)}) {
        EXPECT_EQ(Date::strptime(v.str()), v) << v.str();
    }
    EXPECT_EQ(Date::strptime(Value(CalendarDate(2024, 1, 31)).str()), dt(2024, 1, 31));
}

// Day words land on midnight; amounts move from the pinned moment and keep its time, so 3 weeks
// back is 21 days to 2024-05-25 and 4月前 is 2024-02-15; an amount with no direction is refused.
TEST(DateNaturalLanguage, WordsAndAmounts) {
    test::ZoneScope shanghai("CST-8");
    clock::ScopedOverride fixed(kNoon);  // 2024-06-15 20:34:56.250 local
    struct Case {
        const char* text;
        Value expected;
    };
    const Case cases[] = {
        {"now", dt(2024, 6, 15, 20, 34, 56, 250000)},
        {"刚刚", dt(2024, 6, 15, 20, 34, 56, 250000)},
        {"Today", dt(2024, 6, 15)},
        {"yesterday", dt(2024, 6, 14)},
        {"明天", dt(2024, 6, 16)},
        {"前天", dt(2024, 6, 13)},
        {"5 minutes ago", dt(2024, 6, 15, 20, 29, 56, 250000)},
        {"in 2 hours", dt(2024, 6, 15, 22, 34, 56, 250000)},
        {"an hour ago", dt(2024, 6, 15, 19, 34, 56, 250000)},
        {"3 weeks ago", dt(2024, 5, 25, 20, 34, 56, 250000)},
        {"1 year ago", dt(2023, 6, 15, 20, 34, 56, 250000)},
        {"5分钟前", dt(2024, 6, 15, 20, 29, 56, 250000)},
        {"3天前", dt(2024, 6, 12, 20, 34, 56, 250000)},
        {"4月前", dt(2024, 2, 15, 20, 34, 56, 250000)},
        {"2个月后", dt(2024, 8, 15, 20, 34, 56, 250000)},
        {"some day", none},
        {"5 minutes", none},
        {"5分钟", none},
        {"ago", none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date::strptime(c.text), c.expected) << c.text;
    }
    // An amount no date can hold is an error of the reader: traced, and none.
    Value got = 1;
    // Both amounts reach past any date, so the error is printed and none returned.
    auto out = test::capture([&] { got = Date::strptime("9999999999 days ago"); });
    EXPECT_TRUE(got.isNone());
    EXPECT_NE(out.err.find("ValueError"), std::string::npos);
    out = test::capture([&] { got = Date::strptime("99999 years ago"); });
    EXPECT_TRUE(got.isNone());
    EXPECT_NE(out.err.find("ValueError"), std::string::npos);
}

// "boom" throws, "teatime" gives 17:00 on 2024-01-01, and any other text gives nothing.
struct CountingParser : NaturalDateParser {
    std::optional<DateTime> parse(std::string_view text) const override {
        if (text == "boom") throw RuntimeError("reader broke");
        return text == "teatime" ? std::optional<DateTime>(DateTime(2024, 1, 1, 17)) : std::nullopt;
    }
};

// Restores the built-in reader after a test that replaces it.
struct LoaderScope {
    // Being in the destructor, the restore also runs when the test body leaves by an exception.
    ~LoaderScope() { date::setNaturalDateLoader({}); }
};

TEST(DateNaturalLanguage, LoadedLazilyAndRetriedAfterAFailedLoad) {
    LoaderScope restore;
    int loads = 0;
    bool fail = true;
    // The loader counts its calls and throws ImportError while fail is true.
    date::setNaturalDateLoader([&]() -> std::shared_ptr<const NaturalDateParser> {
        ++loads;
        if (fail) throw ImportError("reader not installed");
        return std::make_shared<CountingParser>();
    });
    EXPECT_EQ(Date::strptime("2024-01-01"), dt(2024, 1, 1));
    EXPECT_EQ(loads, 0) << "a text the date-text parser reads never loads the reader";

    Value got = 1;
    // A failed load is printed with its message and gives none; strpdate gives none in silence,
    // and since each call loads again, these two calls make two loads.
    auto out = test::capture([&] { got = Date::strptime("teatime"); });
    EXPECT_TRUE(got.isNone());
    EXPECT_NE(out.err.find("ImportError: reader not installed"), std::string::npos);
    out = test::capture([&] { EXPECT_TRUE(Date::strpdate("teatime").isNone()); });
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(loads, 2) << "each call tries the load again";

    fail = false;
    // After a successful load the reader is kept, so both texts use it and only one more load is
    // counted.
    EXPECT_EQ(Date::strptime("teatime"), dt(2024, 1, 1, 17));
    EXPECT_TRUE(Date::strptime("elevenses").isNone());
    EXPECT_EQ(loads, 3) << "loaded once, then shared";

    out = test::capture([&] { got = Date::strptime("boom"); });
    EXPECT_TRUE(got.isNone());
    EXPECT_NE(out.err.find("RuntimeError: reader broke"), std::string::npos);
    // strtotime prints what strptime prints, then returns its default.
    out = test::capture([&] { got = Date::strtotime("boom", 4); });
    EXPECT_EQ(got, Value(4)) << "strtotime counts a failed reading as unreadable";
    EXPECT_NE(out.err.find("reader broke"), std::string::npos) << "what strptime prints is printed";
}

}  // namespace
