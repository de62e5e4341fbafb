// Outside text (a name or value taken from configuration, SQL or a caller) as Quendrix's
// messages show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Quendrix {

// `text` between single quotes for a message: at most `limit` bytes of it (as "%.200s"
// keeps them, never cutting a UTF-8 sequence), read by its length, so a NUL byte neither
// ends the message nor goes into it. Control characters and other characters that do not
// print (format characters such as bidirectional overrides, line and paragraph
// separators, unassigned code points) are shown escaped ("\x00", "\n", "\u202e"), and so
// is every byte that is not part of valid UTF-8. Printable text, quotes and backslashes
// included, is shown as it is, so an ordinary name reads exactly as before.
std::string quoteForMessage(std::string_view text, std::size_t limit = 200);

}  // namespace Quendrix
