/*
 * Turns a MySQL result set into rows of Values. readRows first has columnsOf build the column
 * descriptions once per result. For each column, columnsOf picks a conversion kind from the MySQL
 * type, checks that a non-binary text column comes in the session's character set, and converts
 * the name to UTF-8 for the row shape. Each fetched row then gets a fresh map from that shape, and
 * convert writes each column's raw bytes into its slot. When a typed parse fails, convert falls
 * back to text, which must be valid UTF-8 or convertible by the column's SessionText.
 */
#include "Quendrix/database/driver/detail/mysql_columns.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/rows.h"
#include "Quendrix/database/driver/detail/mysql_api.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"

namespace Quendrix::detail::mysql {

namespace {

// Binary character set number: such strings are bytes, not text.
constexpr unsigned kBinaryCharset = 63;

// The Value kind a column's raw bytes become, chosen once per column by conversionOf; None is for
// columns of type NULL.
enum class Conv : std::uint8_t { Int, Decimal, Float, Date, DateTime, Bytes, Text, None };

struct Column {
    std::string name;
    Conv conv;
    // Taken from UNSIGNED_FLAG; lets an integer too large for int64 become a Decimal instead of
    // falling back to text.
    bool isUnsigned;
    SessionText* text;  // converts the session's text; none for UTF-8
};

// The columns of a result, and the shape of its rows (one key per column name).
struct Columns {
    std::vector<Column> list;
    RowShape shape;
};

// Reads exactly n ASCII digits with no sign, e.g. "0042" with n 4 gives 42; on a non-digit it
// returns false and leaves out unchanged. Callers pass n of at most 6, so v cannot overflow.
bool digits(const char* p, int n, int& out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

// With no SessionText the bytes must already be UTF-8 and go in through putText. With one, they
// are converted first and the result goes in through trustedText.
void putTextValue(const Column& col, const char* p, std::size_t len, Value& out) {
    if (!col.text) {
        if (!putText(out, std::string_view(p, len)))
            throw EncodingError("column " + quoteForMessage(col.name) + " holds text that is not valid UTF-8");
        return;
    }
    std::string utf8;
    if (!col.text->toUtf8(std::string_view(p, len), utf8))
        throw EncodingError("column " + quoteForMessage(col.name) + " holds text that is not valid " +
                            col.text->name());
    out = trustedText(std::move(utf8));
}

Conv conversionOf(const MYSQL_FIELD& f) {
    switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return Conv::Int;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return Conv::Decimal;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return Conv::Float;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return Conv::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP2:
        return Conv::DateTime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return Conv::Bytes;
    case MYSQL_TYPE_NULL:
        return Conv::None;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VARCHAR:
        // These types carry both binary and character strings; only the character set number tells
        // them apart.
        return f.charsetnr == kBinaryCharset ? Conv::Bytes : Conv::Text;
    default:
        return Conv::Text;  // TIME, ENUM, SET, JSON and whatever else comes as text
    }
}

// Accepts only the 10-byte form YYYY-MM-DD naming a real calendar day. An all-zero date fails the
// y < 1 check, and a February 29 outside a leap year fails daysInMonth, so both stay text.
std::optional<CalendarDate> parseDate(const char* p, std::size_t len) {
    int y, mo, d;
    if (len != 10 || p[4] != '-' || p[7] != '-' || !digits(p, 4, y) || !digits(p + 5, 2, mo) ||
        !digits(p + 8, 2, d))
        return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > CalendarDate::daysInMonth(y, mo)) return std::nullopt;
    return CalendarDate(y, mo, d);
}

std::optional<DateTime> parseDateTime(const char* p, std::size_t len) {
    // The separators are checked before parseDate so that no index past len is read.
    if (len < 19 || p[10] != ' ' || p[13] != ':' || p[16] != ':') return std::nullopt;
    auto date = parseDate(p, 10);
    int h, mi, s, micro = 0;
    if (!date || !digits(p + 11, 2, h) || !digits(p + 14, 2, mi) || !digits(p + 17, 2, s)) return std::nullopt;
    if (len > 19) {
        // Fraction digits after the dot: len 21 gives 1, and a lone trailing dot (len 20) gives 0,
        // which is rejected.
        const auto fraction = static_cast<int>(len - 20);
        if (p[19] != '.' || fraction < 1 || fraction > 6 || !digits(p + 20, fraction, micro)) return std::nullopt;
        // Scales to microseconds: a fraction "5" reads as 5 and is multiplied by 10 five times,
        // giving 500000.
        for (int i = fraction; i < 6; ++i) micro *= 10;
    }
    // Hours above 23 and a seconds value of 60 are rejected, so such values stay text.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return DateTime(date->year(), date->month(), date->day(), h, mi, s, micro);
}

// Writes the value of one column, read as `len` bytes at `p`, in place into `out`.
void convert(const Column& col, const char* p, std::size_t len, Value& out) {
    switch (col.conv) {
    case Conv::Int: {
        std::int64_t v = 0;
        // from_chars must consume every byte. A BIGINT UNSIGNED above the int64 maximum reports
        // out of range and, when the column is unsigned, is kept exactly as a Decimal below.
        auto [end, ec] = std::from_chars(p, p + len, v);
        if (ec == std::errc() && end == p + len) {
            out = Value(v);
            return;
        }
        if (col.isUnsigned) {
            out = Value(Decimal(std::string_view(p, len)));
            return;
        }
        // A signed integer column whose text does not parse falls through to text.
        break;
    }
    case Conv::Decimal:
        out = Value(Decimal(std::string_view(p, len)));
        return;
    case Conv::Float: {
        double v = 0;
        auto [end, ec] = std::from_chars(p, p + len, v);
        if (ec == std::errc() && end == p + len) {
            out = Value(v);
            return;
        }
        break;
    }
    case Conv::Date:
        if (auto d = parseDate(p, len)) {
            out = Value(*d);
            return;
        }
        break;
    case Conv::DateTime:
        if (auto dt = parseDateTime(p, len)) {
            out = Value(*dt);
            return;
        }
        break;
    // Raw bytes are copied with no encoding check, NULs included, since len comes from the fetched
    // lengths.
    case Conv::Bytes:
        out = Value(Bytes(std::string(p, len)));
        return;
    case Conv::None:
        out = Value();
        return;
    case Conv::Text:
        break;
    }
    // Text, and what no other kind can hold (a zero date).
    putTextValue(col, p, len, out);
}

Columns columnsOf(MYSQL_RES* res, SessionText* text) {
    const Api& a = api();
    const unsigned n = a.mysql_num_fields(res);
    const MYSQL_FIELD* fields = a.mysql_fetch_fields(res);
    Columns cols;
    cols.list.reserve(n);
    std::vector<std::string> names;
    names.reserve(n);
    // The set the session converts: the server says which one each text column comes in.
    const std::string_view session = text ? std::string_view(text->name()) : std::string_view("utf8mb4");
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        const std::string_view name(f.name, f.name_length);
        const Conv conv = conversionOf(f);
        // Binary strings need no check. Every other text column must name exactly the session's
        // set, because its bytes are decoded with the session's converter; an unknown set number
        // or a set without a name also fails.
        if (conv == Conv::Text && f.charsetnr != kBinaryCharset) {
            const MARIADB_CHARSET_INFO* set = a.mariadb_get_charset_by_nr(f.charsetnr);
            if (!set || !set->csname || session != set->csname)
                throw EncodingError("result column " + std::to_string(i + 1) +
                                    (isValidUtf8(name) ? " " + quoteForMessage(name) : std::string()) +
                                    " comes in the character set " +
                                    (set && set->csname ? quoteForMessage(set->csname)
                                                        : "number " + std::to_string(f.charsetnr)) +
                                    ", not in the session's " + quoteForMessage(session) +
                                    ": the session's character sets were changed; set the connection's 'charset' "
                                    "instead");
        }
        // Without a converter the name's bytes are kept and checked as UTF-8; with one, toUtf8
        // writes into the string emplace_back just appended.
        if (!text) {
            names.emplace_back(name);
            if (!isValidUtf8(names.back())) throw EncodingError("a result column name is not valid UTF-8");
        } else if (!text->toUtf8(name, names.emplace_back())) {
            throw EncodingError("a result column name is not valid " + text->name());
        }
        cols.list.push_back(Column{names.back(), conv, (f.flags & UNSIGNED_FLAG) != 0, text});
    }
    // The shape is built from the converted names in column order, so index j of cols.list matches
    // slot j of every row.
    cols.shape = RowShape(names);
    return cols;
}

}  // namespace

void readRows(MYSQL_RES* res, List& rows, SessionText* text) {
    // Column metadata is checked before any row is fetched, so a character-set or name error
    // appends nothing to rows.
    const Columns cols = columnsOf(res, text);
    const std::size_t n = cols.list.size();
    const Api& a = api();
    // mysql_fetch_row returns null both at the end and when the result breaks off; rows read
    // before that stay appended.
    while (MYSQL_ROW row = a.mysql_fetch_row(res)) {
        // Lengths are needed because values may hold NUL bytes; row[j] itself is null only for SQL
        // NULL.
        const unsigned long* lengths = a.mysql_fetch_lengths(res);
        Value value = cols.shape.newRow();
        Map& map = value.asMap();
        for (std::size_t j = 0; j < n; ++j) {
            Value& slot = cols.shape.at(map, j);
            // A NULL is written like any value: under a name an earlier column shares, it
            // replaces that column's value.
            if (row[j]) convert(cols.list[j], row[j], lengths[j], slot);
            else slot = Value();
        }
        rows.push_back(std::move(value));
    }
}

}  // namespace Quendrix::detail::mysql
