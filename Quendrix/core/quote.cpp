/*
 * Renders outside text as a single-quoted, length-limited string for error messages. The text is
 * cut first, then walked byte by byte. ASCII is escaped by hand, and each non-ASCII byte is either
 * kept as part of a printable UTF-8 character or written as a hex escape.
 */
#include "Quendrix/core/quote.h"

#include <cstdio>

#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/core/value.h"

namespace Quendrix {

namespace {

void hexEscape(std::string& out, const char* prefix, unsigned value, int width) {
    char buf[16];
    // %0*x pads to width with zeros, so byte 0x1b with width 2 becomes "\x1b".
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
    out += buf;
}

// The length of the valid UTF-8 sequence starting at `pos` (a byte of 0x80 or more), or
// 0 when there is none.
std::size_t sequenceAt(std::string_view s, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    // The lead byte alone sets the length; a continuation byte (0x80 to 0xBF) gives 0.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The remaining-size test rejects a sequence cut off by the end of the text before its bytes
    // are read.
    if (length == 0 || s.size() - pos < length || !isValidUtf8(s.substr(pos, length))) return 0;
    return length;
}

}  // namespace

std::string quoteForMessage(std::string_view text, std::size_t limit) {
    const std::string kept = truncated(text, limit);
    std::string out;
    out.reserve(kept.size() + 2);
    out += '\'';
    std::size_t pos = 0;
    while (pos < kept.size()) {
        const auto byte = static_cast<unsigned char>(kept[pos]);
        if (byte < 0x80) {
            if (byte == '\t') out += "\\t";
            else if (byte == '\n') out += "\\n";
            else if (byte == '\r') out += "\\r";
            else if (byte < 0x20 || byte == 0x7F) hexEscape(out, "\\x", byte, 2);
            else out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        const std::size_t length = sequenceAt(kept, pos);
        // An invalid byte is escaped alone, and the walk resumes at the very next byte.
        if (length == 0) {
            hexEscape(out, "\\x", byte, 2);
            ++pos;
            continue;
        }
        std::size_t next = pos;
        const char32_t c = unicode::decode(kept, next);
        if (unicode::isPrintable(c)) out.append(kept, pos, length);
        else if (c <= 0xFF) hexEscape(out, "\\x", c, 2);
        else if (c <= 0xFFFF) hexEscape(out, "\\u", c, 4);
        else hexEscape(out, "\\U", c, 8);
        pos += length;
    }
    out += '\'';
    return out;
}

}  // namespace Quendrix
