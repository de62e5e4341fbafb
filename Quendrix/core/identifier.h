// SQL identifiers as Quendrix writes them into statements.
#pragma once

#include <string>
#include <string_view>

namespace Quendrix {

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
