#include "Quendrix/database/driver/detail/statement_kind.h"

#include <cstddef>

namespace Quendrix::detail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, "_", "$" and every byte of a multi-byte UTF-8 character make up words.
bool isWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_' || u == '$' || u >= 0x80;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameWord(std::string_view word, std::string_view upperWord) {
    if (word.size() != upperWord.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(word[i]) != upperWord[i]) return false;
    return true;
}

template <std::size_t N>
bool isOneOf(std::string_view word, const std::string_view (&words)[N]) {
    for (std::string_view w : words)
        if (sameWord(word, w)) return true;
    return false;
}

// The word the server may read in `word`: a number runs into the word after it when a
// fraction or an exponent ends it ("1.5INTO" is 1.5 and INTO, "2e5INTO" may be read so),
// so a word that begins with a digit stands for what follows its digits and exponent.
std::string_view keywordOf(std::string_view word) {
    if (word.empty() || !isDigit(word[0])) return word;
    std::size_t i = 0;
    while (i < word.size() && isDigit(word[i])) ++i;
    if (i < word.size() && upper(word[i]) == 'E') {
        std::size_t j = i + 1;
        while (j < word.size() && isDigit(word[j])) ++j;
        if (j > i + 1) i = j;
    }
    return word.substr(i);
}

// Functions and keywords whose statement changes data or session state or takes a lock.
constexpr std::string_view kStateChangingNames[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "NEXTVAL",
                                                    "SETVAL"};
constexpr std::string_view kStateChangingWords[] = {"INTO", "ANALYZE"};

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// A cursor over the text. Every step moves forward, so a whole scan is linear.
class Scanner {
public:
    Scanner(std::string_view text, SqlQuoting quoting) : s_(text), quoting_(quoting) {}

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    void advance() { ++i_; }

    // Skips white space and ordinary comments. False at an executable comment ("/*!",
    // "/*M!"), which is code the server may run, and at an unterminated comment.
    bool skipGap() {
        while (!atEnd()) {
            const char c = s_[i_];
            if (isBlank(c)) {
                ++i_;
            } else if (c == '#' || (c == '-' && at(1) == '-' &&
                                    (i_ + 2 >= s_.size() || static_cast<unsigned char>(at(2)) <= ' '))) {
                const std::size_t eol = s_.find('\n', i_);
                i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (c == '/' && at(1) == '*') {
                if (at(2) == '!' || ((at(2) == 'M' || at(2) == 'm') && at(3) == '!')) return false;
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

    // Moves over the quoted string or name starting at the cursor; false when it is
    // unterminated. A doubled quote stands for itself; a backslash escapes the character
    // after it in strings, unless the quoting says otherwise. `name` is set to the raw
    // contents of a quoted name (`...`, and "..." under ANSI quotes), left empty for a string.
    bool skipQuoted(std::string_view& name) {
        const char quote = s_[i_++];
        const bool isName = quote == '`' || (quote == '"' && quoting_.ansiQuotes);
        const bool escapes = !isName && quoting_.backslashEscapes;
        const std::size_t start = i_;
        while (!atEnd()) {
            const char c = s_[i_];
            if (c == '\\' && escapes) {
                i_ += 2;
            } else if (c == quote) {
                if (at(1) != quote) {
                    if (isName) name = s_.substr(start, i_ - start);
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
        while (skipGap() && !atEnd()) {
            const char c = s_[i_];
            if (isQuote(c)) {
                std::string_view name;
                if (!skipQuoted(name)) return false;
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
    std::string_view s_;
    SqlQuoting quoting_;
    std::size_t i_ = 0;
};

// WITH [RECURSIVE] name [(columns)] AS (query) [, ...] followed by SELECT; the scanner
// stands after WITH. Only the shape is read here: what the bodies hold is read with the
// rest of the statement.
bool withLeadsToSelect(Scanner& scan) {
    bool first = true;
    for (;;) {
        if (!scan.skipGap()) return false;
        if (isQuote(scan.peek())) {
            std::string_view name;
            if (!scan.skipQuoted(name)) return false;
        } else {
            const std::string_view name = scan.word();
            if (name.empty()) return false;
            if (first && sameWord(name, "RECURSIVE")) {
                first = false;
                continue;
            }
        }
        first = false;
        if (!scan.skipGap()) return false;
        if (scan.peek() == '(') {
            if (!scan.skipParens() || !scan.skipGap()) return false;
        }
        if (!sameWord(scan.word(), "AS") || !scan.skipGap()) return false;
        if (scan.peek() != '(' || !scan.skipParens() || !scan.skipGap()) return false;
        if (scan.peek() != ',') break;
        scan.advance();
    }
    return sameWord(scan.word(), "SELECT");
}

// Whether the rest of the text reads only: nothing in it outside quoted text and comments
// locks, sets or changes anything, or starts a second statement, and all of it can be read
// to its end.
bool restOnlyReads(Scanner& scan) {
    std::string_view before;  // the word before, with only blanks and comments between
    for (;;) {
        if (!scan.skipGap()) return false;
        if (scan.atEnd()) return true;
        const char c = scan.peek();
        if (isQuote(c)) {
            std::string_view name;
            if (!scan.skipQuoted(name) || isOneOf(name, kStateChangingNames)) return false;
            before = {};
            continue;
        }
        if (c == ';') {
            scan.advance();
            return scan.skipGap() && scan.atEnd();
        }
        if (c == ':' && scan.at(1) == '=') return false;
        const std::string_view raw = scan.word();
        if (raw.empty()) {
            scan.advance();
            // "\N" is NULL, and the word after it starts after the N.
            if (c == '\\' && scan.peek() == 'N') scan.advance();
            before = {};
            continue;
        }
        const std::string_view word = keywordOf(raw);
        if (isOneOf(word, kStateChangingNames) || isOneOf(word, kStateChangingWords)) return false;
        if (sameWord(before, "FOR") && (sameWord(word, "UPDATE") || sameWord(word, "SHARE"))) return false;
        if (sameWord(before, "LOCK") && sameWord(word, "IN")) return false;
        if (sameWord(before, "NEXT") && sameWord(word, "VALUE")) return false;
        before = word;
    }
}

}  // namespace

std::optional<SqlQuoting> quotingOfSqlMode(std::string_view modes) noexcept {
    // Modes that leave the reading of statements alone, as far as the classifier looks.
    static constexpr std::string_view kPlain[] = {
        "ALLOW_INVALID_DATES", "EMPTY_STRING_IS_NULL",     "ERROR_FOR_DIVISION_BY_ZERO", "HIGH_NOT_PRECEDENCE",
        "IGNORE_BAD_TABLE_OPTIONS", "IGNORE_SPACE",        "NO_AUTO_CREATE_USER",        "NO_AUTO_VALUE_ON_ZERO",
        "NO_DIR_IN_CREATE",    "NO_ENGINE_SUBSTITUTION",   "NO_FIELD_OPTIONS",           "NO_KEY_OPTIONS",
        "NO_TABLE_OPTIONS",    "NO_UNSIGNED_SUBTRACTION",  "NO_ZERO_DATE",               "NO_ZERO_IN_DATE",
        "ONLY_FULL_GROUP_BY",  "PAD_CHAR_TO_FULL_LENGTH",  "PIPES_AS_CONCAT",            "REAL_AS_FLOAT",
        "SIMULTANEOUS_ASSIGNMENT", "STRICT_ALL_TABLES",    "STRICT_TRANS_TABLES",        "TIME_ROUND_FRACTIONAL",
        "TIME_TRUNCATE_FRACTIONAL", "TRADITIONAL"};
    SqlQuoting quoting;
    while (true) {
        const std::size_t comma = modes.find(',');
        std::string_view mode = modes.substr(0, comma);
        while (!mode.empty() && isBlank(mode.front())) mode.remove_prefix(1);
        while (!mode.empty() && isBlank(mode.back())) mode.remove_suffix(1);
        if (sameWord(mode, "ANSI_QUOTES") || sameWord(mode, "ANSI")) quoting.ansiQuotes = true;
        else if (sameWord(mode, "NO_BACKSLASH_ESCAPES")) quoting.backslashEscapes = false;
        else if (!mode.empty() && !isOneOf(mode, kPlain)) return std::nullopt;
        if (comma == std::string_view::npos) return quoting;
        modes.remove_prefix(comma + 1);
    }
}

bool charsetKeepsQuoting(std::string_view charset) noexcept {
    static constexpr std::string_view kHidingQuotes[] = {"BIG5", "CP932", "GB18030", "GBK", "SJIS"};
    return !isOneOf(charset, kHidingQuotes);
}

bool initCommandKeepsQuoting(std::string_view command) noexcept {
    static constexpr std::string_view kSettingQuoting[] = {"SQL_MODE", "NAMES", "CHARACTER", "CHARSET"};
    for (std::size_t i = 0; i < command.size(); ++i)
        for (std::string_view word : kSettingQuoting)
            if (sameWord(command.substr(i, word.size()), word)) return false;
    return true;
}

bool isReadStatement(std::string_view sql, SqlQuoting quoting) noexcept {
    Scanner scan(sql, quoting);
    if (!scan.skipGap()) return false;
    static constexpr std::string_view kReadWords[] = {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN"};
    const std::string_view head = scan.word();
    if (sameWord(head, "WITH")) {
        Scanner shape = scan;
        if (!withLeadsToSelect(shape)) return false;
    } else if (!isOneOf(head, kReadWords)) {
        return false;
    }
    return restOnlyReads(scan);
}

}  // namespace Quendrix::detail
