// Calendar arithmetic of Date: relative deltas (our own) and recurrence rules (libical).
#include <algorithm>
#include <string>
#include <vector>

#include <libical/ical.h>

#include "Quendrix/helper/_date.h"

namespace Quendrix::date {

namespace {

constexpr std::int64_t kMicrosPerDay = DateTime::kMicrosPerDay;
constexpr std::int64_t kMicrosPerSecond = DateTime::kMicrosPerSecond;

int setting(const std::optional<int>& v, int lo, int hi, const char* name) {
    if (*v < lo || *v > hi)
        throw ValueError(std::string(name) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi) +
                         ", got " + std::to_string(*v));
    return *v;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw ValueError("date value out of range");
    return r;
}

std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw ValueError("date value out of range");
    return r;
}

// Month and day of the `n`-th day of a leap or a non-leap year.
std::pair<int, int> monthDayOf(int n, bool leap) {
    CalendarDate day = CalendarDate::fromOrdinal(CalendarDate(leap ? 2024 : 2023, 1, 1).toOrdinal() + n - 1);
    return {day.month(), day.day()};
}

}  // namespace

Value shift(const Value& point, const DateConstants::Delta& d) {
    if (!point.isDate() && !point.isDateTime())
        throw TypeError("a date or date-time is needed to shift, got " + point.typeName());
    const bool timeFields = d.hours || d.minutes || d.seconds || d.microseconds || d.hour || d.minute || d.second ||
                            d.microsecond;
    CalendarDate start = point.isDate() ? point.asDate() : point.asDateTime().date();
    std::int64_t clock = point.isDate() ? 0 : point.asDateTime().microsOfDay();
    std::optional<int> offset = point.isDate() ? std::nullopt : point.asDateTime().utcOffset();

    // 1. Settings.
    int year = d.year ? setting(d.year, 1, 9999, "year") : start.year();
    int month = d.month ? setting(d.month, 1, 12, "month") : start.month();
    int day = d.day ? setting(d.day, 1, 31, "day") : start.day();
    if (d.nlyearday) std::tie(month, day) = monthDayOf(setting(d.nlyearday, 1, 365, "nlyearday"), false);
    if (d.yearday) {
        bool leap = CalendarDate::isLeap(year);
        std::tie(month, day) = monthDayOf(setting(d.yearday, 1, leap ? 366 : 365, "yearday"), leap);
    }
    std::int64_t h = clock / (3600 * kMicrosPerSecond), m = clock / (60 * kMicrosPerSecond) % 60,
                 s = clock / kMicrosPerSecond % 60, us = clock % kMicrosPerSecond;
    if (d.hour) h = setting(d.hour, 0, 23, "hour");
    if (d.minute) m = setting(d.minute, 0, 59, "minute");
    if (d.second) s = setting(d.second, 0, 59, "second");
    if (d.microsecond) us = setting(d.microsecond, 0, 999999, "microsecond");
    clock = ((h * 60 + m) * 60 + s) * kMicrosPerSecond + us;

    // 2. Years and months, the day cut to the month reached.
    std::int64_t months = checkedAdd(checkedAdd(year * 12LL + month - 1, checkedMul(d.years, 12)), d.months);
    if (months < 12 || months >= 10000 * 12LL) throw ValueError("year is out of range");
    year = static_cast<int>(months / 12);
    month = static_cast<int>(months % 12) + 1;
    day = std::min(day, CalendarDate::daysInMonth(year, month));

    // 3. Exact amounts.
    std::int64_t days = checkedAdd(checkedMul(d.weeks, 7), d.days);
    if (CalendarDate::isLeap(year) && month > 2) days = checkedAdd(days, d.leapdays);
    std::int64_t micros = (CalendarDate(year, month, day).toOrdinal() - 1) * kMicrosPerDay + clock;
    micros = checkedAdd(micros, checkedMul(days, kMicrosPerDay));
    micros = checkedAdd(micros, checkedMul(d.hours, 3600 * kMicrosPerSecond));
    micros = checkedAdd(micros, checkedMul(d.minutes, 60 * kMicrosPerSecond));
    micros = checkedAdd(micros, checkedMul(d.seconds, kMicrosPerSecond));
    micros = checkedAdd(micros, d.microseconds);
    DateTime result = DateTime::fromWallMicros(micros, offset);

    // 4. Forward to the weekday.
    if (d.weekday) result = result.plusMicros((setting(d.weekday, 0, 6, "weekday") - result.weekday() + 7) % 7 * kMicrosPerDay);

    if (point.isDate() && !timeFields) return result.date();
    return result;
}

// ---------------------------------------------------------------------------------------
// Recurrence rules.

namespace {

std::int64_t integer(const Value& v, const char* name) {
    if (!v.isInt() && !v.isBool()) throw TypeError(std::string(name) + " must be an integer, got " + v.typeName());
    return v.asInt();
}

int integerIn(const Value& v, std::int64_t lo, std::int64_t hi, const char* name) {
    std::int64_t n = integer(v, name);
    if (n < lo || n > hi)
        throw ValueError(std::string(name) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi) +
                         ", got " + std::to_string(n));
    return static_cast<int>(n);
}

// A by-part: none, one integer or a list, tuple or set of them, each within lo..hi and
// not 0 when `nonZero`; sorted, without repeats.
std::vector<int> byList(const Value& v, int lo, int hi, bool nonZero, const char* name) {
    std::vector<int> out;
    if (v.isNone()) return out;
    for (const Value& item : v.isSequence() ? v.items() : std::vector<Value>{v}) {
        int n = integerIn(item, lo, hi, name);
        if (nonZero && n == 0) throw ValueError(std::string(name) + " must not be 0");
        out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

template <std::size_t N>
void fill(short (&field)[N], const std::vector<int>& values, const char* name) {
    if (values.size() > N) throw ValueError(std::string("too many values for ") + name);
    std::size_t k = 0;
    for (int v : values) field[k++] = static_cast<short>(v);
    if (k < N) field[k] = ICAL_RECURRENCE_ARRAY_MAX;
}

template <std::size_t N>
void setPart(short (&field)[N], const Value& v, int lo, int hi, bool nonZero, const char* name) {
    fill(field, byList(v, lo, hi, nonZero, name), name);
}

// Our weekday numbers (Monday 0) as libical's weekdays (Sunday 1).
short icalWeekday(int weekday) { return static_cast<short>(weekday == 6 ? ICAL_SUNDAY_WEEKDAY : weekday + 2); }

icaltimetype icalTime(const DateTime& t) {
    icaltimetype it = icaltime_null_time();
    CalendarDate day = t.date();
    it.year = day.year();
    it.month = day.month();
    it.day = day.day();
    it.hour = t.hour();
    it.minute = t.minute();
    it.second = t.second();
    it.is_date = 0;
    return it;
}

// libical gives no occurrence after this year: it ends every rule there.
constexpr int kLastRecurrenceYear = 2582;

struct Iterator {
    icalrecur_iterator* it;
    ~Iterator() { icalrecur_iterator_free(it); }
};

}  // namespace

List occurrences(const DateConstants::Recurrence& r) {
    static constexpr icalrecurrencetype_frequency kFreqs[] = {
        ICAL_YEARLY_RECURRENCE, ICAL_MONTHLY_RECURRENCE,  ICAL_WEEKLY_RECURRENCE,  ICAL_DAILY_RECURRENCE,
        ICAL_HOURLY_RECURRENCE, ICAL_MINUTELY_RECURRENCE, ICAL_SECONDLY_RECURRENCE};

    // The start, to the second: libical counts no fractions.
    DateTime start = r.dtstart.isNone() ? localNow()
                     : r.dtstart.isDate() ? DateTime(r.dtstart.asDate())
                                          : r.dtstart.asDateTime();
    start = start.plusMicros(-(start.microsOfDay() % kMicrosPerSecond));
    std::optional<DateTime> until;
    if (r.until.isDate()) {
        until = DateTime(r.until.asDate(), start.utcOffset());
    } else if (r.until.isDateTime()) {
        const DateTime& u = r.until.asDateTime();
        if (u.utcOffset().has_value() != start.utcOffset().has_value())
            throw ValueError("until and dtstart must both carry a UTC offset, or neither");
        // The same instant on the start's clock.
        until = start.utcOffset() ? DateTime::fromWallMicros(u.utcMicros() + *start.utcOffset() * kMicrosPerSecond,
                                                             start.utcOffset())
                                  : u;
    }
    std::optional<std::int64_t> count;
    if (!r.count.isNone()) count = integerIn(r.count, 0, INT32_MAX, "count");
    if (!count && !until)
        throw ValueError("a recurrence needs a count or an until: without either it never ends");
    if (!r.byeaster.isNone()) throw ValueError("byeaster is not supported");

    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    rule.freq = kFreqs[integerIn(r.freq, 0, 6, "freq")];
    rule.interval = static_cast<short>(integerIn(r.interval, 1, 32767, "interval"));
    int wkst = r.wkst.isNone() ? DateConstants::MO : integerIn(r.wkst, 0, 6, "wkst");
    rule.week_start = static_cast<icalrecurrencetype_weekday>(icalWeekday(wkst));
    if (until) rule.until = icalTime(*until);
    setPart(rule.by_second, r.bysecond, 0, 59, false, "bysecond");
    setPart(rule.by_minute, r.byminute, 0, 59, false, "byminute");
    setPart(rule.by_hour, r.byhour, 0, 23, false, "byhour");
    setPart(rule.by_month, r.bymonth, 1, 12, false, "bymonth");
    setPart(rule.by_month_day, r.bymonthday, -31, 31, true, "bymonthday");
    setPart(rule.by_year_day, r.byyearday, -366, 366, true, "byyearday");
    setPart(rule.by_week_no, r.byweekno, -53, 53, true, "byweekno");
    setPart(rule.by_set_pos, r.bysetpos, -366, 366, true, "bysetpos");
    // libical wants the weekdays in the order of the week that `wkst` starts.
    std::vector<int> weekdays = byList(r.byweekday, 0, 6, false, "byweekday");
    std::sort(weekdays.begin(), weekdays.end(), [wkst](int a, int b) { return (a - wkst + 7) % 7 < (b - wkst + 7) % 7; });
    for (int& w : weekdays) w = icalWeekday(w);
    fill(rule.by_day, weekdays, "byweekday");

    List out;
    if (count == 0) return out;
    icalerror_clear_errno();
    Iterator iter{icalrecur_iterator_new(rule, icalTime(start))};
    if (!iter.it) throw ValueError(std::string("the recurrence rule is refused: ") + icalerror_strerror(icalerrno));
    for (;;) {
        icaltimetype t = icalrecur_iterator_next(iter.it);
        if (icaltime_is_null_time(t)) {
            // Before the count was reached, or with an until beyond libical's last year, the
            // rule did not end but was cut off there: a short list would be a wrong answer.
            if (!until || until->date().year() > kLastRecurrenceYear)
                throw ValueError("the recurrence goes on past the year " + std::to_string(kLastRecurrenceYear) +
                                 ", the last one whose occurrences can be listed");
            break;
        }
        DateTime at(t.year, t.month, t.day, t.hour, t.minute, t.second, 0, start.utcOffset());
        if (until && *DateTime::compare(at, *until) > 0) break;
        out.push_back(at);
        if (count && static_cast<std::int64_t>(out.size()) == *count) break;
    }
    return out;
}

}  // namespace Quendrix::date
