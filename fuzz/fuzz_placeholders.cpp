// The placeholder scanner of the driver base (detail/placeholders: replaceNamed,
// fillPositional, replaceAll) directly and through BaseDriver::getRealSql, the base
// prepareSQL and BaseDriver::rewriteForMysql, on any SQL text with any Bind values.
//
// Input: one byte choosing the shape of the Bind values, a value program of
// value_builder.h (nested at most kShallowNestLevels deep, ended by its end byte), then
// the SQL text. The Bind values are the
// stack as a list (shape 0) or a tuple (1), its pairs as a map of key to value (2), or the
// top value itself (3); with bit 2 of the byte set, each text of the stack that starts
// with "b" stands for bytes (the rest of it). Every text among them (and inside their
// lists, tuples and maps, a few levels down) carries a marker character the SQL text
// never holds. Bind values that print larger than 64 KiB are skipped (printed_size.h):
// larger ones take the same paths and only cost time.
//
// Checked on top of "no crash, no leak, no sanitizer report":
//   - the literal SQL of getRealSql keeps every value inside a quoted literal: a small
//     tokenizer finds every marker inside '...' or "...", whenever the text's own
//     placeholders stand outside literals, comments and quoted names (or inside '...');
//   - the scanner renders each placeholder once and never looks at what it inserted: no
//     more renderings than placeholder characters, and no more output than the text plus
//     what was rendered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/detail/placeholders.h"
#include "Quendrix/database/driver/link_core.h"
#include "fuzz/printed_size.h"
#include "fuzz/quiet.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;
namespace placeholders = Quendrix::detail::placeholders;

namespace {

// U+E000, a private-use character: never in the SQL text, so wherever it shows in the
// output a value put it there.
constexpr std::string_view kMarker = "\xee\x80\x80";
constexpr int kMarkDepth = 4;

std::shared_ptr<BaseDriver>& driver() {
    static std::shared_ptr<BaseDriver> instance;
    return instance;
}

std::string withoutMarkers(std::string text) {
    for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at))
        text.erase(at, kMarker.size());
    return text;
}

// Marking copies containers; a container met many times (shared, or holding itself) is
// copied each time, so the copies of one input are counted and stop at this many.
constexpr int kMarkBudget = 256;

// `v` with a marker on both sides of every text in it, down to kMarkDepth containers
// (new containers; what lies deeper, or beyond the budget, is shared as it is).
Value marked(const Value& v, int& budget, int depth = 0) {
    if (v.isText()) return Value(std::string(kMarker) + v.asText() + std::string(kMarker));
    if (depth >= kMarkDepth || budget <= 0) return v;
    if (v.isList() || v.isTuple()) {
        --budget;
        List items;
        for (const Value& item : v.items()) items.push_back(marked(item, budget, depth + 1));
        return v.isList() ? Value(std::move(items)) : Value(Tuple(items.begin(), items.end()));
    }
    if (v.isMap()) {
        --budget;
        Map map;
        for (const auto& [key, val] : v.asMap()) map.set(key, marked(val, budget, depth + 1));
        return Value(std::move(map));
    }
    return v;
}

// A stack value as a bound value: marked, or bytes when asked for.
Value bound(const Value& v, bool bytes, int& budget) {
    if (bytes && v.isText() && v.asText().starts_with('b')) return Value(Bytes(v.asText().substr(1)));
    return marked(v, budget);
}

// Where a character of SQL text stands, MySQL's way (the literals of getRealSql are
// MySQL's): backslash escapes and doubled quotes inside quoted literals, "#" and "--"
// before a blank or control character begin comments to the end of the line, "/* */"
// comments.
enum class Place { Code, Single, Double, Backtick, LineComment, BlockComment };

class Tokenizer {
public:
    // The place of text[i], then moves on to the next character (or past an escape).
    Place step(std::string_view text, std::size_t& i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const Place here = place_;
        switch (place_) {
            case Place::Code:
                if (c == '\'') place_ = Place::Single;
                else if (c == '"') place_ = Place::Double;
                else if (c == '`') place_ = Place::Backtick;
                else if (c == '#' || (c == '-' && next == '-' && i + 2 < text.size() &&
                                      static_cast<unsigned char>(text[i + 2]) <= ' '))
                    place_ = Place::LineComment;
                else if (c == '/' && next == '*') {
                    place_ = Place::BlockComment;
                    ++i;
                }
                ++i;
                return here;
            case Place::Single:
            case Place::Double: {
                const char quote = place_ == Place::Single ? '\'' : '"';
                if (c == '\\') i += 2;
                else if (c == quote && next == quote) i += 2;
                else {
                    if (c == quote) place_ = Place::Code;
                    ++i;
                }
                return here;
            }
            case Place::Backtick:
                if (c == '`' && next == '`') ++i;
                else if (c == '`') place_ = Place::Code;
                ++i;
                return here;
            case Place::LineComment:
                if (c == '\n') place_ = Place::Code;
                ++i;
                return here;
            case Place::BlockComment:
                if (c == '*' && next == '/') {
                    place_ = Place::Code;
                    ++i;
                }
                ++i;
                return here;
        }
        ++i;
        return here;
    }

private:
    Place place_ = Place::Code;
};

// Whether every placeholder character of `sql` stands in code or inside '...', where a
// rendered literal cannot end the literal around it.
bool placeholdersInCode(std::string_view sql) {
    Tokenizer tokens;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        const Place place = tokens.step(sql, i);
        if ((c == '?' || c == '%' || c == ':') && place != Place::Code && place != Place::Single) return false;
    }
    return true;
}

// Whether every marker of `out` lies inside a quoted literal.
bool markersInLiterals(std::string_view out) {
    Tokenizer tokens;
    for (std::size_t i = 0; i < out.size();) {
        const bool marker = out.substr(i).starts_with(kMarker);
        const Place place = tokens.step(out, i);
        if (marker && place != Place::Single && place != Place::Double) return false;
    }
    return true;
}

std::size_t count(std::string_view text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

void checkScanner(std::string_view sql, const Value& bind) {
    constexpr std::string_view kRendered = "<v>";
    std::size_t renders = 0;
    const auto positional = [&](const Value&) {
        ++renders;
        return std::string(kRendered);
    };
    const auto named = [&](const Value&, const Value&, const std::string&) {
        ++renders;
        return std::string(kRendered);
    };

    const std::string replaced = placeholders::replaceAll(sql, '?', "%s");
    if (replaced.size() != sql.size() + count(sql, '?')) __builtin_trap();

    if (bind.isList() || bind.isTuple()) {
        try {
            const std::string out = placeholders::fillPositional(sql, bind.sequence(), positional);
            if (renders != bind.sequence().size() || renders > count(sql, '?') + count(sql, '%')) __builtin_trap();
            if (out.size() > sql.size() + count(sql, '?') + renders * kRendered.size()) __builtin_trap();
        } catch (const TypeError&) {
        }
    }
    if (bind.isMap()) {
        renders = 0;
        const std::string out = placeholders::replaceNamed(sql, bind.asMap(), named);
        if (renders > count(sql, ':') || out.size() > sql.size() + renders * kRendered.size()) __builtin_trap();
    }
}

void checkDriver(const Value& sql, const Value& bind, bool checkLiterals) {
    BaseDriver& d = *driver();
    try {
        const Value real = d.getRealSql(sql, bind);
        if (checkLiterals && real.isText() && !markersInLiterals(real.asText())) __builtin_trap();
    } catch (const Error&) {
    }
    try {
        (void)d.prepareSQL(sql, bind);
    } catch (const Error&) {
    }
    try {
        (void)BaseDriver::rewriteForMysql(sql, bind);
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietOutput();  // the driver's messages and the engine's notice
    auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    driver() = (*cls)(Map{{"type", "sqlite"}, {"database", ":memory:"}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const int flags = in.byte();
    const int shape = flags % 4;
    const bool bytes = (flags & 4) != 0;
    fuzz::Builder builder(in, fuzz::Builder::kShallowNestLevels);
    builder.run();
    const std::string sqlBytes = withoutMarkers(in.bytes(size));

    Value bind;
    int budget = kMarkBudget;
    const auto& stack = builder.stack();
    switch (shape) {
        case 0:
        case 1: {
            List items;
            for (const Value& v : stack) items.push_back(bound(v, bytes, budget));
            bind = shape == 0 ? Value(std::move(items)) : Value(Tuple(items.begin(), items.end()));
            break;
        }
        case 2: {
            Map map;
            for (std::size_t i = 0; i + 1 < stack.size(); i += 2) {
                try {
                    map.set(stack[i], bound(stack[i + 1], bytes, budget));
                } catch (const Error&) {  // an unhashable key
                }
            }
            bind = Value(std::move(map));
            break;
        }
        default: bind = bound(builder.at(stack.empty() ? 0 : stack.size() - 1), bytes, budget); break;
    }

    // Every value is rendered through its printed form.
    if (!fuzz::PrintedSize::within(bind, std::size_t{1} << 16)) return 0;
    checkScanner(sqlBytes, bind);
    if (isValidUtf8(sqlBytes)) checkDriver(Value(sqlBytes), bind, placeholdersInCode(sqlBytes));
    return 0;
}
