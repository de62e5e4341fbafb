// Splitting text that holds comma-separated lists (server lists, table lists).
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

}  // namespace Quendrix
