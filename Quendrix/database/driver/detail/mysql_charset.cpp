#include "Quendrix/database/driver/detail/mysql_charset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix::detail::mysql {

namespace {

using Run = SessionText::Run;

// The server's big5 beside ICU's Windows-950, found by asking the server to convert every
// pair and every character of the Basic Multilingual Plane: these pairs are symbols, kana,
// Cyrillic and circled numbers to the server, where ICU's table has other symbols or
// private-use characters, and seven pairs are no character to it (U+FFFD, which it writes
// as the last of them). On the rest of the set the two agree. Sorted by bytes.
constexpr std::array<Run, 36> kBig5Runs{{
    {0xA145, 0x2022, 1},  {0xA14E, 0xFF64, 1},  {0xA15A, 0xFFFD, 1},  {0xA1C2, 0x203E, 1},  {0xA1C3, 0xFFFD, 1},
    {0xA1C5, 0xFFFD, 1},  {0xA1E3, 0x223C, 1},  {0xA1F2, 0x2641, 1},  {0xA1F3, 0x2609, 1},  {0xA1FE, 0xFFFD, 1},
    {0xA240, 0xFFFD, 1},  {0xA241, 0xFF0F, 1},  {0xA242, 0xFF3C, 1},  {0xA244, 0x00A5, 1},  {0xA246, 0x00A2, 2},
    {0xA2A4, 0x2550, 1},  {0xA2A5, 0x255E, 1},  {0xA2A6, 0x256A, 1},  {0xA2A7, 0x2561, 1},  {0xA2CC, 0xFFFD, 1},
    {0xA2CE, 0xFFFD, 1},  {0xC6A1, 0x30FE, 1},  {0xC6A2, 0x309D, 2},  {0xC6A4, 0x3005, 1},  {0xC6A5, 0x3041, 83},
    {0xC6F8, 0x30A1, 7},  {0xC740, 0x30A8, 63}, {0xC7A1, 0x30E7, 16}, {0xC7B1, 0x0414, 2},  {0xC7B3, 0x0401, 1},
    {0xC7B4, 0x0416, 7},  {0xC7BB, 0x0423, 19}, {0xC7CE, 0x0451, 1},  {0xC7CF, 0x0436, 26}, {0xC7E9, 0x2460, 10},
    {0xC7F3, 0x2474, 10},
}};

struct Known {
    const char* name;
    const char* sent;
    const char* converter;
    std::span<const Run> runs;
};

// ICU's tables are the server's: latin1 and ascii exactly; gbk and big5 (with its runs)
// wherever the server has a character, and ICU holds a few more (the euro sign,
// private-use characters), whose bytes the server refuses as any it cannot read.
constexpr std::array<Known, 8> kKnown{{
    {"utf8mb4", "utf8mb4", nullptr, {}},
    {"utf8", "utf8mb4", nullptr, {}},
    {"utf8mb3", "utf8mb4", nullptr, {}},
    {"ascii", "ascii", "US-ASCII", {}},
    {"latin1", "latin1", "windows-1252", {}},
    {"gbk", "gbk", "GBK", {}},
    {"gb18030", "gb18030", "gb18030", {}},
    {"big5", "big5", "windows-950-2000", kBig5Runs},
}};

const Known* known(const std::string& name) {
    for (const Known& k : kKnown)
        if (name == k.sent && k.converter) return &k;
    return nullptr;
}

[[noreturn]] void unmappable(char32_t c, const std::string& charset) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string text;
    unicode::append(text, c);
    throw EncodingError(std::string("the character ") + code + " " + quoteForMessage(text) +
                        " has no form in the connection's character set " + quoteForMessage(charset));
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
    : name_(charset.name), icu_(std::make_unique<unicode::Converter>(charset.converter)) {
    const Known* k = known(name_);
    if (!k || k->runs.empty()) return;
    byBytes_.assign(k->runs.begin(), k->runs.end());
    byCharacter_ = byBytes_;
    // Of the pairs of one character, the last one (by bytes) is the one written.
    std::stable_sort(byCharacter_.begin(), byCharacter_.end(),
                     [](const Run& a, const Run& b) { return a.first < b.first; });
    // A character ICU writes as such a pair means something else to the server, so it has
    // no form here (unless a run gives it one).
    for (const Run& r : byBytes_)
        for (unsigned pair = r.bytes; pair < unsigned{r.bytes} + r.count; ++pair) {
            const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            std::string utf8, back;
            if (!icu_->toUtf8(std::string_view(bytes, 2), utf8)) continue;
            std::size_t at = 0;
            const char32_t c = unicode::decode(utf8, at);
            if (at == utf8.size() && pairOf(c) == 0 && icu_->fromUtf8(utf8, back) &&
                back == std::string_view(bytes, 2))
                refused_.push_back(c);
        }
    std::sort(refused_.begin(), refused_.end());
}

SessionText::~SessionText() = default;

char32_t SessionText::characterOf(unsigned pair) const noexcept {
    auto it = std::upper_bound(byBytes_.begin(), byBytes_.end(), pair,
                               [](unsigned p, const Run& r) { return p < r.bytes; });
    if (it == byBytes_.begin()) return 0;
    --it;
    return pair < unsigned{it->bytes} + it->count ? it->first + (pair - it->bytes) : 0;
}

unsigned SessionText::pairOf(char32_t c) const noexcept {
    auto it = std::upper_bound(byCharacter_.begin(), byCharacter_.end(), c,
                               [](char32_t x, const Run& r) { return x < r.first; });
    if (it == byCharacter_.begin()) return 0;
    --it;
    return c < it->first + it->count ? it->bytes + static_cast<unsigned>(c - it->first) : 0;
}

bool SessionText::refused(char32_t c) const noexcept {
    return std::binary_search(refused_.begin(), refused_.end(), c);
}

void SessionText::fromUtf8(std::string_view utf8, std::string& out) {
    const std::size_t start = out.size();
    auto piece = [&](std::string_view text) {
        if (!icu_->fromUtf8(text, out)) {
            out.resize(start);
            unmappable(icu_->unmapped(), name_);
        }
    };
    std::size_t done = 0;
    if (!byCharacter_.empty()) {
        for (std::size_t i = 0; i < utf8.size();) {
            if (static_cast<unsigned char>(utf8[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t at = i;
            const char32_t c = unicode::decode(utf8, i);
            if (refused(c)) {
                out.resize(start);
                unmappable(c, name_);
            }
            if (const unsigned pair = pairOf(c)) {
                piece(utf8.substr(done, at - done));
                out += static_cast<char>(pair >> 8);
                out += static_cast<char>(pair & 0xFF);
                done = i;
            }
        }
    }
    piece(utf8.substr(done));
}

bool SessionText::toUtf8(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    std::size_t done = 0;
    bool ok = true;
    if (!byBytes_.empty()) {
        // The sets with runs (big5) start a pair with any byte from 0x81 to 0xFE.
        for (std::size_t i = 0; ok && i < bytes.size();) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            if (lead < 0x81 || lead == 0xFF || i + 1 == bytes.size()) {
                ++i;
                continue;
            }
            const unsigned pair = lead << 8 | static_cast<unsigned char>(bytes[i + 1]);
            if (const char32_t c = characterOf(pair)) {
                ok = icu_->toUtf8(bytes.substr(done, i - done), out);
                unicode::append(out, c);
                done = i + 2;
            }
            i += 2;
        }
    }
    if (ok && icu_->toUtf8(bytes.substr(done), out)) return true;
    out.resize(start);
    return false;
}

}  // namespace Quendrix::detail::mysql
