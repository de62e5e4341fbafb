/*
 * Splits text at the commas that lie outside parentheses and quotes, in one pass. The scan records
 * each top-level comma, and it marks the text unclear on a close with no open, on a quote or
 * parenthesis left open, or on a backslash just before the closing quote. Only a clear text is cut
 * at the recorded commas.
 */
#include "Quendrix/core/split.h"

#include <vector>

namespace Quendrix {

List expressionPieces(std::string_view text) {
    std::vector<std::size_t> commas;
    std::size_t depth = 0;
    char quote = 0;
    bool clear = true;
    // The scan stops at the first sign that the text is unclear, since no later comma can count
    // then.
    for (std::size_t i = 0; i < text.size() && clear; ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;  // a doubled quote closes and opens again
            } else if (c == '\\' && quote != '`' && i + 1 < text.size()) {
                // A pair of backslashes reads alike everywhere; one before the quote does not.
                if (text[i + 1] == quote) clear = false;
                else ++i;
            }
            continue;
        }
        switch (c) {
            case '\'': case '"': case '`': quote = c; break;
            case '(': ++depth; break;
            case ')':
                if (depth == 0) clear = false;
                else --depth;
                break;
            case ',':
                if (depth == 0) commas.push_back(i);
                break;
            default: break;
        }
    }
    if (quote || depth) clear = false;

    List pieces;
    std::size_t start = 0;
    // An unclear text leaves `start` at 0, so the final push gives the whole text as its one
    // piece.
    if (clear) {
        for (std::size_t comma : commas) {
            pieces.push_back(trustedText(std::string(text.substr(start, comma - start))));
            start = comma + 1;
        }
    }
    pieces.push_back(trustedText(std::string(text.substr(start))));
    return pieces;
}

}  // namespace Quendrix
