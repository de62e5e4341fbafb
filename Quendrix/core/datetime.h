// Calendar values: CalendarDate (year, month, day) and DateTime (a wall-clock date and time
// down to microseconds, with an optional UTC offset). A DateTime without an offset stands
// for local wall-clock time. Years run from 1 to 9999.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace Quendrix {

class CalendarDate {
public:
    // Raises ValueError for a field out of range.
    CalendarDate(int year, int month, int day);
    // Days since 0001-01-01 (which is day 1).
    static CalendarDate fromOrdinal(std::int64_t ordinal);

    int year() const noexcept { return year_; }
    int month() const noexcept { return month_; }
    int day() const noexcept { return day_; }
    std::int64_t toOrdinal() const noexcept;
    int weekday() const noexcept;  // Monday 0 .. Sunday 6
    int dayOfYear() const noexcept;  // 1 .. 366

    std::string str() const;   // 2024-01-31
    std::string repr() const;  // datetime.date(2024, 1, 31)

    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;

    static bool isLeap(int year) noexcept;
    static int daysInMonth(int year, int month) noexcept;

private:
    int year_, month_, day_;
};

class DateTime {
public:
    static constexpr std::int64_t kMicrosPerSecond = 1'000'000;
    static constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

    // Raises ValueError for a field out of range. `utcOffset` is in seconds east of UTC,
    // strictly within one day.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int microsecond = 0, std::optional<int> utcOffset = std::nullopt);
    DateTime(const CalendarDate& date, std::optional<int> utcOffset = std::nullopt);
    // From microseconds since 0001-01-01 00:00:00 on the wall clock.
    static DateTime fromWallMicros(std::int64_t micros, std::optional<int> utcOffset = std::nullopt);

    // The local wall-clock time of a Unix timestamp (seconds, with fraction), no offset.
    static DateTime fromTimestampLocal(double seconds);
    // The instant as a Unix timestamp: with an offset that offset applies, without one the
    // wall-clock reading is taken as local time. Raises ValueError where the clock cannot.
    double timestamp() const;

    int year() const noexcept;
    int month() const noexcept;
    int day() const noexcept;
    int hour() const noexcept;
    int minute() const noexcept;
    int second() const noexcept;
    int microsecond() const noexcept;
    int weekday() const noexcept;  // Monday 0 .. Sunday 6
    CalendarDate date() const;
    // Microseconds since the day's midnight on the wall clock.
    std::int64_t microsOfDay() const noexcept { return micros_ % kMicrosPerDay; }
    const std::optional<int>& utcOffset() const noexcept { return offset_; }
    std::int64_t wallMicros() const noexcept { return micros_; }
    // Microseconds since 0001-01-01 UTC; only meaningful with an offset.
    std::int64_t utcMicros() const noexcept;

    DateTime withOffset(std::optional<int> utcOffset) const;
    DateTime plusMicros(std::int64_t micros) const;  // ValueError when out of range

    std::string str() const;   // 2024-01-31 08:00:00[.ffffff][+08:00]
    std::string repr() const;  // datetime.datetime(2024, 1, 31, 8, 0)

    // Equal when both are naive and the readings match, or both carry an offset and
    // denote the same instant; a naive and an aware value are never equal.
    friend bool operator==(const DateTime& a, const DateTime& b) noexcept;
    // Ordering of two naive or two aware values; nothing for a mix.
    static std::optional<std::strong_ordering> compare(const DateTime& a, const DateTime& b) noexcept;

    static constexpr std::int64_t kMinMicros = 0;
    static std::int64_t maxMicros() noexcept;

private:
    DateTime() = default;
    std::int64_t micros_ = 0;
    std::optional<int> offset_;
};

}  // namespace Quendrix
