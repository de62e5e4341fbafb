// The MySQL client layer's "%s"/"%(name)s" interpolation of a statement with Values of
// every kind, text escaped by Connector/C's own mysql_real_escape_string on a session that
// never connects (its character set is the client's default, utf8mb4).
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
// a quoted literal, read with the session's quoting rules, and every literal is closed: no
// value's text ever becomes SQL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/mysql_api.h"
#include "Quendrix/database/driver/detail/mysql_literals.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;
namespace mysql = Quendrix::detail::mysql;

namespace {

constexpr char kMarker = '\x01';
constexpr std::size_t kMaxLength = 64 * 1024;

// A session that never connects, for its escaping only.
MYSQL* session(bool noBackslashEscapes) {
    static MYSQL* const plain = mysql::api().mysql_init(nullptr);
    static MYSQL* const quotesDoubled = [] {
        MYSQL* m = mysql::api().mysql_init(nullptr);
        if (m != nullptr) m->server_status |= SERVER_STATUS_NO_BACKSLASH_ESCAPES;
        return m;
    }();
    MYSQL* m = noBackslashEscapes ? quotesDoubled : plain;
    if (m == nullptr) std::abort();
    return m;
}

// Whether every marker byte of `sql` lies inside a quoted literal and every literal is
// closed. In a literal a doubled quote stands for itself, and (unless the quoting is
// NO_BACKSLASH_ESCAPES) a backslash escapes the byte after it.
bool markersQuoted(std::string_view sql, bool backslashEscapes) {
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote == 0) {
            if (c == kMarker) return false;
            if (c == '\'' || c == '"') quote = c;
        } else if (backslashEscapes && c == '\\') {
            ++i;
        } else if (c == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) ++i;
            else quote = 0;
        }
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
    MYSQL* m = session(noBackslashEscapes);
    const mysql::Escaper escape = [m](std::string& out, std::string_view text) { mysql::escapeInto(m, out, text); };
    std::string out;
    try {
        out = mysql::interpolate(sql, args, escape, kMaxLength);
    } catch (const Error&) {
        return 0;
    }
    if (out.size() > kMaxLength) {
        std::fprintf(stderr, "a statement of %zu bytes passed the limit\n", out.size());
        std::abort();
    }
    if (!markersQuoted(out, !noBackslashEscapes)) {
        std::fprintf(stderr, "a value's text escaped its literal:\n%s\n", out.c_str());
        std::abort();
    }
    return 0;
}
