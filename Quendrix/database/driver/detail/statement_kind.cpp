#include "Quendrix/database/driver/detail/statement_kind.h"

#include <cstddef>

namespace Quendrix::detail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters, digits, "_", "$" and every byte of a multi-byte UTF-8 character make up words.
bool isWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

bool sameWord(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// A cursor over the text. Every step moves forward, so a whole scan is linear.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    void advance() { ++i_; }

    // Skips white space and comments. An executable comment ("/*!", "/*M!" and a version
    // number) is code the server runs: with `intoExecutable` its marker is skipped and its
    // contents are scanned as code (its closing "*/" is then read as two signs); without,
    // the gap ends there and false is returned. An unterminated comment gives false.
    bool skipGap(bool intoExecutable) {
        while (!atEnd()) {
            const char c = s_[i_];
            if (isBlank(c)) {
                ++i_;
            } else if (c == '#' || (c == '-' && at(1) == '-' && (i_ + 2 >= s_.size() || isBlank(at(2)) ||
                                                                 static_cast<unsigned char>(at(2)) < 0x20))) {
                const std::size_t eol = s_.find('\n', i_);
                i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (c == '/' && at(1) == '*') {
                const std::size_t marker = at(2) == '!' ? 3 : (at(2) == 'M' && at(3) == '!') ? 4 : 0;
                if (marker != 0) {
                    if (!intoExecutable) return false;
                    i_ += marker;
                    while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
                    continue;
                }
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) return false;
                i_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // The word at the cursor (empty when none starts here), moved over.
    std::string_view word() {
        const std::size_t start = i_;
        while (!atEnd() && isWordChar(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }

    // Moves over a quoted string or identifier starting at the cursor; false when it is
    // unterminated. A doubled quote stands for itself, and so does a backslashed
    // character outside backticks.
    bool skipQuoted() {
        const char quote = s_[i_++];
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == '\\' && quote != '`') {
                i_ += 2;
            } else if (c == quote) {
                if (at(1) != quote) {
                    ++i_;
                    return true;
                }
                i_ += 2;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // Moves over a parenthesised part starting at the cursor, with whatever it nests;
    // false when it is not closed.
    bool skipParens() {
        std::size_t depth = 0;
        while (skipGap(true) && !atEnd()) {
            const char c = s_[i_];
            if (c == '\'' || c == '"' || c == '`') {
                if (!skipQuoted()) return false;
                continue;
            }
            ++i_;
            if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
    char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// WITH [RECURSIVE] name [(columns)] AS (query) [, ...] followed by SELECT; the scanner
// stands after WITH.
bool withLeadsToSelect(Scanner& scan) {
    if (!scan.skipGap(true)) return false;
    bool first = true;
    for (;;) {
        if (!scan.skipGap(true)) return false;
        if (isQuote(scan.peek())) {
            if (!scan.skipQuoted()) return false;
        } else {
            const std::string_view name = scan.word();
            if (name.empty()) return false;
            if (first && sameWord(name, "RECURSIVE")) {
                first = false;
                continue;
            }
        }
        first = false;
        if (!scan.skipGap(true)) return false;
        if (scan.peek() == '(') {
            if (!scan.skipParens() || !scan.skipGap(true)) return false;
        }
        if (!sameWord(scan.word(), "AS") || !scan.skipGap(true)) return false;
        if (scan.peek() != '(' || !scan.skipParens() || !scan.skipGap(true)) return false;
        if (scan.peek() != ',') break;
        scan.advance();
    }
    return sameWord(scan.word(), "SELECT");
}

// Whether the rest of the text holds a locking clause outside strings and comments, or
// cannot be read to its end (an unterminated string or comment).
bool locksOrUnreadable(Scanner& scan) {
    std::string_view before2, before1;  // the two words before, with nothing else between
    for (;;) {
        if (!scan.skipGap(true)) return true;
        if (scan.atEnd()) return false;
        const char c = scan.peek();
        if (isQuote(c)) {
            if (!scan.skipQuoted()) return true;
            before2 = before1 = {};
            continue;
        }
        const std::string_view word = scan.word();
        if (word.empty()) {
            scan.advance();
            before2 = before1 = {};
            continue;
        }
        if (sameWord(before1, "FOR") && (sameWord(word, "UPDATE") || sameWord(word, "SHARE"))) return true;
        if (sameWord(before2, "LOCK") && sameWord(before1, "IN") && sameWord(word, "SHARE")) return true;
        before2 = before1;
        before1 = word;
    }
}

}  // namespace

bool isReadStatement(std::string_view sql) noexcept {
    Scanner scan(sql);
    if (!scan.skipGap(false)) return false;
    const std::string_view head = scan.word();
    if (sameWord(head, "WITH")) {
        if (!withLeadsToSelect(scan)) return false;
    } else if (sameWord(head, "EXPLAIN") || sameWord(head, "DESCRIBE") || sameWord(head, "DESC")) {
        if (!scan.skipGap(true)) return false;
        if (sameWord(scan.word(), "ANALYZE")) return false;
    } else if (!sameWord(head, "SELECT") && !sameWord(head, "SHOW")) {
        return false;
    }
    return !locksOrUnreadable(scan);
}

}  // namespace Quendrix::detail
