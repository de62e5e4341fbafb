// Internal to the _date module: what its sources share beyond the public _date.h. Reading
// texts as points in time (_date_text.cpp): the date-text parser and the natural-language
// fallback.
#pragma once

#include <optional>
#include <string_view>

#include "Quendrix/helper/_date.h"

namespace Quendrix::date {

// The date-time a text writes, or nothing when it is not written in one of these forms
// (white space around the text is ignored):
//   date        2024-01-31, 2024/1/31, 2024.01.31, 2024-01 (the 1st), 20240131
//   date time   the date, "T" or white space, then 8 (with a date only), 8:05, 08:05:09,
//               08:05:09.123456 (or ",123"), or after "T" also 08, 0805, 080509
//   time        8:05, 08:05:09.5: on today's local date
//   zone        after a time, optionally after white space: Z, UTC, GMT, +08, +0800,
//               +08:00, -05:30:15
//   digits      YYYY, YYYYMM, YYYYMMDD, YYYYMMDDHH, YYYYMMDDHHMM, YYYYMMDDHHMMSS
// Fields out of range (2024-02-30, 24:00) are not read.
std::optional<DateTime> parseDateText(std::string_view text);

// Text to a point in time: none for the all-zero date, else the date-text parser, else
// the natural-language reader (loaded on first use; a failed load raises).
Value readText(std::string_view text);

}  // namespace Quendrix::date
