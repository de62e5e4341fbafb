/*
 * Unicode helpers, with ASCII fast paths in front of ICU: case mappings and white space follow
 * ICU's root-locale rules, and UTF-8 is walked by hand. A Converter pairs an ICU converter for the
 * named set with one for UTF-8, and both are set to fail on any byte or character they cannot
 * carry. Each conversion runs through convertInto, which grows the output as ICU asks and restores
 * it on failure. fromUtf8 then records which character failed, for unmapped().
 */
#include "Quendrix/core/unicode.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/handle.h"

namespace Quendrix::unicode {

bool isAscii(std::string_view s) noexcept {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Maps each byte through the char overload, so bytes at or above 0x80 pass through unchanged.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// ASCII text maps byte for byte. Any other text goes through ICU with the root locale, so no
// single language's special rules, such as Turkish dotted i, apply.
std::string lower(std::string_view utf8) {
    std::string out;
    if (isAscii(utf8)) {
        out.assign(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

std::string upper(std::string_view utf8) {
    std::string out;
    if (isAscii(utf8)) {
        out.assign(utf8);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toUpper(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

std::string capitalize(std::string_view utf8) {
    std::string out;
    // In ASCII, title case and upper case agree, so lowering everything and raising the first byte
    // gives what ICU would: "hELLO" becomes "Hello".
    if (isAscii(utf8)) {
        out = lower(utf8);
        if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // One title-case segment over the whole text, starting exactly at its first character.
    u.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    u.toUTF8String(out);
    return out;
}

namespace {

bool isSpaceByIcu(char32_t c) noexcept {
    auto cp = static_cast<UChar32>(c);
    if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
    UCharDirection d = u_charDirection(cp);
    return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

}  // namespace

bool isSpace(char32_t c) noexcept {
    // ASCII, by far the most frequent, from a table made once by the same rule.
    static const std::array<bool, 128> ascii = [] {
        std::array<bool, 128> table{};
        for (char32_t a = 0; a < 128; ++a) table[a] = isSpaceByIcu(a);
        return table;
    }();
    return c < 128 ? ascii[c] : isSpaceByIcu(c);
}

// Space is tested first because it is in Zs, which the switch below refuses; every other Zs
// character, such as U+00A0, is not printable.
bool isPrintable(char32_t c) noexcept {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// Takes the sequence length from the lead byte's high bits and keeps its payload bits: the mask
// 0x3F >> extra is 0x1F, 0x0F or 0x07. For example, "é" (C3 A9) gives 0x03, then (0x03 << 6) |
// 0x29 = 0xE9. A sequence cut short by the end of `s` stops with the bits read so far.
char32_t decode(std::string_view s, std::size_t& pos) noexcept {
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t c = b0 & (0x3F >> extra);
    ++pos;
    for (int i = 0; i < extra && pos < s.size(); ++i, ++pos)
        c = (c << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    return c;
}

// Writes the shortest UTF-8 form for the range. For example, U+20AC gives E2 82 AC: 0x20AC >> 12 =
// 2, (0x20AC >> 6) & 0x3F = 2, and 0x20AC & 0x3F = 0x2C.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Counts every byte that is not a continuation byte (10xxxxxx), which is one per code point of
// valid UTF-8: "aé" is three bytes and two code points.
std::size_t length(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Decodes forward from the start while the characters are white space. From the end, it steps back
// over continuation bytes to each character's lead byte, decodes it, and drops it while it is
// white space. The back scan never passes `begin`, so an all-space text gives an empty view.
std::string_view strip(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!isSpace(decode(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!isSpace(decode(s, probe))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// ---- Converter --------------------------------------------------------------------------

namespace {

// ICU's own callbacks let an unmapped default-ignorable character (U+00AD, U+200B, ...) go
// without a trace, even the one that stops; this one leaves every such error standing.
void U_CALLCONV refuseUnmapped(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                               UConverterCallbackReason, UErrorCode*) {}

struct UConverterTraits {
    using type = UConverter*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type c) noexcept { ucnv_close(c); }
};
using UConverterPtr = UniqueHandle<UConverterTraits>;

// The to-Unicode side stops at the first illegal byte sequence, and the from-Unicode side runs
// refuseUnmapped. Either error therefore ends the conversion instead of being substituted or
// skipped.
UConverterPtr openConverter(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverterPtr c(ucnv_open(name.c_str(), &err));
    if (!c || U_FAILURE(err)) throw ValueError("ICU has no converter for the character set '" + name + "'");
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(c.get(), refuseUnmapped, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) throw ValueError("ICU's converter for the character set '" + name + "' cannot be set up");
    return c;
}

// Appends `in`, read by `from`, written by `to`, to `out`; false (`out` as it was) when a
// character cannot be read or written.
bool convertInto(UConverter* to, UConverter* from, std::string_view in, std::string& out, std::size_t estimate) {
    const std::size_t start = out.size();
    out.resize(start + estimate);
    char* target = out.data() + start;
    const char* source = in.data();
    // The UTF-16 buffer through which ucnv_convertEx passes characters between the two converters.
    // Its pointers persist across calls, so nothing held in it is lost when the output fills.
    std::array<UChar, 1024> pivot{};
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    // The converters are reset only on the first call, so a call that resumes after an overflow
    // keeps their state. Flush is always true, because the whole input is given at once.
    bool reset = true;
    for (;;) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(), pivot.data(),
                       &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, true, &err);
        reset = false;
        const auto written = static_cast<std::size_t>(target - out.data());
        // The output filled, so it grows by half its size plus 16 (an estimate of 100 becomes
        // 166). `target` is pointed again, since resizing can move the buffer; the bytes already
        // written stay.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() + out.size() / 2 + 16);
            target = out.data() + written;
            continue;
        }
        // Success trims the unused tail. Failure cuts back to `start`, leaving `out` with its
        // earlier length and contents.
        out.resize(U_SUCCESS(err) ? written : start);
        return U_SUCCESS(err);
    }
}

}  // namespace

struct Converter::Impl {
    UConverterPtr charset;
    UConverterPtr utf8;
    bool asciiAsIs = false;  // ASCII is written as ASCII, byte for byte
    char32_t unmapped = 0;
};

// Probes once whether the set writes ASCII as ASCII: the 128 ASCII code points are converted from
// UTF-8 and must come out as the same 128 bytes. A set that writes them some other way, as a
// two-byte encoding would, always goes through ICU.
Converter::Converter(const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->charset = openConverter(name);
    impl_->utf8 = openConverter("UTF-8");
    std::string ascii(128, '\0'), written;
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(i);
    impl_->asciiAsIs = convertInto(impl_->charset.get(), impl_->utf8.get(), ascii, written, ascii.size()) &&
                       written == ascii;
}

Converter::~Converter() = default;

bool Converter::fromUtf8(std::string_view utf8, std::string& out) {
    if (impl_->asciiAsIs && isAscii(utf8)) {
        out.append(utf8);
        return true;
    }
    if (convertInto(impl_->charset.get(), impl_->utf8.get(), utf8, out, utf8.size() + 16)) return true;
    UChar invalid[4];
    int8_t length = sizeof invalid / sizeof invalid[0];
    UErrorCode err = U_ZERO_ERROR;
    // ICU keeps the UTF-16 units of the character that failed. A surrogate pair is joined into one
    // code point, and U+FFFD stands in when ICU reports none.
    ucnv_getInvalidUChars(impl_->charset.get(), invalid, &length, &err);
    impl_->unmapped = U_SUCCESS(err) && length > 0
                          ? static_cast<char32_t>(length > 1 && U16_IS_LEAD(invalid[0])
                                                      ? U16_GET_SUPPLEMENTARY(invalid[0], invalid[1])
                                                      : invalid[0])
                          : U'\uFFFD';
    return false;
}

bool Converter::toUtf8(std::string_view bytes, std::string& out) {
    if (impl_->asciiAsIs && isAscii(bytes)) {
        out.append(bytes);
        return true;
    }
    // Starts from one and a half times the input plus 16, because one byte in the set can take
    // more than one byte in UTF-8.
    return convertInto(impl_->utf8.get(), impl_->charset.get(), bytes, out, bytes.size() + bytes.size() / 2 + 16);
}

char32_t Converter::unmapped() const noexcept { return impl_->unmapped; }

}  // namespace Quendrix::unicode
