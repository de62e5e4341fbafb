// Splitting text that holds comma-separated lists (server lists, table lists, field lists).
#pragma once

#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

// The pieces of the valid text `text` between its commas, as they are: nothing trimmed and
// empty pieces kept ("a,,b" gives three pieces, the middle one empty).
inline List commaPieces(std::string_view text) {
    List pieces;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(trustedText(std::string(text.substr(start, comma == std::string_view::npos ? text.npos
                                                                                                   : comma - start))));
        if (comma == std::string_view::npos) return pieces;
        start = comma + 1;
    }
}

// The pieces of the valid text `text` between its commas outside parentheses and quoted
// parts ('...', "..." and `...`), as they are: nothing trimmed and empty pieces kept, so
// "f(a, 'x,y'), b" gives "f(a, 'x,y')" and " b". A text whose quotes or parentheses do not
// close, or that MySQL and SQLite would read differently (a backslash before a quote inside
// '...' or "...", which escapes it for MySQL only), is one piece: where it is unclear
// which commas lie outside, none is taken as a divider. Runs in time linear in the length.
List expressionPieces(std::string_view text);

}  // namespace Quendrix
