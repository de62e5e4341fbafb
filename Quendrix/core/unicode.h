// Unicode text services over ICU: full case mappings, the white-space class and UTF-8
// iteration. Positions and lengths are in code points.
#pragma once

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

}  // namespace Quendrix::unicode
