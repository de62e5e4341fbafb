// The MySQL client layer's "%s"/"%(name)s" interpolation of a statement with Values of
// every kind, text escaped by Connector/C's own mysql_real_escape_string on a session that
// never connects: in the client's default character set, utf8mb4, and again in gbk, whose
// two-byte characters may end in a backslash (the text, statement and values, converted
// to gbk and the converted bytes escaped, as a gbk connection does).
//
// Input: a value program (value_builder.h) up to its end byte, one byte of flags, then the
// statement.
//   flags & 1     the session's quoting is NO_BACKSLASH_ESCAPES (quotes doubled)
//   flags & 2     the arguments are a map of the stack's values under "0", "1", ...
//   flags & 4     the arguments are the bottom value of the stack itself (any kind)
//   otherwise     the arguments are a list of the stack's values
//   flags >> 3    a mask: the stack's first five values that are text go as bytes
// The statement loses every quote, backslash, backtick and comment character and the
// marker byte, so quoting in the output comes only from the literals written.
//
// Invariants: the interpolation either works or raises a Quendrix error; its work is
// bounded (the statement is limited to 64 KiB here, so lists that share their items stop
// early); every marker byte (0x01, which values' texts may carry) in the output lies inside
// a quoted literal, read with the session's quoting rules and character set, and every
// literal is closed: no value's text ever becomes SQL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/mysql_api.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "Quendrix/database/driver/detail/mysql_literals.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;
namespace mysql = Quendrix::detail::mysql;

namespace {

constexpr char kMarker = '\x01';
constexpr std::size_t kMaxLength = 64 * 1024;

// A session that never connects, for its escaping only: utf8mb4, or gbk.
MYSQL* session(bool noBackslashEscapes, bool gbk) {
    auto make = [](bool quotesDoubled, const char* charset) {
        MYSQL* m = mysql::api().mysql_init(nullptr);
        if (m == nullptr) std::abort();
        if (quotesDoubled) m->server_status |= SERVER_STATUS_NO_BACKSLASH_ESCAPES;
        if (charset != nullptr) m->charset = mysql::api().mariadb_get_charset_by_name(charset);
        if (m->charset == nullptr) std::abort();
        return m;
    };
    static MYSQL* const sessions[2][2] = {{make(false, nullptr), make(false, "gbk")},
                                          {make(true, nullptr), make(true, "gbk")}};
    return sessions[noBackslashEscapes][gbk];
}

// The length of the character at `i`: two bytes for a gbk lead byte and its trail byte.
std::size_t charLength(std::string_view sql, std::size_t i, bool gbk) {
    const auto lead = static_cast<unsigned char>(sql[i]);
    if (!gbk || lead < 0x81 || lead > 0xFE || i + 1 >= sql.size()) return 1;
    const auto trail = static_cast<unsigned char>(sql[i + 1]);
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE) ? 2 : 1;
}

// Whether every marker byte of `sql` lies inside a quoted literal and every literal is
// closed, read as the server reads it: a two-byte character is one, in a literal a doubled
// quote stands for itself, and (unless the quoting is NO_BACKSLASH_ESCAPES) a backslash
// escapes the byte after it.
bool markersQuoted(std::string_view sql, bool backslashEscapes, bool gbk) {
    char quote = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t next = i + charLength(sql, i, gbk);
        if (next == i + 1) {
            if (quote == 0) {
                if (c == kMarker) return false;
                if (c == '\'' || c == '"') quote = c;
            } else if (backslashEscapes && c == '\\') {
                ++next;
            } else if (c == quote) {
                if (next < sql.size() && sql[next] == quote) ++next;
                else quote = 0;
            }
        }
        i = next;
    }
    return quote == 0;
}

bool quotingOrComment(char c) {
    switch (c) {
        case '\'': case '"': case '`': case '\\': case '#': case '-': case '/': case '*': case kMarker:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Builder builder(in);
    builder.run();
    const unsigned flags = in.byte();
    std::string sql;
    while (!in.empty()) {
        const char c = static_cast<char>(in.byte());
        if (!quotingOrComment(c)) sql += c;
    }

    List values;
    for (std::size_t i = 0; i < builder.stack().size(); ++i) {
        const Value& v = builder.stack()[i];
        const bool asBytes = i < 5 && ((flags >> 3) & (1u << i)) != 0 && v.isText();
        values.push_back(asBytes ? Value(Bytes(v.asText())) : v);
    }
    Value args;
    if (flags & 4) {
        args = values.empty() ? Value() : values.front();
    } else if (flags & 2) {
        Map named;
        for (std::size_t i = 0; i < values.size(); ++i) named.set(std::to_string(i), values[i]);
        args = Value(std::move(named));
    } else {
        args = Value(std::move(values));
    }

    const bool noBackslashEscapes = (flags & 1) != 0;
    for (const bool gbk : {false, true}) {
        MYSQL* m = session(noBackslashEscapes, gbk);
        static mysql::SessionText gbkText(mysql::sessionCharset("gbk"));
        const mysql::Escaper escape = [m, gbk](std::string& out, std::string_view text) {
            if (!gbk) return mysql::escapeInto(m, out, text);
            std::string converted;
            gbkText.fromUtf8(text, converted);
            mysql::escapeInto(m, out, converted);
        };
        mysql::StatementWriter write;
        if (gbk) write = [](std::string& out, std::string_view text) { gbkText.fromUtf8(text, out); };
        std::string out;
        try {
            out = mysql::interpolate(sql, args, escape, kMaxLength, write);
        } catch (const Error&) {
            continue;
        }
        if (out.size() > kMaxLength) {
            std::fprintf(stderr, "a statement of %zu bytes passed the limit\n", out.size());
            std::abort();
        }
        if (!markersQuoted(out, !noBackslashEscapes, gbk)) {
            std::fprintf(stderr, "a value's text escaped its literal (%s):\n%s\n", gbk ? "gbk" : "utf8mb4",
                         out.c_str());
            std::abort();
        }
    }
    return 0;
}
