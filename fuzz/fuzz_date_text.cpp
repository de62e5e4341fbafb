// The date-text parser and the formatter. The input is a text to read as a point in time,
// then, after a NUL byte, a strftime format to write it with, then, after another NUL
// byte, a recurrence frequency and count for Date::range from that point. Each either
// works or raises a Quendrix error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_date.h"

using namespace Quendrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view text = input.substr(0, input.find('\0'));
    input.remove_prefix(std::min(input.size(), text.size() + 1));
    std::string_view format = input.substr(0, input.find('\0'));
    input.remove_prefix(std::min(input.size(), format.size() + 1));
    if (!isValidUtf8(text) || !isValidUtf8(format)) return 0;
    try {
        Value point = Date::strptime(text);
        if (point.isNone()) return 0;
        Value written = Date::strftime(point, format.empty() ? "%Y-%m-%d %H:%M:%S.%f %z" : format);
        if (!written.isText()) __builtin_trap();
        if (input.size() >= 2) {
            int freq = static_cast<unsigned char>(input[0]) % 7, count = static_cast<unsigned char>(input[1]);
            List occurrences = Date::range({.freq = freq, .dtstart = point, .count = count});
            if (occurrences.size() != static_cast<std::size_t>(count)) __builtin_trap();
        }
    } catch (const Error&) {
    }
    return 0;
}
