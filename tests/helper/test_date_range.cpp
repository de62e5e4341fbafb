/*
 * Checks the date helper's shifting and recurrence functions: relativedelta over texts, dates and
 * aware points, range driven by Date::Recurrence rules and its wrappers rangeDays and
 * rangeWeekdays, rules that are refused or unbounded, and the limit at the year 2582. Expected
 * lists are mostly built by days, which gives naive DateTimes at one hour. Yearly rules by week
 * number are compared with weekDays, which walks the calendar one day at a time and places each
 * day in its week through weekOf. Refusals are checked by exception type or by exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "Quendrix/core/clock.h"
#include "Quendrix/helper/_date.h"
#include "tests/support/capture.h"

using namespace Quendrix;

namespace {

const Value none;

Value dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0, std::optional<int> off = std::nullopt) {
    return DateTime(y, mo, d, h, mi, s, us, off);
}

// Each date becomes a naive DateTime at the given hour, the kind range returns even from a date or
// text start.
List days(std::initializer_list<CalendarDate> list, int hour = 0) {
    List out;
    for (const CalendarDate& d : list) out.push_back(DateTime(d.year(), d.month(), d.day(), hour));
    return out;
}

// Worked shifts: 2024-01-31 plus a month clamps to 2024-02-29, and 2024-02-29 plus a year to
// 2025-02-28; yearday 60 is 2024-02-29 but 2023-03-01, while nlyearday 60 is 2024-03-01; leapdays
// moves only a leap-year date after February; a weekday moves forward to that day or stays, so
// Wednesday 2024-01-03 becomes Monday 2024-01-08.
TEST(DateRelativedelta, Shifts) {
    using Delta = Date::Delta;
    struct Case {
        Value in;
        Delta delta;
        Value expected;
    };
    // A date shifted by whole days stays a date: 30 days back is Monday 2024-01-01, which FR moves
    // to 2024-01-05; hour or hours turn it into a DateTime from its midnight.
    const Value jan31 = CalendarDate(2024, 1, 31);
    const Case cases[] = {
        {"2024-01-01 08:00:00", {}, dt(2024, 1, 1, 8)},
        {"2024-01-01 08:00:00", {.days = 1, .hours = 2}, dt(2024, 1, 2, 10)},
        {"2024-01-31 10:00:00", {.months = 1}, dt(2024, 2, 29, 10)},
        {"2024-02-29", {.years = 1}, dt(2025, 2, 28)},
        {"2024-03-31", {.years = -1, .months = -1}, dt(2023, 2, 28)},
        {"2024-01-01", {.minutes = -1}, dt(2023, 12, 31, 23, 59)},
        {"2024-01-01", {.weeks = 2, .seconds = 30, .microseconds = 7}, dt(2024, 1, 15, 0, 0, 30, 7)},
        {"2024-05-15 09:30:00", {.day = 31}, dt(2024, 5, 31, 9, 30)},
        {"2024-05-15 09:30:00", {.month = 2, .day = 31}, dt(2024, 2, 29, 9, 30)},
        {"2024-05-15 09:30:00", {.year = 2023, .hour = 0, .minute = 0}, dt(2023, 5, 15)},
        {"2024-01-01", {.yearday = 60}, dt(2024, 2, 29)},
        {"2023-01-01", {.yearday = 60}, dt(2023, 3, 1)},
        {"2024-01-01", {.nlyearday = 60}, dt(2024, 3, 1)},
        {"2024-03-01", {.leapdays = -1}, dt(2024, 2, 29)},
        {"2023-03-01", {.leapdays = -1}, dt(2023, 3, 1)},
        {"2024-01-03", {.weekday = Date::MO}, dt(2024, 1, 8)},
        {"2024-01-08", {.weekday = Date::MO}, dt(2024, 1, 8)},
        {"2024-01-03", {.days = -3, .weekday = Date::SU}, dt(2023, 12, 31)},
        {"2024-01-01T08:00:00+08:00", {.hours = 20}, dt(2024, 1, 2, 4, 0, 0, 0, 8 * 3600)},
        {jan31, {.months = 1}, CalendarDate(2024, 2, 29)},
        {jan31, {.days = -30, .weekday = Date::FR}, CalendarDate(2024, 1, 5)},
        {jan31, {.hours = 1}, dt(2024, 1, 31, 1)},
        {jan31, {.hour = 0}, dt(2024, 1, 31)},
    };
    for (const Case& c : cases) {
        Value got = Date::relativedelta(c.in, c.delta);
        EXPECT_EQ(got, c.expected) << c.in.str() << " -> " << got.repr();
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.in.str();
    }
    Value original = dt(2024, 1, 1, 8);
    Date::relativedelta(original, {.days = 1});
    EXPECT_EQ(original, dt(2024, 1, 1, 8)) << "the argument is not changed";
}

// Unreadable input raises TypeError and, unlike strptime, prints nothing; fields out of range,
// results past 9999-12-31 and amounts that overflow a 64-bit count raise ValueError.
TEST(DateRelativedelta, Errors) {
    auto out = test::capture([] {
        EXPECT_THROW(Date::relativedelta(none), TypeError);
        EXPECT_THROW(Date::relativedelta("0000-00-00", {.days = 1}), TypeError);
        EXPECT_THROW(Date::relativedelta(List{}), TypeError);
    });
    EXPECT_EQ(out.out + out.err, "") << "nothing is printed on the way";
    EXPECT_THROW(Date::relativedelta("2024-01-01", {.month = 13}), ValueError);
    EXPECT_THROW(Date::relativedelta("2024-01-01", {.weekday = 7}), ValueError);
    EXPECT_THROW(Date::relativedelta("2023-01-01", {.yearday = 366}), ValueError);
    EXPECT_THROW(Date::relativedelta("9999-12-31", {.days = 1}), ValueError);
    EXPECT_THROW(Date::relativedelta("2024-01-01", {.years = 8000}), ValueError);
    EXPECT_THROW(Date::relativedelta("2024-01-01", {.seconds = INT64_MAX}), ValueError);
    EXPECT_THROW(Date::relativedelta("2024-01-01", {.weeks = INT64_MIN}), ValueError);
}

// rangeDays steps by its third argument, and rangeWeekdays skips the weekend of 2024-01-06 and 07.
TEST(DateRange, Sequences) {
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 3}),
              days({{2024, 1, 1}, {2025, 1, 1}, {2026, 1, 1}}));
    EXPECT_EQ(Date::range({.dtstart = "2024-01-01", .count = 3}), days({{2024, 1, 1}, {2024, 1, 2}, {2024, 1, 3}}))
        << "freq none is daily";
    EXPECT_EQ(Date::range({.freq = Date::WEEKLY, .dtstart = "2024-01-01", .until = "2024-01-15"}),
              days({{2024, 1, 1}, {2024, 1, 8}, {2024, 1, 15}}))
        << "until is included";
    EXPECT_EQ(Date::rangeDays("2024-01-01", "2024-01-05"),
              days({{2024, 1, 1}, {2024, 1, 2}, {2024, 1, 3}, {2024, 1, 4}, {2024, 1, 5}}));
    EXPECT_EQ(Date::rangeDays("2024-01-01", "2024-01-07", 2),
              days({{2024, 1, 1}, {2024, 1, 3}, {2024, 1, 5}, {2024, 1, 7}}));
    EXPECT_EQ(Date::rangeWeekdays("2024-01-05", "2024-01-09"), days({{2024, 1, 5}, {2024, 1, 8}, {2024, 1, 9}}));
    // With no until the list stops at seven entries, 2024-01-01 to 2024-01-09 without the weekend.
    EXPECT_EQ(Date::rangeWeekdays("2024-01-01", none, 1, none, 7),
              days({{2024, 1, 1}, {2024, 1, 2}, {2024, 1, 3}, {2024, 1, 4}, {2024, 1, 5}, {2024, 1, 8}, {2024, 1, 9}}));
}

TEST(DateRange, RuleParts) {
    // Both bounds: whichever comes first ends the list.
    EXPECT_EQ(Date::range({.dtstart = "2024-01-01", .until = "2024-01-02", .count = 5}),
              days({{2024, 1, 1}, {2024, 1, 2}}));
    EXPECT_EQ(Date::range({.dtstart = "2024-01-01", .until = "2024-12-31", .count = 2}),
              days({{2024, 1, 1}, {2024, 1, 2}}));
    EXPECT_EQ(Date::range({.dtstart = "2024-01-01", .count = 0}), List{});
    // Lists in any order, weekdays translated, a week that starts on Sunday.
    EXPECT_EQ(Date::range({.freq = Date::WEEKLY, .dtstart = "1997-08-05 09:00", .interval = 2, .wkst = Date::SU,
                           .count = 4, .byweekday = Tuple{Date::TU, Date::SU}}),
              days({{1997, 8, 5}, {1997, 8, 17}, {1997, 8, 19}, {1997, 8, 31}}, 9));
    // With wkst SU the weeks run Sunday to Saturday, so the rule above takes Tuesday 08-05, skips
    // a week, then Sunday 08-17 and Tuesday 08-19; with the default Monday start, Sunday 08-10
    // shares the first week, giving 08-05, 08-10, 08-19 and 08-24.
    EXPECT_EQ(Date::range({.freq = Date::WEEKLY, .dtstart = "1997-08-05 09:00", .interval = 2, .count = 4,
                           .byweekday = List{Date::SU, Date::TU}}),
              days({{1997, 8, 5}, {1997, 8, 10}, {1997, 8, 19}, {1997, 8, 24}}, 9));
    // The hours are sorted: from 10:00 the first one left that day is 17:00.
    EXPECT_EQ(Date::range({.freq = Date::DAILY, .dtstart = "2024-01-01 10:00", .count = 3, .byhour = List{17, 9}}),
              (List{dt(2024, 1, 1, 17), dt(2024, 1, 2, 9), dt(2024, 1, 2, 17)}));
    EXPECT_EQ(Date::range({.freq = Date::MONTHLY, .dtstart = "2024-01-01", .count = 3, .bymonthday = -1}),
              days({{2024, 1, 31}, {2024, 2, 29}, {2024, 3, 31}}));
    // The last weekday of each month: Wednesday 2024-01-31 and Thursday 2024-02-29.
    EXPECT_EQ(Date::range({.freq = Date::MONTHLY, .dtstart = "2024-01-01", .count = 2, .bysetpos = -1,
                           .byweekday = Date::WEEKDAYS}),
              days({{2024, 1, 31}, {2024, 2, 29}}))
        << "last working day of each month";
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 2, .bymonth = 6, .bymonthday = 15}),
              days({{2024, 6, 15}, {2025, 6, 15}}));
    EXPECT_EQ(Date::range({.freq = Date::HOURLY, .dtstart = "2024-01-01 22:30:15.75", .count = 3}),
              (List{dt(2024, 1, 1, 22, 30, 15), dt(2024, 1, 1, 23, 30, 15), dt(2024, 1, 2, 0, 30, 15)}))
        << "fractions of the start are dropped";
    EXPECT_EQ(Date::range({.freq = Date::MINUTELY, .dtstart = CalendarDate(2024, 1, 1), .interval = 30, .count = 2}),
              (List{dt(2024, 1, 1), dt(2024, 1, 1, 0, 30)}));
    // 02:00Z is 10:00 at +08:00 on 2024-01-02, so that occurrence is kept.
    EXPECT_EQ(Date::range({.dtstart = "2024-01-01T10:00:00+08:00", .until = "2024-01-02T02:00:00Z"}),
              (List{dt(2024, 1, 1, 10, 0, 0, 0, 28800), dt(2024, 1, 2, 10, 0, 0, 0, 28800)}))
        << "until compared as an instant, occurrences keep the start's offset";
}

// Without dtstart the rule starts at the clock, with its 0.4 seconds dropped.
TEST(DateRange, StartsNowWithoutAStart) {
    clock::ScopedOverride fixed(DateTime(2024, 6, 15, 12, 0, 5, 400000, 0).timestamp());
    EXPECT_EQ(Date::range({.freq = Date::SECONDLY, .count = 2}), (List{dt(2024, 6, 15, 12, 0, 5), dt(2024, 6, 15, 12, 0, 6)}));
}

TEST(DateRange, UnboundedAndRefusedRules) {
    // A rule with neither count nor until would never end: refused before enumerating.
    EXPECT_THROW(Date::range({.dtstart = "2024-01-01"}), ValueError);
    EXPECT_THROW(Date::rangeDays("2024-01-01"), ValueError);
    EXPECT_THROW(Date::rangeWeekdays(), ValueError);
    EXPECT_THROW(Date::rangeDays("2024-01-01", "not a date"), ValueError) << "an until that did not parse";
    EXPECT_THROW(Date::rangeDays("2024-01-01", "0000-00-00"), ValueError);

    // Refused: a frequency outside 0 to 6 or given as text, interval 0, a negative or fractional
    // count, values outside their ranges, byeaster 0, a naive start with an until that carries an
    // offset, a February 31 that never occurs, week numbers in a monthly rule, and week 54.
    const Date::Recurrence refused[] = {
        {.freq = 7, .count = 1},
        {.freq = "daily", .count = 1},
        {.interval = 0, .count = 1},
        {.count = -1},
        {.count = 1.5},
        {.wkst = 7, .count = 1},
        {.count = 1, .bymonth = 13},
        {.count = 1, .bymonthday = 0},
        {.count = 1, .byweekday = Tuple{Date::MO, 9}},
        {.count = 1, .byhour = 24},
        {.count = 1, .byeaster = 0},
        {.dtstart = "2024-01-01", .until = "2024-02-01T00:00:00Z"},
        {.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 1, .bymonth = 2, .bymonthday = 31},
        {.freq = Date::MONTHLY, .dtstart = "2024-01-01", .count = 1, .byweekno = 1},
        {.freq = Date::YEARLY, .count = 1, .byweekno = 54},
    };
    for (const Date::Recurrence& r : refused) {
        EXPECT_THROW(Date::range(r), Error);
    }
}

// The week of `day` for weeks that start on `wkst`: the year that holds four of its days or
// more, which is the year of its fourth day, and its number there.
std::pair<int, int> weekOf(const CalendarDate& day, int wkst) {
    // Worked: Monday 2024-12-30 with wkst MO starts its own week, whose fourth day 2025-01-02 is
    // day 2 of 2025, so it is week (2 - 1) / 7 + 1 = 1 of 2025.
    const CalendarDate fourth = CalendarDate::fromOrdinal(day.toOrdinal() - (day.weekday() - wkst + 7) % 7 + 3);
    return {fourth.year(), (fourth.dayOfYear() - 1) / 7 + 1};
}

// The days from `from` on, in order, whose week is one of `weeks` (-1 the last of its year)
// and whose weekday is one of `weekdays`, until `count` are found or the day after `until`.
List weekDays(CalendarDate from, const std::vector<int>& weeks, const std::vector<int>& weekdays, int wkst,
              std::optional<int> count, std::optional<CalendarDate> until) {
    List out;
    // Without count, only until breaks the loop.
    for (std::int64_t ordinal = from.toOrdinal(); !count || static_cast<int>(out.size()) < *count; ++ordinal) {
        const CalendarDate day = CalendarDate::fromOrdinal(ordinal);
        if (until && ordinal > until->toOrdinal()) break;
        const auto [year, week] = weekOf(day, wkst);
        // The week holding December 28 is the last of its year: for any week start its fourth day
        // falls between December 25 and 31.
        const int last = weekOf(CalendarDate(year, 12, 28), wkst).second;
        const auto in = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
        // week - last - 1 turns the last week into -1 and the one before into -2, so negative week
        // numbers match.
        if (in(weekdays, day.weekday()) && (in(weeks, week) || in(weeks, week - last - 1)))
            out.push_back(DateTime(day.year(), day.month(), day.day()));
    }
    return out;
}

// Several week numbers or weekdays go into a rule as one List.
Value values(const std::vector<int>& v) { return Value(List(v.begin(), v.end())); }

// Yearly rules by week number against the days of the calendar found one by one.
TEST(DateRange, ByWeekNumber) {
    // A sweep crosses every week with each weekday, week start and start year; with a count the
    // rule runs from that date, otherwise until December 31 untilYears on.
    struct Sweep {
        std::vector<int> weeks;
        std::vector<int> wksts;
        std::vector<int> years;
        int month, day;
        std::optional<int> count;
        int untilYears;  // with no count: until the end of the year this many years on
    };
    const Sweep sweeps[] = {
        {{1, 2, 10, 52, 53, -1, -2, -52}, {Date::MO}, {2020, 2021, 2022, 2023, 2024, 2025, 2026}, 1, 1, 3, 0},
        {{1, 53, -1, -53}, {Date::MO}, {2020, 2024}, 6, 15, std::nullopt, 8},
        {{1, 2, 52, 53, -1}, {Date::SU, Date::TH}, {2020, 2021, 2022, 2023, 2024, 2025, 2026}, 1, 1, 3, 0},
    };
    int rules = 0;
    for (const Sweep& sweep : sweeps) {
        for (int week : sweep.weeks) {
            for (int weekday = Date::MO; weekday <= Date::SU; ++weekday) {
                for (int wkst : sweep.wksts) {
                    for (int year : sweep.years) {
                        const CalendarDate from(year, sweep.month, sweep.day);
                        std::optional<CalendarDate> until;
                        if (!sweep.count) until = CalendarDate(year + sweep.untilYears, 12, 31);
                        Date::Recurrence rule{.freq = Date::YEARLY, .dtstart = from, .wkst = wkst,
                                              .byweekno = week, .byweekday = weekday};
                        if (sweep.count) rule.count = *sweep.count;
                        else rule.until = *until;
                        // Comparing repr text shows both whole lists when they differ.
                        EXPECT_EQ(Value(Date::range(rule)).repr(),
                                  Value(weekDays(from, {week}, {weekday}, wkst, sweep.count, until)).repr())
                            << "week " << week << ", weekday " << weekday << ", wkst " << wkst << ", from "
                            << Value(from).str();
                        ++rules;
                    }
                }
            }
        }
    }
    // 8 weeks x 7 weekdays x 7 years = 392, 4 x 7 x 2 = 56, and 5 x 7 x 2 week starts x 7 years =
    // 490.
    EXPECT_EQ(rules, 392 + 56 + 490);

    // Several weeks and weekdays in one rule, a week that starts on Saturday.
    const std::vector<int> weeks{-1, 1, 20}, weekdays{Date::MO, Date::SU};
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2019-03-01", .wkst = Date::SA, .count = 12,
                           .byweekno = values(weeks), .byweekday = values(weekdays)}),
              weekDays(CalendarDate(2019, 3, 1), weeks, weekdays, Date::SA, 12, std::nullopt));

    // The other parts of the rule with week numbers.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2025-01-01", .count = 3, .byweekno = 1,
                           .byweekday = Date::MO}),
              days({{2025, 12, 29}, {2027, 1, 4}, {2028, 1, 3}}));
    // 1997-05-14 is a Wednesday, so each year gives the Wednesday of week 20.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "1997-05-14 09:00", .count = 3, .byweekno = 20}),
              days({{1997, 5, 14}, {1998, 5, 13}, {1999, 5, 19}}, 9))
        << "without a weekday, the start's";
    // Only a week 1 that begins in December has a December Monday: those of 2025, 2026 and 2030
    // begin 2024-12-30, 2025-12-29 and 2029-12-31.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 3, .bymonth = 12, .byweekno = 1}),
              days({{2024, 12, 30}, {2025, 12, 29}, {2029, 12, 31}}));
    // 2026-12-31 is the Thursday, the fourth day, of its week, so it stays in week 53 of 2026 and
    // gives nothing.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 3, .byyearday = -1,
                           .byweekno = 1}),
              days({{2024, 12, 31}, {2025, 12, 31}, {2029, 12, 31}}))
        << "a day of the year, in its own year";
    // Every second year counts the year a week belongs to: 2026's week 1 begins on Monday
    // 2025-12-29.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .interval = 2, .count = 3, .byweekno = 1,
                           .byweekday = Date::MO}),
              days({{2024, 1, 1}, {2025, 12, 29}, {2028, 1, 3}}));
    // bysetpos picks from each year's set of Monday and Friday at 9 and 17: the first, Monday
    // 9:00, and the last, Friday 17:00; 2025's set begins on 2024-12-30.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-01-01", .count = 3, .bysetpos = List{1, -1},
                           .byweekno = 1, .byweekday = List{Date::MO, Date::FR}, .byhour = List{17, 9}}),
              (List{dt(2024, 1, 1, 9), dt(2024, 1, 5, 17), dt(2024, 12, 30, 9)}));
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2024-06-01", .until = "2030-12-31", .bymonth = 6,
                           .byweekno = 53}),
              List{})
        << "no day of week 53 is in June";
    // With a count and no such day, range raises ValueError rather than giving an empty list.
    EXPECT_THROW(Date::range({.freq = Date::YEARLY, .dtstart = "2024-06-01", .count = 1, .bymonth = 6,
                              .byweekno = 53}),
                 ValueError)
        << "nor up to the last year listed";
    // From 2500 on, 100 years with a week 53 do not come before 2582, so the rule is refused.
    EXPECT_THROW(Date::range({.freq = Date::YEARLY, .dtstart = "2500-01-01", .count = 100, .byweekno = 53}),
                 ValueError);
}

// The recurrence library lists nothing after 2582: a rule that goes on past that year is
// refused rather than answered with a short list.
TEST(DateRange, RulesBeyondTheLastListedYear) {
    // 2500 to 2582 inclusive is 83 years, so a count of 83 still ends in 2582.
    List upTo2582 = Date::range({.freq = Date::YEARLY, .dtstart = "2500-01-01", .count = 83});
    EXPECT_EQ(upTo2582.size(), 83u);
    EXPECT_EQ(upTo2582.back(), dt(2582, 1, 1));
    // 2580, 2581 and 2582 give three occurrences.
    EXPECT_EQ(Date::range({.freq = Date::YEARLY, .dtstart = "2580-06-01", .until = "2582-12-31"}).size(), 3u);

    // Each rule reaches past 2582: 100 years from 2500, an until in 2583 or 3000, or five days
    // from 2582-12-30.
    const Date::Recurrence cut[] = {
        {.freq = Date::YEARLY, .dtstart = "2500-01-01", .count = 100},
        {.freq = Date::YEARLY, .dtstart = "2570-01-01", .until = "2583-01-01"},
        {.freq = Date::DAILY, .dtstart = "2582-12-30", .count = 5},
        {.freq = Date::MONTHLY, .dtstart = "2024-01-01", .until = "3000-01-01"},
    };
    for (const Date::Recurrence& r : cut) {
        try {
            Date::range(r);
            ADD_FAILURE() << r.dtstart.repr();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "the recurrence goes on past the year 2582, the last one whose occurrences can be listed");
        }
    }
}

}  // namespace
