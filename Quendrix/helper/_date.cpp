/*
 * Implements the date helpers that DateOps calls: reading numbers and text as points in time,
 * formatting, elapsed-time wording, ordering and differences. format() walks the format string
 * itself, writes numeric fields, microseconds and the UTC offset directly, and passes every other
 * directive to the C library's strftime through cDirective(). Every difference goes through
 * microsBetween(), so daysBetween() and secondsBetween() accept the same pairs and raise the same
 * TypeError. Numbers become local time through DateTime::fromTimestampLocal.
 */
#include "Quendrix/helper/_date.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Quendrix/core/quote.h"
#include "Quendrix/core/regex.h"
#include "Quendrix/helper/detail/date_text.h"

namespace Quendrix {

// Explicit instantiation matching the header's extern template, so DateOps<Date>'s members are
// compiled here once.
template struct DateOps<Date>;

namespace date {

namespace {

constexpr std::int64_t kMicrosPerSecond = DateTime::kMicrosPerSecond;

// Microseconds from `from` to `to`: two dates, two date-times without an offset (on the
// wall clock) or two with one (in UTC). Any other pair raises TypeError.
std::int64_t microsBetween(const Value& from, const Value& to) {
    // Dates differ by whole days: 2024-03-01 minus 2024-02-28 is 2 ordinals, so 2 * kMicrosPerDay.
    if (from.isDate() && to.isDate())
        return (to.asDate().toOrdinal() - from.asDate().toOrdinal()) * DateTime::kMicrosPerDay;
    if (from.isDateTime() && to.isDateTime()) {
        const DateTime &a = from.asDateTime(), &b = to.asDateTime();
        // Naive and aware date-times cannot be related, since one has no UTC anchor.
        if (a.utcOffset().has_value() != b.utcOffset().has_value())
            throw TypeError("can't subtract offset-naive and offset-aware datetimes");
        // Aware pairs compare in UTC, so differing offsets still give the true interval; naive
        // pairs compare on the wall clock.
        return a.utcOffset() ? b.utcMicros() - a.utcMicros() : b.wallMicros() - a.wallMicros();
    }
    throw TypeError("unsupported operand type(s) for -: '" + to.typeName() + "' and '" + from.typeName() + "'");
}

// Appends the non-negative `v` in decimal, zero-padded to `width` digits.
void pad(std::string& out, std::int64_t v, int width) {
    // Room for any int64 in decimal; `v` must be non-negative, and a longer number is written
    // whole, e.g. pad(12345, 2) gives "12345", pad(7, 3) gives "007".
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int k = n; k < width; ++k) out += '0';
    while (n > 0) out += buf[--n];
}

// The widest field a directive may ask for ("%5000Y" asks for 5000).
constexpr std::size_t kMaxFieldWidth = 65536;

// One strftime directive (flags, width and modifier included) through the C library.
std::string cDirective(std::string_view directive, const std::tm& tm) {
    // Every digit in the directive counts toward the width, capped at kMaxFieldWidth + 1 so it
    // cannot overflow; "%010d" gives 10.
    std::size_t width = 0;
    for (char c : directive) {
        if (c >= '0' && c <= '9') width = std::min(width * 10 + static_cast<std::size_t>(c - '0'), kMaxFieldWidth + 1);
    }
    if (width > kMaxFieldWidth)
        throw ValueError("strftime directive " + quoteForMessage(directive) + " asks for a field wider than " +
                         std::to_string(kMaxFieldWidth));
    // A leading character keeps a legitimately empty result apart from a result that does
    // not fit. No directive writes more than a few hundred bytes beyond its width.
    std::string f = "|";
    f.append(directive);
    // Start at least 64 bytes, or the width plus the prefix and the terminator.
    std::string buf(std::max<std::size_t>(64, width + 2), '\0');
    for (;;) {
        // strftime returns 0 both for an empty result and for a buffer too small; the "|" prefix
        // makes any success at least 1.
        std::size_t n = std::strftime(buf.data(), buf.size(), f.c_str(), &tm);
        if (n > 0) return buf.substr(1, n - 1);
        // Give up once the buffer is 65536 bytes past the width; otherwise grow fourfold and
        // retry.
        if (buf.size() > width + 65536)
            throw ValueError("strftime directive " + quoteForMessage(directive) + " cannot be formatted");
        buf.resize(buf.size() * 4);
    }
}

// +HHMM[SS], or +HH:MM[:SS] with `colons`.
void appendOffset(std::string& out, int offset, bool colons) {
    // `offset` is in seconds: -19800 gives "-0530" or "-05:30"; seconds appear only when non-zero,
    // so 3661 gives "+010101".
    out += offset < 0 ? '-' : '+';
    int v = offset < 0 ? -offset : offset;
    pad(out, v / 3600, 2);
    if (colons) out += ':';
    pad(out, v / 60 % 60, 2);
    if (v % 60) {
        if (colons) out += ':';
        pad(out, v % 60, 2);
    }
}

}  // namespace

Value toPoint(const Value& dt) {
    // Bools count as numbers (true is 1 second); floor makes -1.5 become -2, not -1.
    if (dt.isBool() || dt.isInt() || dt.isFloat()) {
        double seconds = dt.isFloat() ? dt.asFloat() : static_cast<double>(dt.asInt());
        return DateTime::fromTimestampLocal(std::floor(seconds));
    }
    if (dt.isText()) return readText(dt.asText());
    if (dt.isDate() || dt.isDateTime()) return dt;
    // Any other kind, none included, gives none.
    return Value();
}

Value cutToDate(const Value& point) {
    if (point.isDateTime()) return point.asDateTime().date();
    return point;
}

double timestampOf(const Value& point) {
    // A date becomes a naive midnight DateTime, so its timestamp is in local time.
    return point.isDate() ? DateTime(point.asDate()).timestamp() : point.asDateTime().timestamp();
}

std::string format(const Value& point, std::string_view fmt) {
    CalendarDate day = point.isDate() ? point.asDate() : point.asDateTime().date();
    // A date has clock 0, so its time fields print as zero.
    std::int64_t clock = point.isDate() ? 0 : point.asDateTime().microsOfDay();
    const bool aware = point.isDateTime() && point.asDateTime().utcOffset();
    const int offset = aware ? *point.asDateTime().utcOffset() : 0;
    std::tm tm{};
    tm.tm_year = day.year() - 1900;
    tm.tm_mon = day.month() - 1;
    tm.tm_mday = day.day();
    // Fields come from the microseconds of the day: 45296500000 gives 12:34:56, and %f prints
    // 500000.
    tm.tm_hour = static_cast<int>(clock / (3600 * kMicrosPerSecond));
    tm.tm_min = static_cast<int>(clock / (60 * kMicrosPerSecond) % 60);
    tm.tm_sec = static_cast<int>(clock / kMicrosPerSecond % 60);
    // Maps weekday() 6 to 0 and 0 to 1, as tm_wday counts from Sunday.
    tm.tm_wday = (day.weekday() + 1) % 7;
    tm.tm_yday = day.dayOfYear() - 1;
    // DST unknown; the C library decides for locale directives that use it.
    tm.tm_isdst = -1;

    std::string out;
    std::size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        // Skip the flags, the width digits and one E or O modifier to reach the conversion
        // character.
        std::size_t j = i + 1;
        while (j < fmt.size() && std::string_view("_-0^#").find(fmt[j]) != std::string_view::npos) ++j;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
        if (j < fmt.size() && (fmt[j] == 'E' || fmt[j] == 'O')) ++j;
        // A directive cut off by the end of `fmt`, as in "%Y-%", is copied literally.
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        // The conversion is one whole character, also when it is not ASCII.
        std::size_t end = j + 1;
        while (end < fmt.size() && (static_cast<unsigned char>(fmt[end]) & 0xC0) == 0x80) ++end;
        std::string_view directive = fmt.substr(i, end - i);
        i = end;
        // Anything with flags, a width, a modifier or a multi-byte conversion ("%-d", "%Ey") goes
        // whole to the C library.
        if (directive.size() != 2) {
            out += cDirective(directive, tm);
            continue;
        }
        // The numeric fields, four-digit years, microseconds and the value's own UTC
        // offset are ours; the rest (names, locale forms) is the C library's.
        switch (directive[1]) {
            // Years always get four digits: year 33 prints "0033".
            case 'Y': pad(out, day.year(), 4); break;
            case 'm': pad(out, day.month(), 2); break;
            case 'd': pad(out, day.day(), 2); break;
            case 'H': pad(out, tm.tm_hour, 2); break;
            case 'M': pad(out, tm.tm_min, 2); break;
            case 'S': pad(out, tm.tm_sec, 2); break;
            case 'f': pad(out, clock % kMicrosPerSecond, 6); break;
            case 'j': pad(out, tm.tm_yday + 1, 3); break;
            case 'w': pad(out, tm.tm_wday, 1); break;
            case 'F':
                pad(out, day.year(), 4);
                out += '-';
                pad(out, day.month(), 2);
                out += '-';
                pad(out, day.day(), 2);
                break;
            // A naive point prints nothing for %z.
            case 'z':
                if (aware) appendOffset(out, offset, false);
                break;
            case 'Z':
                // An aware point prints "UTC", plus "+01:00" for an offset of 3600; a zero offset
                // prints "UTC" alone.
                if (aware) {
                    out += "UTC";
                    if (offset != 0) appendOffset(out, offset, true);
                }
                break;
            case '%': out += '%'; break;
            // Names and locale forms (%a, %B, %p, %c) follow the C library's current locale.
            default: out += cDirective(directive, tm);
        }
    }
    return out;
}

bool isTimeOfDay(const std::string& text) {
    // Compiled once on first call; "7:05" and "23:59:59" match, "24:00" does not.
    static const regex::Pattern pattern(R"(^(\d|[01]\d|2[0-3]):(\d|[0-5]\d)(:(\d|[0-5]\d))?$)");
    return pattern.matches(text);
}

DateTime localNow() { return DateTime::fromTimestampLocal(clock::now()); }

std::optional<Value> elapsedWording(const Value& point, const DateTime& now) {
    DateTime at = point.isDate() ? DateTime(point.asDate()) : point.asDateTime();
    // An aware point moves to local wall-clock time, so both sides of the subtraction are naive.
    if (at.utcOffset()) at = DateTime::fromTimestampLocal(at.timestamp());
    // Whole seconds, the fraction dropped.
    std::int64_t seconds = (now.wallMicros() - at.wallMicros()) / kMicrosPerSecond;
    auto words = [](std::int64_t n, const char* unit) { return Value(std::to_string(n) + unit); };
    if (seconds < 0) return Value();
    // Thresholds: up to 10 s and up to 60 s are inclusive; 3600, 86400, 2592000 (30 days) and
    // 31536000 (365 days) are exclusive. 7200 s gives 2 hours.
    if (seconds <= 10) return Value("刚刚");
    if (seconds <= 60) return words(seconds, "秒前");
    if (seconds < 3600) return words(seconds / 60, "分钟前");
    if (seconds < 86400) return words(seconds / 3600, "小时前");
    if (seconds < 2592000) return words(seconds / 86400, "天前");
    if (seconds < 31536000) return words(seconds / 2592000, "月前");
    // Nothing tells the caller to print the date itself instead.
    return std::nullopt;
}

bool before(const Value& a, const Value& b) {
    if (a.isDate() && b.isDate()) return a.asDate() < b.asDate();
    if (a.isDateTime() && b.isDateTime()) {
        auto order = DateTime::compare(a.asDateTime(), b.asDateTime());
        // compare() gives nothing for a naive date-time against an aware one.
        if (!order) throw TypeError("can't compare offset-naive and offset-aware datetimes");
        return *order < 0;
    }
    throw TypeError("'<' not supported between instances of '" + a.typeName() + "' and '" + b.typeName() + "'");
}

std::int64_t daysBetween(const Value& from, const Value& to) {
    std::int64_t micros = microsBetween(from, to);
    std::int64_t days = micros / DateTime::kMicrosPerDay;
    // Rounds down, not toward zero: minus one hour gives 0 by division and a negative remainder,
    // so -1.
    return micros % DateTime::kMicrosPerDay < 0 ? days - 1 : days;
}

double secondsBetween(const Value& from, const Value& to) {
    return static_cast<double>(microsBetween(from, to)) / static_cast<double>(kMicrosPerSecond);
}

std::int64_t monthIndex(const Value& point) {
    CalendarDate day = point.isDate() ? point.asDate() : point.asDateTime().date();
    // Consecutive months differ by 1 across years: 2023-12 gives 24288 and 2024-01 gives 24289.
    return day.year() * 12LL + day.month();
}

}  // namespace date
}  // namespace Quendrix
