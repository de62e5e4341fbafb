#include "Quendrix/database/driver/detail/statement_kind.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "Quendrix/core/unicode.h"

namespace Quendrix::detail {

namespace {

constexpr bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }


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

// What each byte is to the server's reading of statements in a character set: a blank,
// part of a word (letters, digits, "_", "$" and the letters of the set), or a symbol.
enum ByteClass : unsigned char { kSymbol, kBlank, kWord };

struct ByteClasses {
    std::array<ByteClass, 256> of{};
};

constexpr ByteClasses classesOf(SqlCharset charset) {
    ByteClasses t;
    for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (isAsciiBlank(c)) t.of[b] = kBlank;
        else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || isDigit(c) || b == '_' || b == '$')
            t.of[b] = kWord;
        else if (b >= 0x80 && charset == SqlCharset::Utf8) t.of[b] = kWord;
    }
    if (charset == SqlCharset::Latin1) {
        t.of[0xA0] = kBlank;
        for (unsigned b : {0x83u, 0x8Au, 0x8Cu, 0x8Eu, 0x9Au, 0x9Cu, 0x9Eu, 0x9Fu}) t.of[b] = kWord;
        for (unsigned b = 0xC0; b < 256; ++b)
            if (b != 0xD7 && b != 0xF7) t.of[b] = kWord;
    }
    return t;
}

constexpr ByteClasses kUtf8Classes = classesOf(SqlCharset::Utf8);
constexpr ByteClasses kLatin1Classes = classesOf(SqlCharset::Latin1);

// Names whose statement takes or asks about a named lock, uses a sequence, or reads or sets
// what the session's statements left; also found as quoted names.
constexpr std::string_view kSessionFunctions[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "IS_USED_LOCK",
                                                  "IS_FREE_LOCK", "NEXTVAL", "SETVAL", "LASTVAL", "LAST_INSERT_ID",
                                                  "SQL_CALC_FOUND_ROWS"};
// Names that tell who or where the session is, or read the session's variables, status or
// profiles, or the ids of the server's sessions (which name others on another server): they
// change nothing, but answer for the session that runs them; also found as quoted names.
constexpr std::string_view kSessionInformation[] = {
    "CONNECTION_ID",    "CURRENT_ROLE",  "CURRENT_USER",  "SESSION_USER",   "SYSTEM_USER",
    "SESSION_VARIABLES", "SESSION_STATUS", "GLOBAL_VARIABLES", "GLOBAL_STATUS", "PROFILING",
    "ENABLED_ROLES",    "USER_VARIABLES", "PROCESSLIST"};
// Names that tell where or who the session is when called (followed by "("): as plain
// words they are names of tables and columns too.
constexpr std::string_view kSessionCalls[] = {"DATABASE", "SCHEMA", "USER"};
// Names that read what the session's previous statement left; also found as quoted names.
constexpr std::string_view kDiagnosticsFunctions[] = {"FOUND_ROWS", "ROW_COUNT"};
// Words whose statement changes data or session state.
constexpr std::string_view kStateChangingWords[] = {"INTO", "ANALYZE"};
// What SHOW shows of the session itself (after GLOBAL, SESSION or LOCAL too).
constexpr std::string_view kShowScopes[] = {"GLOBAL", "SESSION", "LOCAL"};
constexpr std::string_view kShowSessionWords[] = {"VARIABLES", "STATUS", "PROFILE", "PROFILES", "GRANTS", "EXPLAIN"};

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The opener of an executable comment: "/*!" or "/*M!", then the version the server reads
// there (five digits, or six when a sixth follows; fewer digits are no version and stay
// code). `Code`: every MariaDB server from 10.0 on reads the text up to the "*/" as code: no
// version, a version up to 100000, but with "/*!" none from 50700 to 99999 (MariaDB skips
// those as MySQL's). `Doubtful`: whether the text is code or a comment depends on the
// server's version, and for "/*m!" (which the server reads as an ordinary comment) the
// checks take it either way too.
struct Opener {
    enum Kind : unsigned char { None, Code, Doubtful } kind = None;
    std::size_t length = 0;
};

Opener executableOpener(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    if (at(i) != '/' || at(i + 1) != '*') return {};
    std::size_t j = i + 2;
    const bool mariadb = (at(j) == 'M' || at(j) == 'm') && at(j + 1) == '!';
    const bool lower = mariadb && at(j) == 'm';
    if (mariadb) j += 2;
    else if (at(j) == '!') j += 1;
    else return {};
    std::size_t digits = 0;
    while (digits < 6 && isDigit(at(j + digits))) ++digits;
    bool doubtful = lower;
    if (digits >= 5) {
        unsigned long version = 0;
        for (std::size_t k = 0; k < digits; ++k) version = version * 10 + static_cast<unsigned long>(s[j + k] - '0');
        j += digits;
        doubtful = doubtful || version > 100000 || (!mariadb && version >= 50700 && version <= 99999);
    }
    return {doubtful ? Opener::Doubtful : Opener::Code, j - i};
}

// A cursor over the text. Every step moves forward, so a whole scan is linear.
class Scanner {
public:
    // `codeComments`: read what an executable comment holds as code, as a server that runs it
    // does; otherwise such a comment stops skipGap. A doubtful comment (Opener::Doubtful) is
    // read as code too, and the scanner notes where reading it as a comment instead would
    // read the rest of the text otherwise (doubt()).
    Scanner(std::string_view text, SqlReading reading, bool codeComments = false)
        : s_(text),
          quoting_(reading.quoting),
          classes_(reading.charset == SqlCharset::Latin1 ? kLatin1Classes : kUtf8Classes),
          codeComments_(codeComments) {}

    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[i_]; }
    char at(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    void advance() { ++i_; }
    std::size_t position() const { return i_; }
    std::string_view slice(std::size_t from, std::size_t to) const { return s_.substr(from, to - from); }

    // Skips white space and ordinary comments. False at an executable comment's opener
    // (executableOpener), which is code the server may run, and at an unterminated comment;
    // with `codeComments` it moves past the opener and, inside such a comment, past its "*/"
    // (a stray "*/" outside one, which the server refuses, too).
    bool skipGap() {
        while (!atEnd()) {
            const char c = s_[i_];
            if (isBlankByte(c)) {
                ++i_;
            } else if (c == '#' || (c == '-' && at(1) == '-' && (i_ + 2 >= s_.size() || startsDashComment(at(2))))) {
                const std::size_t eol = s_.find('\n', i_);
                i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (c == '/' && at(1) == '*') {
                if (const Opener opener = executableOpener(s_, i_); opener.kind != Opener::None) {
                    if (!codeComments_) return false;
                    enterComment(opener);
                    continue;
                }
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) return false;
                i_ = end + 2;
            } else if (codeComments_ && c == '*' && at(1) == '/') {
                leaveComment();
            } else {
                break;
            }
        }
        return true;
    }

    // Whether reading the doubtful comments as comments may read the text otherwise than
    // reading them as code, beyond leaving their text out: such a comment's text, read as
    // code, does not end at its first "*/" (a quote, a comment or an unterminated part runs
    // past it), it holds another opener, or its parentheses do not close inside it.
    bool doubt() const { return mismatch_ || (inDoubtful_ && closer_ != std::string_view::npos); }
    // Whether the cursor is inside a doubtful comment, and how often it entered or left one.
    bool inDoubtful() const { return inDoubtful_; }
    std::size_t crossings() const { return crossings_; }

    // Moves over what starts at the cursor (not a quote) and returns it when it is a word (a
    // name or a keyword); empty when it was a number or any other symbol. A number is read
    // as the server reads one, so it may end inside a run of letters and digits, where the
    // next word starts ("1e5INTO", "1.e0FOR"); such a run is a name when the server reads
    // no number at its start ("1a", "0x1g", "1e"). After a name and a "." the run is a name
    // too ("t.1e0x" is a column).
    std::string_view word() {
        if (atEnd()) return {};
        const std::size_t start = i_;
        const bool namePart = qualified_;
        qualified_ = false;
        const char c = s_[i_++];
        if (c == '.') {
            if (start == wordEnd_ && isWordByte(peek())) qualified_ = true;
            else if (isDigit(peek())) i_ = fractionEnd(i_);
            return {};
        }
        if (!isWordByte(c)) {
            // "\N" is NULL, and the word after it starts after the N.
            if (c == '\\' && peek() == 'N') ++i_;
            return {};
        }
        if (!namePart && isDigit(c)) {
            if (const std::size_t end = numberEnd(start)) {
                i_ = end;
                return {};
            }
        }
        while (!atEnd() && isWordByte(s_[i_])) ++i_;
        wordEnd_ = i_;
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
                ++depth_;
            } else if (c == ')') {
                if (inDoubtful_ && depth_ == commentDepth_) mismatch_ = true;
                --depth_;
                if (--depth == 0) return true;
            }
        }
        return false;
    }

private:
    // Moves past an executable comment's opener at the cursor.
    void enterComment(Opener opener) {
        // The server reads an opener inside an executable comment in its own way.
        if (inComment_) mismatch_ = true;
        inComment_ = true;
        if (opener.kind == Opener::Doubtful && !inDoubtful_) {
            inDoubtful_ = true;
            ++crossings_;
            commentDepth_ = depth_;
            // Where the comment ends when it is read as one: the first "*/" after the opener
            // (found once for every opener before it, so the scan stays linear).
            const std::size_t from = i_ + opener.length;
            if (!closerKnown_ || (closer_ != std::string_view::npos && closer_ < from)) {
                closer_ = s_.find("*/", from);
                closerKnown_ = true;
            }
        }
        i_ += opener.length;
    }

    // Moves past the "*/" at the cursor, which ends the executable comment it is in.
    void leaveComment() {
        if (inDoubtful_) {
            if (i_ != closer_ || depth_ != commentDepth_) mismatch_ = true;
            ++crossings_;
        }
        inComment_ = inDoubtful_ = false;
        i_ += 2;
    }

    bool isBlankByte(char c) const { return classes_.of[static_cast<unsigned char>(c)] == kBlank; }
    bool isWordByte(char c) const { return classes_.of[static_cast<unsigned char>(c)] == kWord; }

    // "--" starts a comment when a blank or a control character follows.
    bool startsDashComment(char c) const {
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7F' || isBlankByte(c);
    }

    // Where the exponent starting with the "e" or "E" at `e` ends: after "e", an optional
    // sign and at least one digit; 0 when no digit follows.
    std::size_t exponentEnd(std::size_t e) const {
        std::size_t j = e + 1;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
        if (j >= s_.size() || !isDigit(s_[j])) return 0;
        while (j < s_.size() && isDigit(s_[j])) ++j;
        return j;
    }

    // Where the digits of a fraction starting at `j` (after its ".") end, with the exponent
    // that may follow them.
    std::size_t fractionEnd(std::size_t j) const {
        while (j < s_.size() && isDigit(s_[j])) ++j;
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E'))
            if (const std::size_t end = exponentEnd(j)) return end;
        return j;
    }

    // Where the number starting with the digit at `start` ends, as the server reads one;
    // 0 when the run of letters and digits there is a name. "0x" with hexadecimal digits
    // and "0b" with binary digits are numbers only when no letter or digit follows them;
    // digits with an exponent end after it, whatever follows; digits followed by another
    // letter make a name; digits followed by "." (not "..") go on with a fraction.
    std::size_t numberEnd(std::size_t start) const {
        const std::size_t n = s_.size();
        if (s_[start] == '0' && start + 1 < n && (s_[start + 1] == 'x' || s_[start + 1] == 'b')) {
            const bool hex = s_[start + 1] == 'x';
            std::size_t j = start + 2;
            while (j < n && (hex ? isHexDigit(s_[j]) : (s_[j] == '0' || s_[j] == '1'))) ++j;
            return j > start + 2 && (j == n || !isWordByte(s_[j])) ? j : 0;
        }
        std::size_t j = start;
        while (j < n && isDigit(s_[j])) ++j;
        if (j == n) return j;
        if (s_[j] == 'e' || s_[j] == 'E')
            if (const std::size_t end = exponentEnd(j)) return end;
        if (isWordByte(s_[j])) return 0;
        if (s_[j] == '.' && (j + 1 == n || s_[j + 1] != '.')) return fractionEnd(j + 1);
        return j;
    }

    std::string_view s_;
    SqlQuoting quoting_;
    const ByteClasses& classes_;
    bool codeComments_;
    std::size_t i_ = 0;
    // The executable comment the cursor is in (read as code), whether it is doubtful, and
    // what doubt() reads: the parentheses open (in skipParens) now and where it started,
    // where its first "*/" stands, and whether the readings may differ.
    bool inComment_ = false, inDoubtful_ = false, mismatch_ = false, closerKnown_ = false;
    std::size_t crossings_ = 0, depth_ = 0, commentDepth_ = 0, closer_ = std::string_view::npos;
    // Where the last word ended (a "." there joins a name to the word after it), and
    // whether the next word is the part of a name after such a ".".
    std::size_t wordEnd_ = std::string_view::npos;
    bool qualified_ = false;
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

// Whether a "(" follows what the scanner just read, with only blanks and comments between:
// the name before it is called.
bool callFollows(Scanner scan) { return scan.skipGap() && scan.peek() == '('; }

// Whether the "@" at the cursor starts a user variable that GET DIAGNOSTICS stores an item
// in: a name (or a quoted one), then "=".
bool storesDiagnosticsItem(Scanner scan) {
    scan.advance();
    if (isQuote(scan.peek())) {
        std::string_view name;
        if (!scan.skipQuoted(name)) return false;
    } else if (scan.word().empty()) {
        return false;
    }
    return scan.skipGap() && scan.peek() == '=';
}

// Whether the words after SHOW, at the cursor, show the session's own variables, status,
// profiles, grants or another session's plan.
bool showsSessionState(Scanner scan) {
    if (!scan.skipGap()) return false;
    std::string_view word = scan.word();
    if (isOneOf(word, kShowScopes) && scan.skipGap()) word = scan.word();
    return isOneOf(word, kShowSessionWords);
}

// What the rest of the text makes the statement: Other when something in it outside quoted
// text and comments locks, sets or changes anything, reads the session's own state or starts
// a second statement, or it cannot be read to its end; else Diagnostics when it reads what
// the session's previous statement left (`diagnostics`: it is GET DIAGNOSTICS, whose "@n ="
// stores an item), else Read. `show`: the statement is a SHOW. `information`: what reads the
// session's information (kSessionInformation, kSessionCalls) counts as read.
ReadKind restOfRead(Scanner& scan, bool show, bool diagnostics, bool information) {
    const auto readsInformation = [&](std::string_view name) {
        return !information &&
               (isOneOf(name, kSessionInformation) || (isOneOf(name, kSessionCalls) && callFollows(scan)));
    };
    const bool storesItems = diagnostics;
    std::string_view before;  // the word before, with only blanks and comments between
    for (;;) {
        if (!scan.skipGap()) return ReadKind::Other;
        if (scan.atEnd()) return diagnostics ? ReadKind::Diagnostics : ReadKind::Read;
        const char c = scan.peek();
        if (isQuote(c)) {
            std::string_view name;
            if (!scan.skipQuoted(name) || isOneOf(name, kSessionFunctions) || readsInformation(name))
                return ReadKind::Other;
            diagnostics = diagnostics || isOneOf(name, kDiagnosticsFunctions);
            before = {};
            continue;
        }
        if (c == ';') {
            scan.advance();
            if (!scan.skipGap() || !scan.atEnd()) return ReadKind::Other;
            continue;
        }
        if (c == ':' && scan.at(1) == '=') return ReadKind::Other;
        if (c == '@') {
            if (!storesItems || !storesDiagnosticsItem(scan)) return ReadKind::Other;
            scan.advance();
            before = {};
            continue;
        }
        const std::string_view word = scan.word();
        if (word.empty()) {
            before = {};
            continue;
        }
        if (isOneOf(word, kSessionFunctions) || isOneOf(word, kStateChangingWords) || readsInformation(word))
            return ReadKind::Other;
        if (isOneOf(word, kDiagnosticsFunctions) || (show && (sameWord(word, "WARNINGS") || sameWord(word, "ERRORS"))))
            diagnostics = true;
        if (sameWord(before, "FOR") && (sameWord(word, "UPDATE") || sameWord(word, "SHARE"))) return ReadKind::Other;
        if (sameWord(before, "LOCK") && sameWord(word, "IN")) return ReadKind::Other;
        if ((sameWord(before, "NEXT") || sameWord(before, "PREVIOUS")) && sameWord(word, "VALUE"))
            return ReadKind::Other;
        before = word;
    }
}

// GET [CURRENT | STACKED] DIAGNOSTICS; the scanner stands after GET.
bool diagnosticsFollow(Scanner& scan) {
    if (!scan.skipGap()) return false;
    std::string_view word = scan.word();
    if ((sameWord(word, "CURRENT") || sameWord(word, "STACKED")) && scan.skipGap()) word = scan.word();
    return sameWord(word, "DIAGNOSTICS");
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
        while (!mode.empty() && isAsciiBlank(mode.front())) mode.remove_prefix(1);
        while (!mode.empty() && isAsciiBlank(mode.back())) mode.remove_suffix(1);
        if (sameWord(mode, "ANSI_QUOTES") || sameWord(mode, "ANSI")) quoting.ansiQuotes = true;
        else if (sameWord(mode, "NO_BACKSLASH_ESCAPES")) quoting.backslashEscapes = false;
        else if (!mode.empty() && !isOneOf(mode, kPlain)) return std::nullopt;
        if (comma == std::string_view::npos) return quoting;
        modes.remove_prefix(comma + 1);
    }
}

bool namesUnmodelledSqlMode(std::string_view text) noexcept {
    static constexpr std::string_view kReadingModes[] = {"ORACLE", "MSSQL",    "DB2",    "POSTGRESQL",
                                                         "MAXDB",  "MYSQL323", "MYSQL40"};
    const auto isNameByte = [](char c) { return isDigit(c) || (upper(c) >= 'A' && upper(c) <= 'Z') || c == '_'; };
    for (std::size_t i = 0; i < text.size();) {
        if (!isNameByte(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNameByte(text[end])) ++end;
        if (isOneOf(text.substr(i, end - i), kReadingModes)) return true;
        i = end;
    }
    return false;
}

std::optional<SqlReading> sessionReading(std::string_view sqlMode, std::string_view sessionCharset,
                                         std::string_view clientCharset) noexcept {
    const std::optional<SqlQuoting> quoting = quotingOfSqlMode(sqlMode);
    if (!quoting || !unicode::equalsIgnoringAsciiCase(sessionCharset, clientCharset)) return std::nullopt;
    const std::optional<SqlCharset> bytes = charsetBytes(clientCharset);
    if (!bytes) return std::nullopt;
    return SqlReading{*quoting, *bytes};
}

std::optional<SqlCharset> charsetBytes(std::string_view charset) noexcept {
    if (sameWord(charset, "UTF8MB4") || sameWord(charset, "ASCII")) return SqlCharset::Utf8;
    if (sameWord(charset, "LATIN1")) return SqlCharset::Latin1;
    return std::nullopt;
}

namespace {

// readKind; `information`: what reads the session's information counts as read.
ReadKind classify(std::string_view sql, SqlReading reading, bool information) noexcept {
    Scanner scan(sql, reading);
    if (!scan.skipGap()) return ReadKind::Other;
    static constexpr std::string_view kReadWords[] = {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN"};
    const std::string_view head = scan.word();
    const bool show = sameWord(head, "SHOW");
    if (sameWord(head, "GET"))
        return diagnosticsFollow(scan) ? restOfRead(scan, false, true, information) : ReadKind::Other;
    if (sameWord(head, "WITH")) {
        Scanner shape = scan;
        if (!withLeadsToSelect(shape)) return ReadKind::Other;
    } else if (!isOneOf(head, kReadWords) || (show && !information && showsSessionState(scan))) {
        return ReadKind::Other;
    }
    return restOfRead(scan, show, false, information);
}

}  // namespace

ReadKind readKind(std::string_view sql, SqlReading reading) noexcept { return classify(sql, reading, false); }

bool isReadStatement(std::string_view sql, SqlReading reading) noexcept {
    return readKind(sql, reading) == ReadKind::Read;
}

bool leavesSessionAlone(std::string_view sql, SqlReading reading) noexcept {
    static constexpr std::string_view kHeads[] = {"SELECT",  "WITH",   "SHOW",    "DESCRIBE", "DESC",     "EXPLAIN",
                                                  "GET",     "INSERT", "UPDATE",  "DELETE",   "REPLACE",  "LOAD",
                                                  "CREATE",  "ALTER",  "DROP",    "TRUNCATE", "RENAME"};
    // The text of an executable comment is read as code. A doubtful one is code or a comment
    // as the server's version makes it, and the statement must leave its session alone
    // either way: its text holds nothing that code elsewhere does not, so a ";" and TEMPORARY
    // are looked for in all of it, but the statement's first word is that of any doubtful
    // comment before the first word read outside one, or that word. A text that is nothing
    // when the doubtful comments are left out is an empty statement, which the server refuses.
    Scanner scan(sql, reading, true);
    bool headKnown = false, headSeen = false, mayBeTemporary = false, temporary = false;
    std::size_t headCrossings = std::string_view::npos;  // where the last first word was read
    for (;;) {
        if (!scan.skipGap()) return false;
        if (scan.atEnd()) break;
        const char c = scan.peek();
        // A parenthesised query, "(SELECT ...) UNION (...)", starts with its "(".
        if (!headKnown && c == '(') {
            scan.advance();
            continue;
        }
        if (!headKnown && scan.crossings() != headCrossings) {
            headCrossings = scan.crossings();
            headKnown = !scan.inDoubtful();
            const std::string_view head = isQuote(c) ? std::string_view() : scan.word();
            if (!isOneOf(head, kHeads)) return false;
            headSeen = true;
            mayBeTemporary = mayBeTemporary || sameWord(head, "CREATE") || sameWord(head, "DROP");
        } else if (isQuote(c)) {
            std::string_view name;
            if (!scan.skipQuoted(name)) return false;
        } else if (c == ';') {
            scan.advance();
            if (!scan.skipGap() || !scan.atEnd()) return false;
            break;
        } else {
            if (sameWord(scan.word(), "TEMPORARY")) temporary = true;
        }
    }
    return headSeen && !(mayBeTemporary && temporary) && !scan.doubt();
}

namespace {

// Calls `answer` with each reading of `sql` the classifier models in the character sets
// `charsets` (with backslash escapes as `backslashEscapes` says, both ways when unknown),
// until it returns true. The quotings differ only where a backslash or a double quote
// stands, and the sets only where a byte from 0x80 on does, so a text without them is read
// once.
template <class Answer>
void forEachReading(std::string_view sql, std::initializer_list<SqlCharset> charsets, Answer answer,
                    std::optional<bool> backslashEscapes = std::nullopt) noexcept {
    const bool quotesMatter = sql.find_first_of("\\\"") != std::string_view::npos;
    const bool setsMatter =
        std::any_of(sql.begin(), sql.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    for (const SqlCharset charset : charsets) {
        for (const bool escapes : {true, false})
            for (const bool ansiQuotes : {false, true}) {
                if (!quotesMatter && (!escapes || ansiQuotes)) continue;
                if (quotesMatter && backslashEscapes && *backslashEscapes != escapes) continue;
                if (answer(SqlReading{{escapes, ansiQuotes}, charset})) return;
            }
        if (!setsMatter) return;
    }
}

}  // namespace

PossibleReads possibleReads(std::string_view sql) noexcept {
    PossibleReads kinds;
    forEachReading(sql, {SqlCharset::Utf8}, [&](SqlReading reading) {
        const ReadKind kind = readKind(sql, reading);
        kinds.read = kinds.read || kind == ReadKind::Read;
        kinds.diagnostics = kinds.diagnostics || kind == ReadKind::Diagnostics;
        return kinds.read && kinds.diagnostics;
    });
    return kinds;
}

bool isReadUnderEveryReading(std::string_view sql) noexcept {
    bool every = true;
    forEachReading(sql, {SqlCharset::Utf8, SqlCharset::Latin1},
                   [&](SqlReading reading) { return !(every = classify(sql, reading, true) == ReadKind::Read); });
    return every;
}

std::optional<bool> leavesSessionAloneUnderEveryReading(std::string_view sql) noexcept {
    bool some[2] = {false, false};
    forEachReading(sql, {SqlCharset::Utf8, SqlCharset::Latin1}, [&](SqlReading reading) {
        some[leavesSessionAlone(sql, reading) ? 1 : 0] = true;
        return some[0] && some[1];
    });
    if (some[0] && some[1]) return std::nullopt;
    return some[1];
}

bool leadsWithWrite(std::string_view sql) noexcept {
    static constexpr std::string_view kWords[] = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
    Scanner scan(sql, {});
    return scan.skipGap() && isOneOf(scan.word(), kWords);
}

namespace {

// controlsTransaction under one reading: every statement of the text, up to each ";" outside
// quoted text and comments, starts with the words of one that only controls a transaction.
// An executable comment, which may hide anything, and a text that cannot be read to its end
// are not.
bool controlsTransactionUnder(std::string_view sql, SqlReading reading) {
    static constexpr std::string_view kWords[] = {"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END", "XA"};
    Scanner scan(sql, reading);
    // The next word of the statement, if a word comes next.
    const auto nextWord = [&scan]() -> std::optional<std::string_view> {
        if (!scan.skipGap()) return std::nullopt;
        if (scan.atEnd() || scan.peek() == ';' || isQuote(scan.peek())) return std::string_view();
        return scan.word();
    };
    bool any = false;
    for (;;) {
        if (!scan.skipGap()) return false;
        if (scan.atEnd()) return any;
        if (scan.peek() == ';') {
            scan.advance();
            continue;
        }
        const std::optional<std::string_view> head = nextWord();
        if (!head || head->empty()) return false;
        if (!isOneOf(*head, kWords)) {
            // BEGIN, but not an anonymous block (BEGIN NOT ATOMIC); START TRANSACTION; SET
            // TRANSACTION with no scope, which sets the next transaction's characteristics.
            const bool begin = sameWord(*head, "BEGIN");
            if (!begin && !sameWord(*head, "START") && !sameWord(*head, "SET")) return false;
            const std::optional<std::string_view> second = nextWord();
            if (!second || (begin ? sameWord(*second, "NOT") : !sameWord(*second, "TRANSACTION"))) return false;
        }
        any = true;
        // The rest of the statement, to its ";".
        for (;;) {
            if (!scan.skipGap()) return false;
            if (scan.atEnd()) return true;
            const char c = scan.peek();
            if (isQuote(c)) {
                std::string_view name;
                if (!scan.skipQuoted(name)) return false;
                continue;
            }
            if (c == ';') break;
            scan.word();
        }
    }
}

}  // namespace

bool controlsTransaction(std::string_view sql) noexcept {
    bool every = true;
    forEachReading(sql, {SqlCharset::Utf8, SqlCharset::Latin1},
                   [&](SqlReading reading) { return !(every = controlsTransactionUnder(sql, reading)); });
    return every;
}

namespace {

// One piece of a statement: a word, a quoted text (its raw contents), a parenthesised part
// (whole), another symbol (a number too), the end, or a piece that does not end (an
// unterminated quote, comment or parenthesis).
struct Token {
    enum Kind : unsigned char { End, Broken, Word, Quoted, Symbol } kind;
    std::string_view text;  // a word, or a quoted text's contents
    char symbol = '\0';     // a symbol's first character ("(" for a parenthesised part)
};

Token nextToken(Scanner& scan) {
    if (!scan.skipGap()) return {Token::Broken, {}};
    if (scan.atEnd()) return {Token::End, {}};
    const char c = scan.peek();
    if (isQuote(c)) {
        const std::size_t from = scan.position();
        std::string_view name;
        if (!scan.skipQuoted(name)) return {Token::Broken, {}};
        return {Token::Quoted, scan.slice(from + 1, scan.position() - 1)};
    }
    if (c == '(') return scan.skipParens() ? Token{Token::Symbol, {}, '('} : Token{Token::Broken, {}};
    const std::string_view word = scan.word();
    if (!word.empty()) return {Token::Word, word};
    return {Token::Symbol, {}, c};
}

bool isName(const Token& t) { return t.kind == Token::Word || t.kind == Token::Quoted; }

// Whether `t` names the character set `charset`, or (`collation`) one of its collations.
bool namesSet(const Token& t, std::string_view charset, bool collation) {
    if (!isName(t)) return false;
    if (!collation) return unicode::equalsIgnoringAsciiCase(t.text, charset);
    return t.text.size() > charset.size() && t.text[charset.size()] == '_' &&
           unicode::equalsIgnoringAsciiCase(t.text.substr(0, charset.size()), charset);
}

// Whether `t` ends an assignment of a SET statement: a ",", or the end of the statement.
bool endsItem(const Token& t) {
    return t.kind == Token::End || t.kind == Token::Broken ||
           (t.kind == Token::Symbol && (t.symbol == ',' || t.symbol == ';')) ||
           (t.kind == Token::Word && sameWord(t.text, "FOR"));
}

// Whether `t` ends a statement, as setChangesCharset reads it.
bool endsStatement(const Token& t) {
    return t.kind == Token::End || t.kind == Token::Broken || (t.kind == Token::Symbol && t.symbol == ';') ||
           (t.kind == Token::Word && sameWord(t.text, "FOR"));
}

// The assignments of a SET statement, the scanner standing after SET: whether one of them
// may set the session's character sets to anything but `charset` (or its collations). Reads
// to the end of the statement: its ";", the FOR of SET STATEMENT, or the end of the text.
// An assignment to a qualified name (NEW.x, a column, a structured variable's part) or to a
// user variable changes nothing of the session. A statement whose assignments run into or
// out of a doubtful executable comment may be read in other ways, and counts as a change.
bool setChangesCharset(Scanner& scan, std::string_view charset) {
    static constexpr std::string_view kScopes[] = {"GLOBAL", "SESSION", "LOCAL", "PERSIST", "PERSIST_ONLY", "STATEMENT"};
    static constexpr std::string_view kSetVariables[] = {"CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION",
                                                         "CHARACTER_SET_RESULTS"};
    const std::size_t crossings = scan.crossings();
    bool crossed = false;
    const auto next = [&] {
        const Token t = nextToken(scan);
        crossed = crossed || (scan.crossings() != crossings && !endsStatement(t));
        return t;
    };
    for (;;) {
        Token t = next();
        while (t.kind == Token::Word && isOneOf(t.text, kScopes)) t = next();
        // The variable: @@[scope.]name, a user variable @name, or a name (qualified or not).
        bool user = false, system = false;
        if (t.kind == Token::Symbol && t.symbol == '@') {
            t = next();
            user = !(t.kind == Token::Symbol && t.symbol == '@');
            system = !user;
            if (system) t = next();
        }
        Token name = t;
        t = next();
        bool qualified = false;
        if (!user && t.kind == Token::Symbol && t.symbol == '.') {
            qualified = !system;
            name = next();
            t = next();
        }
        const bool session = !user && !qualified;
        if (session && name.kind == Token::Word) {
            if (sameWord(name.text, "CHARSET") || (sameWord(name.text, "CHARACTER") && t.kind == Token::Word &&
                                                   sameWord(t.text, "SET")))
                return true;  // the connection's set becomes the database's
            if (sameWord(name.text, "NAMES")) {
                if (!namesSet(t, charset, false)) return true;
                t = next();
                if (t.kind == Token::Word && sameWord(t.text, "COLLATE")) {
                    if (!namesSet(next(), charset, true)) return true;
                    t = next();
                }
                if (!endsItem(t)) return true;
            }
        }
        const bool setVariable = session && isName(name) && isOneOf(name.text, kSetVariables);
        const bool collation = session && isName(name) && sameWord(name.text, "COLLATION_CONNECTION");
        if (setVariable || collation) {
            if (t.kind == Token::Symbol && t.symbol == ':') t = next();
            if (!(t.kind == Token::Symbol && t.symbol == '=') || !namesSet(next(), charset, collation)) return true;
            t = next();
            if (!endsItem(t)) return true;
        }
        while (!endsItem(t)) t = next();
        if (crossed) return true;
        if (!(t.kind == Token::Symbol && t.symbol == ',')) return false;
    }
}

// Where the next token of a text may stand, under some reading of its doubtful comments:
// at the start of a statement; in a statement that may hold others (a compound statement,
// or a definition of a stored program); in a CREATE or ALTER statement; after a statement's
// first word or name, which a ":" makes a label.
struct Place {
    bool atStart = true, compound = false, definition = false, label = false;
};

Place either(Place a, Place b) {
    return {a.atStart || b.atStart, a.compound || b.compound, a.definition || b.definition, a.label || b.label};
}

// Follows the doubtful comments the scanner entered and left since it stood at `crossings`,
// `inside` one or not: `place` is where the next token stands when each comment's text is
// code, `before` where it stood when the doubtful comment it is in started. Leaving one, the
// next token follows its text, or what came before it.
void followDoubtful(const Scanner& scan, std::size_t crossings, bool inside, Place& place, Place& before) {
    if (scan.crossings() == crossings) return;
    if (inside) place = either(place, before);
    if (scan.inDoubtful()) before = place;
}

// Where the token after `t`, standing at `at`, stands. A statement starts at the start of
// the text and after a ";"; inside a compound statement (BEGIN ... END, IF, CASE, WHILE,
// LOOP, REPEAT, a label, a handler) or a stored program's definition, also after BEGIN,
// ATOMIC (BEGIN NOT ATOMIC), THEN, ELSE, DO, LOOP and REPEAT, which elsewhere are names.
Place after(const Token& t, Place at) {
    static constexpr std::string_view kBlockWords[] = {"BEGIN", "ATOMIC", "THEN", "ELSE", "DO", "LOOP", "REPEAT"};
    static constexpr std::string_view kCompoundHeads[] = {"IF",  "ELSEIF", "CASE",   "WHEN",
                                                          "WHILE", "FOR",  "NOT",    "DECLARE"};
    static constexpr std::string_view kPrograms[] = {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", "PACKAGE"};
    if (t.kind == Token::Symbol && t.symbol == ';') return {};
    if (t.kind == Token::Symbol && t.symbol == ':' && at.label) return {true, true, false, false};
    if (t.kind != Token::Word) return {false, at.compound, at.definition, at.atStart && t.kind == Token::Quoted};
    if (at.atStart) {
        if (isOneOf(t.text, kBlockWords)) return {true, true, false, false};
        if (isOneOf(t.text, kCompoundHeads)) return {false, true, false, true};
        const bool definition = sameWord(t.text, "CREATE") || sameWord(t.text, "ALTER");
        return {false, false, definition, true};
    }
    if (at.compound && isOneOf(t.text, kBlockWords)) return {true, true, false, false};
    return {false, at.compound || (at.definition && isOneOf(t.text, kPrograms)), at.definition, false};
}

// Whether `sql` holds, anywhere and in any letter case, a name that an assignment changing
// the session's character sets uses: no reading of a text without one finds such a change.
bool namesACharsetSetting(std::string_view sql) {
    static constexpr std::string_view kNames[] = {"NAMES", "CHARSET", "CHARACTER", "COLLATION_CONNECTION"};
    const auto same = [](char a, char b) { return upper(a) == b; };
    for (std::string_view name : kNames)
        if (std::search(sql.begin(), sql.end(), name.begin(), name.end(), same) != sql.end()) return true;
    return false;
}

// Whether `sql` read as `reading` says holds a SET statement that may change the session's
// character sets: where a statement starts (after), in an executable comment (read as code)
// too. A doubtful comment is read either way: a statement starts after it where one starts
// after its text or before it, and a text that reads otherwise as a comment counts as a
// change.
bool changesCharsetUnder(std::string_view sql, SqlReading reading, std::string_view charset) {
    Scanner scan(sql, reading, true);
    Place place, before;
    for (;;) {
        std::size_t crossings = scan.crossings();
        bool inside = scan.inDoubtful();
        const Token t = nextToken(scan);
        followDoubtful(scan, crossings, inside, place, before);
        if (t.kind == Token::End || t.kind == Token::Broken) return scan.doubt();
        if (t.kind == Token::Word && place.atStart && sameWord(t.text, "SET")) {
            crossings = scan.crossings();
            inside = scan.inDoubtful();
            if (setChangesCharset(scan, charset)) return true;
            // It read to its end (a ";", the FOR of SET STATEMENT, or the end of the text),
            // after which another statement starts.
            Place in{false, place.compound, false, false};
            followDoubtful(scan, crossings, inside, in, before);
            place = {true, in.compound, false, false};
            continue;
        }
        place = after(t, place);
    }
}

}  // namespace

bool mayChangeSessionCharset(std::string_view sql, SqlCharset bytes, std::optional<bool> backslashEscapes,
                             std::string_view sessionCharset) noexcept {
    if (!namesACharsetSetting(sql)) return false;
    bool changes = false;
    forEachReading(
        sql, {bytes}, [&](SqlReading reading) { return changes = changesCharsetUnder(sql, reading, sessionCharset); },
        backslashEscapes);
    return changes;
}

}  // namespace Quendrix::detail
