// Date: points in time. Reads any value as a date-time or a date, formats it, words the
// time elapsed since it, compares two points at a calendar precision, shifts a point by
// a relative delta and lists the occurrences of a recurrence rule.
//
// Date is a namespace of class-level operations. They live in DateOps<Cls> and reach
// their siblings through Cls, so a class `MyDate : DateOps<MyDate>` that redefines
// `strptime` changes every operation that reads a point in time through it.
//
// Points in time are Values: a DateTime (with or without a UTC offset; one without stands
// for local wall-clock time) or a CalendarDate. Local time is the process's time zone
// (TZ); "now" is Quendrix::clock::now(), which tests can replace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/value.h"

namespace Quendrix {

struct DateConstants {
    // Recurrence frequencies.
    static constexpr int YEARLY = 0, MONTHLY = 1, WEEKLY = 2, DAILY = 3, HOURLY = 4, MINUTELY = 5,
                         SECONDLY = 6;
    // Weekdays, as `wkst`, `byweekday` and the delta's `weekday` take them.
    static constexpr int MO = 0, TU = 1, WE = 2, TH = 3, FR = 4, SA = 5, SU = 6;
    static inline const Value WEEKDAYS = Tuple{MO, TU, WE, TH, FR};
    static inline const Value WEEKEND = Tuple{SA, SU};
    // Precision selectors of diff and isEqual: the same values as the frequencies.
    static constexpr int YEAR = YEARLY, MONTH = MONTHLY, WEEK = WEEKLY, DAY = DAILY, HOUR = HOURLY,
                         MINUTE = MINUTELY, SECOND = SECONDLY;
    // Selector to unit name.
    static inline const Map freqs = {{YEAR, "year"},     {MONTH, "month"},   {WEEK, "week"},
                                     {DAY, "day"},       {HOUR, "hour"},     {MINUTE, "minute"},
                                     {SECOND, "second"}};

    // The delta of relativedelta, in its parameter order. The amounts (default 0) are
    // added; the settings (default unset) replace a field. Applied in this order:
    //   1. the settings year, month, day (yearday or nlyearday give month and day),
    //      hour, minute, second, microsecond;
    //   2. years and months, with the day cut to the length of the month reached;
    //   3. weeks, days, hours, minutes, seconds, microseconds, and leapdays when the
    //      year reached is a leap year and the month reached is March or later;
    //   4. weekday: forward to the next such weekday (MO .. SU), the day itself counting.
    // `yearday` counts the days of the year set in step 1 (60 is 29 February in a leap
    // year, 1 March otherwise), `nlyearday` counts them as a non-leap year does. Settings
    // out of range raise ValueError, and so does a result outside years 1 to 9999. A date
    // stays a date unless a time field is given.
    struct Delta {
        std::int64_t years = 0, months = 0, days = 0, leapdays = 0, weeks = 0, hours = 0, minutes = 0,
                     seconds = 0, microseconds = 0;
        std::optional<int> year = {}, month = {}, day = {}, weekday = {}, yearday = {}, nlyearday = {}, hour = {},
                           minute = {}, second = {}, microsecond = {};
    };

    // The recurrence rule of range, in its parameter order. `freq` none means DAILY.
    // `dtstart` and `until` are read through strptime; none as `dtstart` starts now (to
    // the second). `until` is inclusive. A by-part is one integer or a list, tuple or set
    // of them; `wkst` and `byweekday` take MO .. SU. `cache` is accepted and has no
    // effect: the whole list is built on every call.
    struct Recurrence {
        Value freq = {}, dtstart = {}, until = {}, interval = 1, wkst = {}, count = {}, bysetpos = {}, bymonth = {},
              bymonthday = {}, byyearday = {}, byeaster = {}, byweekno = {}, byweekday = {}, byhour = {},
              byminute = {}, bysecond = {}, cache = false;
    };

protected:
    // Truncation format of each precision (none for WEEK).
    static inline const Map fmts_ = {{YEAR, "%Y"},
                                     {MONTH, "%Y-%m"},
                                     {DAY, "%Y-%m-%d"},
                                     {HOUR, "%Y-%m-%d %H"},
                                     {MINUTE, "%Y-%m-%d %H:%M"},
                                     {SECOND, "%Y-%m-%d %H:%M:%S"}};
};

// The natural-language reader that strptime falls back to for a text the date-text
// parser cannot read. It is loaded the first time such a text arrives and shared by all
// later calls; a load that fails is tried again by the next call.
class NaturalDateParser {
public:
    virtual ~NaturalDateParser();
    // The date-time a text names, or nothing when it names none.
    virtual std::optional<DateTime> parse(std::string_view text) const = 0;
};

namespace date {
// The work behind DateOps; the operations call these and each other through Cls.

// Steps of strptime after the none test: numbers, text, dates; raises on failure.
Value toPoint(const Value& dt);
// The date of a point in time (its year, month and day).
Value cutToDate(const Value& point);
// The timestamp of a date or date-time, local time where no offset is carried.
double timestampOf(const Value& point);
// `point` (a date or date-time) formatted with C-style strftime directives.
std::string format(const Value& point, std::string_view fmt);
bool isTimeOfDay(const std::string& text);
// The local wall clock now, from clock::now().
DateTime localNow();
// The wording of the time from `point` to `now`: a text, none for a point in the future,
// or nothing when the point lies 365 days or more back.
std::optional<Value> elapsedWording(const Value& point, const DateTime& now);
Value shift(const Value& point, const DateConstants::Delta& delta);
// `a < b` for points in time; TypeError for points that cannot be ordered.
bool before(const Value& a, const Value& b);
// Whole days from `from` to `to`, rounded down; seconds from `from` to `to`.
std::int64_t daysBetween(const Value& from, const Value& to);
double secondsBetween(const Value& from, const Value& to);
// 12 * year + month of a point in time.
std::int64_t monthIndex(const Value& point);
// The occurrences of `rule`, whose `dtstart` and `until` are already points or none.
List occurrences(const DateConstants::Recurrence& rule);

// The reader the natural-language fallback loads; an empty function restores the
// built-in one. Installing a loader forgets the reader loaded so far.
using NaturalDateLoader = std::function<std::shared_ptr<const NaturalDateParser>()>;
void setNaturalDateLoader(NaturalDateLoader loader);
}  // namespace date

template <class Cls>
struct DateOps : DateConstants {
    // The timestamp of `dt`: text is read with strptime (a failure counts as none); a date
    // or date-time gives its timestamp as a float; any other true value comes back as it
    // is; a false one gives `default_`, or the current time when `default_` is true itself.
    static Value strtotime(const Value& dt, const Value& default_ = 0) {
        Value point = dt;
        if (dt.isText()) {
            try {
                point = Cls::strptime(dt);
            } catch (...) {
                point = Value();
            }
        }
        if (point.isDate() || point.isDateTime()) return date::timestampOf(point);
        if (point.truth()) return point;
        if (default_.isBool() && default_.asBool()) return clock::now();
        return default_;
    }

    // `dt` as a point in time: a number is seconds since the epoch (local time, to the
    // second); text is read by the date-text parser, then by the natural-language one;
    // a date or date-time comes back itself. None, the all-zero date "0000-00-00" (with
    // or without " 00:00:00") and any other kind give none. A failure prints its trace
    // to standard error and gives none.
    static Value strptime(const Value& dt) {
        if (dt.isNone()) return Value();
        try {
            return date::toPoint(dt);
        } catch (...) {
            printTrace(std::current_exception());
            return Value();
        }
    }

    // `dt` as a date, or none; never prints.
    static Value strpdate(const Value& dt) {
        if (dt.isNone()) return Value();
        try {
            return date::cutToDate(date::toPoint(dt));
        } catch (...) {
            return Value();
        }
    }

    // The point in time of `dt` formatted with `fmt` (strftime directives, plus %f for
    // microseconds and %z, %Z for the UTC offset), or none when `dt` is no point in time.
    // A directive asking for a field wider than 65536 ("%99999Y") raises ValueError.
    static Value strftime(const Value& dt, std::string_view fmt = "%Y-%m-%d %H:%M:%S") {
        Value point = Cls::strptime(dt);
        if (point.isNone()) return point;
        return date::format(point, fmt);
    }

    // The date of `dt` formatted with `fmt` (time fields print as zero), or none.
    static Value strfdate(const Value& dt, std::string_view fmt = "%Y-%m-%d") {
        Value point = Cls::strpdate(dt);
        if (point.isNone()) return point;
        return date::format(point, fmt);
    }

    // The time elapsed since `dt`, in words: "刚刚", "%d秒前", "%d分钟前", "%d小时前",
    // "%d天前", "%d月前", then "%Y-%m-%d %H:%M" from 365 days on; none for a point in the
    // future; `dt` itself when it is no point in time. (`friend` is a C++ keyword.)
    static Value friend_(const Value& dt) {
        Value point = Cls::strptime(dt);
        if (point.isNone()) return dt;
        if (auto words = date::elapsedWording(point, Cls::now())) return *words;
        return Cls::strftime(dt, "%Y-%m-%d %H:%M");
    }

    // Whether the text `dt` is a time of day: H:M or H:M:S, hours 0..23 in one or two
    // digits, minutes and seconds 0..59 likewise, any Unicode decimal digit; one final
    // line feed is allowed. `dt` must be text (TypeError otherwise, none included).
    static bool isTime(const Value& dt) {
        checkArg(dt, "dt", Value::Kind::Text);
        if (dt.isNone()) throw TypeError("expected string or bytes-like object, got 'NoneType'");
        return date::isTimeOfDay(dt.asText());
    }

    // Today's local date; `_time` is accepted and changes nothing.
    static CalendarDate today(const Value& _time = Value()) {
        (void)_time;
        return date::localNow().date();
    }

    // The local wall-clock time now, to the microsecond, without a UTC offset.
    static DateTime now() { return date::localNow(); }

    // `dt` (a date or date-time, or anything strptime reads) shifted by `delta`, e.g.
    // Date::relativedelta("2024-01-01 08:00:00", {.days = 1, .hours = 2}). TypeError when
    // `dt` is no point in time.
    static Value relativedelta(const Value& dt, const Delta& delta = {}) {
        Value point = dt.isDate() || dt.isDateTime() ? dt : Cls::strptime(dt);
        return date::shift(point, delta);
    }

    // How far `dt2` lies after `dt1` at the precision `freq`: calendar years, month starts
    // passed, Sunday-based weeks, or whole days, hours or minutes between the points cut
    // to that unit (an int), or seconds between the whole seconds (a float). TypeError
    // for points that cannot be ordered (none, a date against a date-time); KeyError for
    // an unknown `freq`.
    static Value diff(const Value& dt1, const Value& dt2, const Value& freq = SECOND) {
        Value p1 = Cls::strptime(dt1), p2 = Cls::strptime(dt2);
        const Value& base = date::before(p2, p1) ? p2 : p1;
        if (freq == Value(YEAR)) return yearOf_(p2) - yearOf_(p1);
        if (freq == Value(MONTH)) return date::monthIndex(p2) - date::monthIndex(p1);
        if (freq == Value(WEEK)) {
            Value origin = weekOrigin_(base);
            return weekNumber_(origin, p2) - weekNumber_(origin, p1);
        }
        std::string fmt = formatOf_(freq);
        Value t1 = Cls::strptime(Cls::strftime(p1, fmt)), t2 = Cls::strptime(Cls::strftime(p2, fmt));
        double seconds = date::secondsBetween(t1, t2);
        if (freq == Value(DAY)) return static_cast<std::int64_t>(seconds / 86400);
        if (freq == Value(HOUR)) return static_cast<std::int64_t>(seconds / 3600);
        if (freq == Value(MINUTE)) return static_cast<std::int64_t>(seconds / 60);
        return seconds;
    }

    // Whether both points fall in the same unit of `freq`. Points that are no points in
    // time compare as none (two of them are equal), except at WEEK, where they raise
    // TypeError as in diff.
    static bool isEqual(const Value& dt1, const Value& dt2, const Value& freq = SECOND) {
        Value p1 = Cls::strptime(dt1), p2 = Cls::strptime(dt2);
        if (freq == Value(WEEK)) {
            Value origin = weekOrigin_(date::before(p2, p1) ? p2 : p1);
            return weekNumber_(origin, p1) == weekNumber_(origin, p2);
        }
        std::string fmt = formatOf_(freq);
        return Cls::strftime(p1, fmt) == Cls::strftime(p2, fmt);
    }

    // Every occurrence of the rule, as date-times, e.g.
    // Date::range({.freq = Date::WEEKLY, .dtstart = "2024-01-01", .count = 3}).
    // ValueError for a rule with neither `count` nor `until` (it would never end), for a
    // rule whose occurrences go on past the year 2582 (the last the recurrence library
    // lists), and for values the rule refuses. `byweekno` numbers the weeks as RFC 5545
    // does (weeks start on `wkst`; week 1 is the first with four days in the year) and is
    // taken with YEARLY only.
    static List range(const Recurrence& rule = {}) {
        Recurrence r = rule;
        if (r.freq.isNone()) r.freq = DAILY;
        r.dtstart = Cls::strptime(r.dtstart);
        r.until = Cls::strptime(r.until);
        return date::occurrences(r);
    }

    // Daily occurrences; parameters in order: dtstart, until, interval, wkst, count, cache.
    static List rangeDays(const Value& dtstart = Value(), const Value& until = Value(),
                          const Value& interval = 1, const Value& wkst = Value(),
                          const Value& count = Value(), const Value& cache = false) {
        return Cls::range({.freq = DAILY, .dtstart = dtstart, .until = until, .interval = interval,
                           .wkst = wkst, .count = count, .cache = cache});
    }

    // Daily occurrences on working days (Monday to Friday); `interval` counts calendar
    // days, `count` the working days listed.
    static List rangeWeekdays(const Value& dtstart = Value(), const Value& until = Value(),
                              const Value& interval = 1, const Value& wkst = Value(),
                              const Value& count = Value(), const Value& cache = false) {
        return Cls::range({.freq = DAILY, .dtstart = dtstart, .until = until, .interval = interval,
                           .wkst = wkst, .count = count, .byweekday = WEEKDAYS, .cache = cache});
    }

private:
    static std::int64_t yearOf_(const Value& point) { return std::stoll(Cls::strftime(point, "%Y").asText()); }
    // The Sunday on or before `base`, at its clock time.
    static Value weekOrigin_(const Value& base) {
        int weekday = std::stoi(Cls::strftime(base, "%w").asText());
        return Cls::relativedelta(base, {.days = -weekday});
    }
    static std::int64_t weekNumber_(const Value& origin, const Value& point) {
        std::int64_t days = date::daysBetween(origin, point);
        return days >= 0 ? days / 7 : -((-days + 6) / 7);
    }
    static std::string formatOf_(const Value& freq) {
        const Value* fmt = Cls::fmts_.lookup(freq);
        if (!fmt) throw KeyError(freq.repr());
        return fmt->asText();
    }
};

struct Date : DateOps<Date> {};

extern template struct DateOps<Date>;

}  // namespace Quendrix
