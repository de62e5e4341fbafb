// Unicode text services over ICU: full case mappings, the white-space class, UTF-8
// iteration and conversion to and from other character sets. Positions and lengths are in
// code points.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Quendrix::unicode {

// Whether the text holds only ASCII characters.
bool isAscii(std::string_view utf8) noexcept;

// Full Unicode lower-case / upper-case mapping of the whole text (one character may become
// several: "ß" upper-cases to "SS"). ASCII-only text takes a fast path.
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);
// The first character in its full title-case mapping, every other one in full lower case
// ("hELLO" gives "Hello", "ßa" gives "Ssa", "ǆx" gives "ǅx").
std::string capitalize(std::string_view utf8);
// Only the ASCII capitals made small, every other byte kept: the folding of engines that
// tell apart names differing in any other letter's case (SQLite's column and table names).
constexpr char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerAscii(std::string_view text);
// Whether `a` and `b` are the same bytes but for the case of ASCII letters.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// White space: general category Zs, or bidirectional class WS, B or S (tab, line feed,
// U+001C..U+001F, U+0085, U+00A0, U+3000, ...).
bool isSpace(char32_t c) noexcept;
// Printable: not in the categories Cc, Cf, Cs, Co, Cn, Zl, Zp, nor Zs other than the space.
bool isPrintable(char32_t c) noexcept;

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode(std::string_view utf8, std::size_t& pos) noexcept;
void append(std::string& out, char32_t c);
std::size_t length(std::string_view utf8) noexcept;

// The text without leading and trailing white space.
std::string_view strip(std::string_view utf8) noexcept;

// Text converted between UTF-8 and another character set by one of ICU's converters,
// strictly: a character the set has no form for, and bytes that are not text in it, fail
// the conversion; nothing is dropped or replaced (ICU would drop an unmapped invisible
// character such as U+00AD, and put a substitute for others). Text all in ASCII is copied
// as it is when the set writes ASCII as ASCII. One converter serves one thread at a time.
class Converter {
public:
    // ICU's converter of that name; ValueError when ICU has none.
    explicit Converter(const std::string& name);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Appends `utf8` (valid UTF-8) in this character set to `out`. False, `out` as it was,
    // when it holds a character the set has no form for: unmapped() tells which.
    bool fromUtf8(std::string_view utf8, std::string& out);
    // Appends `bytes`, text in this character set, as UTF-8 to `out`. False, `out` as it
    // was, when they are not text in it.
    bool toUtf8(std::string_view bytes, std::string& out);
    // The character the latest fromUtf8 that failed had no form for.
    char32_t unmapped() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Quendrix::unicode
