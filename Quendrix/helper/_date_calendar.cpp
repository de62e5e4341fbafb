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

// libical gives no occurrence after this year: it ends every rule there. Rules expanded
// here end there too, so that every rule answers alike.
constexpr int kLastRecurrenceYear = 2582;

[[noreturn]] void throwCutOff() {
    throw ValueError("the recurrence goes on past the year " + std::to_string(kLastRecurrenceYear) +
                     ", the last one whose occurrences can be listed");
}

struct Iterator {
    icalrecur_iterator* it;
    ~Iterator() { icalrecur_iterator_free(it); }
};

// The parts of a rule, checked, as the expansions take them.
struct Parts {
    int freq = 0, interval = 1, wkst = DateConstants::MO;
    std::vector<int> bysecond, byminute, byhour, bymonth, bymonthday, byyearday, byweekno, bysetpos, byweekday;
};

// The bounds of the listing: the start (to the second), the inclusive end on the start's
// clock, and the count.
struct Bounds {
    DateTime start;
    std::optional<DateTime> until;
    std::optional<std::int64_t> count;
};

bool contains(const std::vector<int>& values, int v) { return std::find(values.begin(), values.end(), v) != values.end(); }

// Whether the `n`-th of `length` (a week of the year, a day of the month or of the year) is
// one of `positions`, which count from 1, or from -1 for the last; no positions take all.
bool picked(const std::vector<int>& positions, int n, int length) {
    return positions.empty() || contains(positions, n) || contains(positions, n - length - 1);
}

// The ordinal of the first day of week 1 of `year`, for weeks that start on `wkst`: week 1
// is the first week with four days or more in the year, so the one holding 4 January.
std::int64_t firstWeekStart(int year, int wkst) {
    const CalendarDate jan4(year, 1, 4);
    return jan4.toOrdinal() - (jan4.weekday() - wkst + 7) % 7;
}

// The occurrences of a YEARLY rule with BYWEEKNO, expanded here because libical expands
// BYWEEKNO wrongly (weekdays that are not in the rule, weeks a year does not have, dates
// missed or out of order). The set of each year of the rule: the days of its weeks in
// `byweekno` (numbered from week 1 as above; -1 is its last week, the 52nd or 53rd), kept
// when they are in `bymonth`, `bymonthday` (of their month) and `byyearday` (of their
// calendar year) and fall on a day of `byweekday`; without `byweekday`, `bymonthday` and
// `byyearday` on the weekday of the start. Each day at every time of `byhour`, `byminute`
// and `bysecond` (the start's where one is not given), `bysetpos` picking from the year's
// set in order. Weeks may begin in December of the year before and end in January of the
// year after; so the year before the start's is looked at too.
List weeknoOccurrences(const Parts& p, const Bounds& b) {
    std::vector<int> weekdays = p.byweekday;
    if (weekdays.empty() && p.bymonthday.empty() && p.byyearday.empty()) weekdays.push_back(b.start.weekday());
    const std::vector<int> hours = p.byhour.empty() ? std::vector<int>{b.start.hour()} : p.byhour;
    const std::vector<int> minutes = p.byminute.empty() ? std::vector<int>{b.start.minute()} : p.byminute;
    const std::vector<int> seconds = p.bysecond.empty() ? std::vector<int>{b.start.second()} : p.bysecond;
    const std::int64_t times = static_cast<std::int64_t>(hours.size() * minutes.size() * seconds.size());
    const std::int64_t firstOrdinal = CalendarDate(1, 1, 1).toOrdinal();
    const std::int64_t lastOrdinal = CalendarDate(kLastRecurrenceYear, 12, 31).toOrdinal();

    List out;
    for (int year = std::max(1, b.start.year() - p.interval); year <= kLastRecurrenceYear + 1; year += p.interval) {
        const std::int64_t first = firstWeekStart(year, p.wkst);
        const int weeks = static_cast<int>((firstWeekStart(year + 1, p.wkst) - first) / 7);
        std::vector<CalendarDate> days;
        for (int week = 1; week <= weeks; ++week) {
            if (!picked(p.byweekno, week, weeks)) continue;
            for (std::int64_t ordinal = first + 7 * (week - 1), end = ordinal + 7; ordinal < end; ++ordinal) {
                if (ordinal < firstOrdinal) continue;
                const CalendarDate day = CalendarDate::fromOrdinal(ordinal);
                const int yearLength = CalendarDate::isLeap(day.year()) ? 366 : 365;
                if ((p.bymonth.empty() || contains(p.bymonth, day.month())) &&
                    picked(p.bymonthday, day.day(), CalendarDate::daysInMonth(day.year(), day.month())) &&
                    picked(p.byyearday, day.dayOfYear(), yearLength) &&
                    (weekdays.empty() || contains(weekdays, day.weekday())))
                    days.push_back(day);
            }
        }
        // The year's set in order is every day at every time; `bysetpos` picks positions in it.
        const std::int64_t size = static_cast<std::int64_t>(days.size()) * times;
        std::vector<std::int64_t> positions;
        for (int pos : p.bysetpos) {
            const std::int64_t i = pos > 0 ? pos - 1 : size + pos;
            if (i >= 0 && i < size) positions.push_back(i);
        }
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        const std::int64_t listed = p.bysetpos.empty() ? size : static_cast<std::int64_t>(positions.size());
        for (std::int64_t k = 0; k < listed; ++k) {
            const std::int64_t i = p.bysetpos.empty() ? k : positions[static_cast<std::size_t>(k)];
            const CalendarDate& day = days[static_cast<std::size_t>(i / times)];
            const std::size_t t = static_cast<std::size_t>(i % times);
            const DateTime at(day.year(), day.month(), day.day(), hours[t / (minutes.size() * seconds.size())],
                              minutes[t / seconds.size() % minutes.size()], seconds[t % seconds.size()], 0,
                              b.start.utcOffset());
            if (*DateTime::compare(at, b.start) < 0) continue;
            if (b.until && *DateTime::compare(at, *b.until) > 0) return out;
            if (day.toOrdinal() > lastOrdinal) throwCutOff();
            out.push_back(at);
            if (b.count && static_cast<std::int64_t>(out.size()) == *b.count) return out;
        }
    }
    if (!b.until || b.until->date().year() > kLastRecurrenceYear) throwCutOff();
    return out;
}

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

    Parts p;
    p.freq = integerIn(r.freq, 0, 6, "freq");
    p.interval = integerIn(r.interval, 1, 32767, "interval");
    p.wkst = r.wkst.isNone() ? DateConstants::MO : integerIn(r.wkst, 0, 6, "wkst");
    p.bysecond = byList(r.bysecond, 0, 59, false, "bysecond");
    p.byminute = byList(r.byminute, 0, 59, false, "byminute");
    p.byhour = byList(r.byhour, 0, 23, false, "byhour");
    p.bymonth = byList(r.bymonth, 1, 12, false, "bymonth");
    p.bymonthday = byList(r.bymonthday, -31, 31, true, "bymonthday");
    p.byyearday = byList(r.byyearday, -366, 366, true, "byyearday");
    p.byweekno = byList(r.byweekno, -53, 53, true, "byweekno");
    p.bysetpos = byList(r.bysetpos, -366, 366, true, "bysetpos");
    p.byweekday = byList(r.byweekday, 0, 6, false, "byweekday");

    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    rule.freq = kFreqs[p.freq];
    rule.interval = static_cast<short>(p.interval);
    rule.week_start = static_cast<icalrecurrencetype_weekday>(icalWeekday(p.wkst));
    if (until) rule.until = icalTime(*until);
    fill(rule.by_second, p.bysecond, "bysecond");
    fill(rule.by_minute, p.byminute, "byminute");
    fill(rule.by_hour, p.byhour, "byhour");
    fill(rule.by_month, p.bymonth, "bymonth");
    fill(rule.by_month_day, p.bymonthday, "bymonthday");
    fill(rule.by_year_day, p.byyearday, "byyearday");
    fill(rule.by_week_no, p.byweekno, "byweekno");
    fill(rule.by_set_pos, p.bysetpos, "bysetpos");
    // libical wants the weekdays in the order of the week that `wkst` starts.
    std::vector<int> weekdays = p.byweekday;
    const int wkst = p.wkst;
    std::sort(weekdays.begin(), weekdays.end(), [wkst](int a, int b) { return (a - wkst + 7) % 7 < (b - wkst + 7) % 7; });
    for (int& w : weekdays) w = icalWeekday(w);
    fill(rule.by_day, weekdays, "byweekday");

    List out;
    if (count == 0) return out;
    if (p.freq == DateConstants::YEARLY && !p.byweekno.empty()) return weeknoOccurrences(p, {start, until, count});
    icalerror_clear_errno();
    Iterator iter{icalrecur_iterator_new(rule, icalTime(start))};
    if (!iter.it) throw ValueError(std::string("the recurrence rule is refused: ") + icalerror_strerror(icalerrno));
    for (;;) {
        icaltimetype t = icalrecur_iterator_next(iter.it);
        if (icaltime_is_null_time(t)) {
            // Before the count was reached, or with an until beyond libical's last year, the
            // rule did not end but was cut off there: a short list would be a wrong answer.
            if (!until || until->date().year() > kLastRecurrenceYear) throwCutOff();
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
