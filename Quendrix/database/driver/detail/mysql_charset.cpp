#include "Quendrix/database/driver/detail/mysql_charset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <span>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix::detail::mysql {

namespace {

using Run = SessionText::Run;

#include "Quendrix/database/driver/detail/mysql_charset_tables.inc"

struct Known {
    const char* name;
    const char* sent;
    const char* converter;
    std::span<const Run> units;
    bool pairs;  // a byte 0x81-0xFE and a byte 0x40-0xFE other than 0x7F make one unit
};

// ICU's converters, corrected by the units the server reads otherwise
// (mysql_charset_tables.inc, written from the server's own conversions): there the
// server's reading holds, and a character ICU writes as such a unit has no form in the set
// unless the server reads another unit as it. ICU's latin1 and ascii are the server's;
// gbk and big5 lose the euro sign, ICU's private-use characters and big5's box-drawing
// extensions, which the server stores but reads as "?"; MariaDB has no gb18030.
constexpr std::array<Known, 8> kKnown{{
    {"utf8mb4", "utf8mb4", nullptr, {}, false},
    {"utf8", "utf8mb4", nullptr, {}, false},
    {"utf8mb3", "utf8mb4", nullptr, {}, false},
    {"ascii", "ascii", "US-ASCII", kAsciiUnits, false},
    {"latin1", "latin1", "windows-1252", kLatin1Units, false},
    {"gbk", "gbk", "GBK", kGbkUnits, true},
    {"gb18030", "gb18030", "gb18030", kGb18030Units, false},
    {"big5", "big5", "windows-950-2000", kBig5Units, true},
}};

[[noreturn]] void unmappable(char32_t c, const std::string& charset) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string text;
    unicode::append(text, c);
    throw EncodingError(std::string("the character ") + code + " " + quoteForMessage(text) +
                        " has no form in the connection's character set " + quoteForMessage(charset));
}

bool isTrail(unsigned b) noexcept { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

void appendUnit(std::string& out, unsigned unit) {
    if (unit > 0xFF) out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
}

}  // namespace

struct SessionText::Tables {
    std::span<const Run> byBytes;
    std::vector<Run> byCharacter;  // the runs of characters, by character
    std::vector<char32_t> refused;  // sorted
    bool pairs = false;

    // What the server reads `unit` as when the runs hold it: the character, or 0 for none.
    const Run* runOf(unsigned unit) const noexcept {
        auto it = std::upper_bound(byBytes.begin(), byBytes.end(), unit,
                                   [](unsigned u, const Run& r) { return u < r.bytes; });
        if (it == byBytes.begin()) return nullptr;
        --it;
        return unit < unsigned{it->bytes} + it->count ? &*it : nullptr;
    }
    // The unit the server reads as `c` when the runs give one (0: none).
    unsigned unitOf(char32_t c) const noexcept {
        auto it = std::upper_bound(byCharacter.begin(), byCharacter.end(), c,
                                   [](char32_t x, const Run& r) { return x < r.first; });
        if (it == byCharacter.begin()) return 0;
        --it;
        return c < it->first + it->count ? it->bytes + static_cast<unsigned>(c - it->first) : 0;
    }
    bool isRefused(char32_t c) const noexcept { return std::binary_search(refused.begin(), refused.end(), c); }
};

namespace {

SessionText::Tables tablesOf(const Known& k) {
    SessionText::Tables t;
    t.byBytes = k.units;
    t.pairs = k.pairs;
    for (const Run& r : k.units)
        if (r.first) t.byCharacter.push_back(r);
    // Of the units of one character, the last one (by bytes) is the one written, as the
    // server writes it.
    std::stable_sort(t.byCharacter.begin(), t.byCharacter.end(),
                     [](const Run& a, const Run& b) { return a.first < b.first; });
    // A character ICU writes as a unit of the runs is something else, or nothing, to the
    // server: it has no form here unless a run gives it one.
    unicode::Converter icu(k.converter);
    for (const Run& r : k.units)
        for (unsigned unit = r.bytes; unit < unsigned{r.bytes} + r.count; ++unit) {
            if (unit > 0xFF && !isTrail(unit & 0xFF)) continue;
            std::string bytes, utf8, back;
            appendUnit(bytes, unit);
            if (!icu.toUtf8(bytes, utf8)) continue;
            std::size_t at = 0;
            const char32_t c = unicode::decode(utf8, at);
            if (at == utf8.size() && t.unitOf(c) == 0 && icu.fromUtf8(utf8, back) && back == bytes)
                t.refused.push_back(c);
        }
    std::sort(t.refused.begin(), t.refused.end());
    return t;
}

// The tables of the set kKnown[index] holds, built at their first use.
const SessionText::Tables& tablesOf(std::size_t index) {
    static std::array<std::once_flag, kKnown.size()> once;
    static std::array<SessionText::Tables, kKnown.size()> tables;
    std::call_once(once[index], [index] { tables[index] = tablesOf(kKnown[index]); });
    return tables[index];
}

}  // namespace

SessionCharset sessionCharset(const std::optional<std::string>& configured) {
    if (!configured || configured->empty()) return {"utf8mb4", nullptr};
    const std::string name = unicode::lower(*configured);
    for (const Known& k : kKnown)
        if (name == k.name) return {k.sent, k.converter};
    std::string names;
    for (const Known& k : kKnown) names += std::string(names.empty() ? "" : ", ") + k.name;
    throw ValueError("connection option 'charset' names a character set whose text Quendrix cannot convert: " +
                     quoteForMessage(*configured) + " (it converts " + names + ")");
}

SessionText::SessionText(const SessionCharset& charset)
    : name_(charset.name), icu_(std::make_unique<unicode::Converter>(charset.converter)), tables_(nullptr) {
    for (std::size_t i = 0; i < kKnown.size(); ++i)
        if (name_ == kKnown[i].sent && kKnown[i].converter) tables_ = &tablesOf(i);
    if (!tables_) throw ValueError("Quendrix cannot convert the character set " + quoteForMessage(name_));
}

SessionText::~SessionText() = default;

void SessionText::fromUtf8(std::string_view utf8, std::string& out) {
    const std::size_t start = out.size();
    auto piece = [&](std::string_view text) {
        if (!icu_->fromUtf8(text, out)) {
            out.resize(start);
            unmappable(icu_->unmapped(), name_);
        }
    };
    std::size_t done = 0;
    if (!tables_->byBytes.empty()) {
        for (std::size_t i = 0; i < utf8.size();) {
            if (static_cast<unsigned char>(utf8[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t at = i;
            const char32_t c = unicode::decode(utf8, i);
            if (tables_->isRefused(c)) {
                out.resize(start);
                unmappable(c, name_);
            }
            if (const unsigned unit = tables_->unitOf(c)) {
                piece(utf8.substr(done, at - done));
                appendUnit(out, unit);
                done = i;
            }
        }
    }
    piece(utf8.substr(done));
}

bool SessionText::toUtf8(std::string_view bytes, std::string& out) {
    if (tables_->byBytes.empty()) return icu_->toUtf8(bytes, out);
    const std::size_t start = out.size();
    auto fail = [&] {
        out.resize(start);
        return false;
    };
    // Units the runs do not hold go to ICU together; ICU reads them as the server does (the
    // runs hold every other unit, and no ASCII byte). A unit the runs give another character
    // is read as that; one the server has no character for is read as ICU reads it, so text
    // stored before such characters were refused (it reads back as "?" to the server) stays
    // readable as what was written. In a set of pairs a byte that is no pair is read alone.
    std::size_t done = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const bool pair = tables_->pairs && lead >= 0x81 && lead <= 0xFE && i + 1 < bytes.size() &&
                          isTrail(static_cast<unsigned char>(bytes[i + 1]));
        const unsigned unit = pair ? lead << 8 | static_cast<unsigned char>(bytes[i + 1]) : lead;
        const Run* run = tables_->runOf(unit);
        if (run && !run->first) run = nullptr;
        if (!run && (pair || !tables_->pairs)) {
            i += pair ? 2 : 1;
            continue;
        }
        if (!icu_->toUtf8(bytes.substr(done, i - done), out)) return fail();
        if (run) {
            unicode::append(out, run->first + (unit - run->bytes));
        } else if (!icu_->toUtf8(bytes.substr(i, 1), out)) {
            return fail();
        }
        i += pair ? 2 : 1;
        done = i;
    }
    if (!icu_->toUtf8(bytes.substr(done), out)) return fail();
    return true;
}

}  // namespace Quendrix::detail::mysql
