/*
 * Implements the calendar types on day and microsecond counts. A CalendarDate converts to an
 * ordinal, where 0001-01-01 is day 1, and back. A DateTime stores one count of microseconds since
 * 0001-01-01 00:00 on the wall clock, plus an optional offset. Every field getter derives from
 * that count, with date() going through fromOrdinal, so fields are validated at construction and
 * later arithmetic is range-checked by fromWallMicros. Aware values compare through utcMicros and
 * naive ones through the raw count, and conversions to Unix time without an offset go through the
 * C library's local-time functions.
 */
#include "Quendrix/core/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Quendrix/core/errors.h"

namespace Quendrix {

namespace {
// Days in the months before month m of a common year, indexed 1..12 with index 0 unused; callers
// add one from March onward in a leap year.
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Counts the days in all years before `year`: for year 5, y = 4 gives 1460 + 1 - 0 + 0 = 1461.
std::int64_t daysBeforeYear(int year) {
    std::int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// Rounds toward minus infinity: floorDiv(-3600, 86400) is -1, where plain / gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Seconds are shown only when the offset is not a whole number of minutes: 19800 gives +05:30 and
// -3661 gives -01:01:01.
std::string formatOffset(int offset) {
    char sign = offset < 0 ? '-' : '+';
    int v = offset < 0 ? -offset : offset;
    char buf[32];
    if (v % 60)
        std::snprintf(buf, sizeof buf, "%c%02d:%02d:%02d", sign, v / 3600, v / 60 % 60, v % 60);
    else
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, v / 3600, v / 60 % 60);
    return buf;
}
}  // namespace

bool CalendarDate::isLeap(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int CalendarDate::daysInMonth(int year, int month) noexcept {
    static constexpr int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month];
}

CalendarDate::CalendarDate(int year, int month, int day) : year_(year), month_(month), day_(day) {
    if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
    if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
    if (day < 1 || day > daysInMonth(year, month)) throw ValueError("day is out of range for month");
}

// 0001-01-01 yields 0 + 0 + 1 = 1; the leap day is added only for months after February.
std::int64_t CalendarDate::toOrdinal() const noexcept {
    std::int64_t days = daysBeforeYear(year_) + kDaysBeforeMonth[month_] + day_;
    if (month_ > 2 && isLeap(year_)) ++days;
    return days;
}

CalendarDate CalendarDate::fromOrdinal(std::int64_t ordinal) {
    if (ordinal < 1 || ordinal > CalendarDate(9999, 12, 31).toOrdinal())
        throw ValueError("ordinal " + std::to_string(ordinal) + " is out of range");
    // Proleptic Gregorian: 400-year cycles of 146097 days.
    std::int64_t n = ordinal - 1;
    // Strips 400-year, 100-year, 4-year and 1-year blocks in turn; what is left in n is the
    // zero-based day within the year.
    std::int64_t n400 = n / 146097;
    n %= 146097;
    std::int64_t n100 = n / 36524;
    n %= 36524;
    std::int64_t n4 = n / 1461;
    n %= 1461;
    std::int64_t n1 = n / 365;
    n %= 365;
    int year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    // When n1 or n100 reaches 4, n is the last day of a leap block, and the divisions have pushed
    // it into the next year. Ordinal 1461 gives n1 = 4 and year 5, so the result is 0004-12-31.
    // Ordinal 146097 gives n100 = 4, so the result is 0400-12-31.
    if (n1 == 4 || n100 == 4) return CalendarDate(year - 1, 12, 31);
    int month = 1;
    // Advances while n is at or past the first day of the next month, counting the leap day from
    // March.
    while (month < 12) {
        int before = kDaysBeforeMonth[month + 1] + (month + 1 > 2 && isLeap(year) ? 1 : 0);
        if (n < before) break;
        ++month;
    }
    int before = kDaysBeforeMonth[month] + (month > 2 && isLeap(year) ? 1 : 0);
    return CalendarDate(year, month, static_cast<int>(n - before + 1));
}

// Ordinal 1, a Monday, gives (1 + 6) % 7 = 0.
int CalendarDate::weekday() const noexcept { return static_cast<int>((toOrdinal() + 6) % 7); }

int CalendarDate::dayOfYear() const noexcept {
    return kDaysBeforeMonth[month_] + day_ + (month_ > 2 && isLeap(year_) ? 1 : 0);
}

std::string CalendarDate::str() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year_, month_, day_);
    return buf;
}

std::string CalendarDate::repr() const {
    return "datetime.date(" + std::to_string(year_) + ", " + std::to_string(month_) + ", " +
           std::to_string(day_) + ")";
}

// ---------------------------------------------------------------------------------------

std::int64_t DateTime::maxMicros() noexcept {
    // Day d begins at (d - 1) * kMicrosPerDay, so one less than the start of the day after
    // 9999-12-31 is its last microsecond.
    return CalendarDate(9999, 12, 31).toOrdinal() * kMicrosPerDay - 1;
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                   std::optional<int> utcOffset) {
    // Built first, so a bad date raises before any time field is checked.
    CalendarDate date(year, month, day);
    if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
    if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
    if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
    if (microsecond < 0 || microsecond > 999999) throw ValueError("microsecond must be in 0..999999");
    if (utcOffset && (*utcOffset <= -86400 || *utcOffset >= 86400))
        throw ValueError("UTC offset must be strictly within one day");
    // 0001-01-02 01:00 gives 1 * kMicrosPerDay + 3600 * kMicrosPerSecond.
    micros_ = (date.toOrdinal() - 1) * kMicrosPerDay +
              ((hour * 60LL + minute) * 60 + second) * kMicrosPerSecond + microsecond;
    offset_ = utcOffset;
}

DateTime::DateTime(const CalendarDate& date, std::optional<int> utcOffset)
    : DateTime(date.year(), date.month(), date.day(), 0, 0, 0, 0, utcOffset) {}

DateTime DateTime::fromWallMicros(std::int64_t micros, std::optional<int> utcOffset) {
    if (micros < kMinMicros || micros > maxMicros()) throw ValueError("date value out of range");
    if (utcOffset && (*utcOffset <= -86400 || *utcOffset >= 86400))
        throw ValueError("UTC offset must be strictly within one day");
    DateTime dt;
    dt.micros_ = micros;
    dt.offset_ = utcOffset;
    return dt;
}

DateTime DateTime::fromTimestampLocal(double seconds) {
    // Rejects NaN, infinities and magnitudes beyond 1e14 seconds before the value is cast to
    // time_t.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        throw ValueError("timestamp out of range for platform time_t");
    double whole = std::floor(seconds);
    auto frac = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
    auto t = static_cast<std::time_t>(whole);
    // Rounding can reach a whole second: for 1.9999996, frac is 1000000, so t becomes 2 and frac
    // becomes 0.
    if (frac >= kMicrosPerSecond) {
        ++t;
        frac -= kMicrosPerSecond;
    }
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw ValueError("timestamp out of range for platform localtime()");
    if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) throw ValueError("year is out of range");
    // tm_sec can be 60 on a leap second; it is clamped because the constructor refuses 60.
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(frac));
}

double DateTime::timestamp() const {
    static const std::int64_t kEpochMicros = (CalendarDate(1970, 1, 1).toOrdinal() - 1) * kMicrosPerDay;
    if (offset_) return static_cast<double>(utcMicros() - kEpochMicros) / 1e6;
    std::tm tm{};
    tm.tm_year = year() - 1900;
    tm.tm_mon = month() - 1;
    tm.tm_mday = day();
    tm.tm_hour = hour();
    tm.tm_min = minute();
    tm.tm_sec = second();
    // A tm_isdst of -1 lets mktime decide on daylight saving for this local reading. The
    // microseconds are added back afterwards because tm has no field for them.
    tm.tm_isdst = -1;
    errno = 0;
    std::time_t t = std::mktime(&tm);
    // -1 is also a valid result, one second before the epoch, so failure is recognised only when
    // mktime has also set errno.
    if (t == static_cast<std::time_t>(-1) && errno != 0) throw ValueError("timestamp out of range for platform");
    return static_cast<double>(t) + microsecond() / 1e6;
}

int DateTime::year() const noexcept { return date().year(); }
int DateTime::month() const noexcept { return date().month(); }
int DateTime::day() const noexcept { return date().day(); }
// micros_ is never negative, so % yields the position within the day directly.
int DateTime::hour() const noexcept { return static_cast<int>(micros_ % kMicrosPerDay / (3600 * kMicrosPerSecond)); }
int DateTime::minute() const noexcept { return static_cast<int>(micros_ % (3600 * kMicrosPerSecond) / (60 * kMicrosPerSecond)); }
int DateTime::second() const noexcept { return static_cast<int>(micros_ % (60 * kMicrosPerSecond) / kMicrosPerSecond); }
int DateTime::microsecond() const noexcept { return static_cast<int>(micros_ % kMicrosPerSecond); }
// micros_ / kMicrosPerDay is the ordinal minus one, so + 7 matches CalendarDate's + 6.
int DateTime::weekday() const noexcept { return static_cast<int>((micros_ / kMicrosPerDay + 7) % 7); }
CalendarDate DateTime::date() const { return CalendarDate::fromOrdinal(micros_ / kMicrosPerDay + 1); }

std::int64_t DateTime::utcMicros() const noexcept {
    // Subtracts the offset east: 08:00 at +08:00 gives 00:00 UTC. A naive value returns its wall
    // count unchanged.
    return micros_ - static_cast<std::int64_t>(offset_.value_or(0)) * kMicrosPerSecond;
}

// Keeps the wall reading and only replaces the offset, so the instant moves; the range and offset
// are re-checked through fromWallMicros.
DateTime DateTime::withOffset(std::optional<int> utcOffset) const { return fromWallMicros(micros_, utcOffset); }

DateTime DateTime::plusMicros(std::int64_t micros) const { return fromWallMicros(micros_ + micros, offset_); }

std::string DateTime::str() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", date().str().c_str(), hour(), minute(), second());
    std::string out = buf;
    if (microsecond()) {
        std::snprintf(buf, sizeof buf, ".%06d", microsecond());
        out += buf;
    }
    if (offset_) out += formatOffset(*offset_);
    return out;
}

std::string DateTime::repr() const {
    CalendarDate d = date();
    std::string out = "datetime.datetime(" + std::to_string(d.year()) + ", " + std::to_string(d.month()) +
                      ", " + std::to_string(d.day()) + ", " + std::to_string(hour()) + ", " +
                      std::to_string(minute());
    // Seconds appear when either they or the microseconds are nonzero, so 08:00:00.5 prints 8, 0,
    // 0, 500000.
    if (second() || microsecond()) out += ", " + std::to_string(second());
    if (microsecond()) out += ", " + std::to_string(microsecond());
    if (offset_) {
        // Offset 0 prints the utc constant. Other offsets print floored days plus seconds, so
        // -3600 becomes days=-1, seconds=82800.
        if (*offset_ == 0) {
            out += ", tzinfo=datetime.timezone.utc";
        } else {
            int v = *offset_;
            std::int64_t days = floorDiv(v, 86400);
            std::int64_t secs = v - days * 86400;
            out += ", tzinfo=datetime.timezone(datetime.timedelta(";
            if (days) out += "days=" + std::to_string(days) + (secs ? ", " : "");
            if (secs) out += "seconds=" + std::to_string(secs);
            out += ")))";
            // Returns early because the string already holds the closing parenthesis of the
            // datetime.
            return out;
        }
    }
    return out + ")";
}

bool operator==(const DateTime& a, const DateTime& b) noexcept {
    // A naive and an aware value are never equal, and compare() returns nullopt for the same mix.
    if (a.offset_.has_value() != b.offset_.has_value()) return false;
    return a.offset_ ? a.utcMicros() == b.utcMicros() : a.micros_ == b.micros_;
}

std::optional<std::strong_ordering> DateTime::compare(const DateTime& a, const DateTime& b) noexcept {
    if (a.offset_.has_value() != b.offset_.has_value()) return std::nullopt;
    return a.offset_ ? a.utcMicros() <=> b.utcMicros() : a.micros_ <=> b.micros_;
}

}  // namespace Quendrix
