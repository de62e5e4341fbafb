// SQL identifiers as Quendrix writes them into statements.
#pragma once

#include <string>
#include <string_view>

#include "Quendrix/core/unicode.h"

namespace Quendrix {

// Whether `key` is an expression or an already quoted name, which Quendrix writes into SQL
// as it is: it holds a comma, a quote of any kind, "*", a parenthesis or white space
// ("count(*)", "t.*", "user u", "`user`"). Any other key is a plain name, which the SQL
// builder puts in backticks.
inline bool isExpressionKey(std::string_view key) noexcept {
    std::size_t pos = 0;
    while (pos < key.size()) {
        const char32_t c = unicode::decode(key, pos);
        switch (c) {
            case ',': case '\'': case '"': case '*': case '(': case ')': case '`': return true;
            default:
                if (unicode::isSpace(c)) return true;
        }
    }
    return false;
}

// `name` as a quoted identifier: a backtick, the name with every backtick in it doubled, a
// backtick. So a name can never end its quotes and become SQL.
inline std::string quoteIdentifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    out += '`';
    return out;
}

}  // namespace Quendrix
