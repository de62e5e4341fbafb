#include "Quendrix/database/driver/detail/statement_kind.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace Quendrix::detail {

namespace {

constexpr bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `a` and `b` are the same text, the letter case of ASCII letters ignored.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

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

// A cursor over the text. Every step moves forward, so a whole scan is linear.
class Scanner {
public:
    // `codeComments`: read what an executable comment holds as code, as a server whose
    // version it names runs it; otherwise such a comment stops skipGap.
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

    // Skips white space and ordinary comments. False at an executable comment ("/*!",
    // "/*M!"), which is code the server may run, and at an unterminated comment.
    bool skipGap() {
        while (!atEnd()) {
            const char c = s_[i_];
            if (isBlankByte(c)) {
                ++i_;
            } else if (c == '#' || (c == '-' && at(1) == '-' && (i_ + 2 >= s_.size() || startsDashComment(at(2))))) {
                const std::size_t eol = s_.find('\n', i_);
                i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (c == '/' && at(1) == '*') {
                if (at(2) == '!' || ((at(2) == 'M' || at(2) == 'm') && at(3) == '!')) {
                    if (!codeComments_) return false;
                    // The marker and the version go; the rest is code, up to the "*/".
                    i_ += at(2) == '!' ? 3 : 4;
                    while (!atEnd() && isDigit(s_[i_])) ++i_;
                    continue;
                }
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) return false;
                i_ = end + 2;
            } else if (codeComments_ && c == '*' && at(1) == '/') {
                i_ += 2;  // the end of an executable comment
            } else {
                break;
            }
        }
        return true;
    }

    // Moves past the opener ("/*!", "/*M!") of the executable comment at the cursor, whose
    // text the server reads as code; false when none starts there.
    bool enterExecutableComment() {
        if (peek() != '/' || at(1) != '*') return false;
        if (at(2) == '!') i_ += 3;
        else if ((at(2) == 'M' || at(2) == 'm') && at(3) == '!') i_ += 4;
        else return false;
        return true;
    }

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
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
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
    if (!quoting || !equalsIgnoreCase(sessionCharset, clientCharset)) return std::nullopt;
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
    Scanner scan(sql, reading);
    // The text of an executable comment is read as code (a server that skips it for its
    // version finds less); an unterminated ordinary comment is not read to its end.
    const auto skipGap = [&scan] {
        while (!scan.skipGap())
            if (!scan.enterExecutableComment()) return false;
        return true;
    };
    // A parenthesised query, "(SELECT ...) UNION (...)", starts with its "(".
    while (skipGap() && scan.peek() == '(') scan.advance();
    if (!skipGap()) return false;
    const std::string_view head = scan.word();
    if (!isOneOf(head, kHeads)) return false;
    const bool mayBeTemporary = sameWord(head, "CREATE") || sameWord(head, "DROP");
    for (;;) {
        if (!skipGap()) return false;
        if (scan.atEnd()) return true;
        const char c = scan.peek();
        if (isQuote(c)) {
            std::string_view name;
            if (!scan.skipQuoted(name)) return false;
        } else if (c == ';') {
            scan.advance();
            return skipGap() && scan.atEnd();
        } else {
            const std::string_view word = scan.word();
            if (mayBeTemporary && sameWord(word, "TEMPORARY")) return false;
        }
    }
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

bool controlsTransaction(std::string_view sql) noexcept {
    static constexpr std::string_view kWords[] = {"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END", "XA"};
    Scanner scan(sql, {});
    if (!scan.skipGap()) return false;
    const std::string_view head = scan.word();
    if (isOneOf(head, kWords)) return true;
    if (sameWord(head, "BEGIN")) return scan.skipGap() && !sameWord(scan.word(), "NOT");
    return sameWord(head, "START") && scan.skipGap() && sameWord(scan.word(), "TRANSACTION");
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
    if (!collation) return equalsIgnoreCase(t.text, charset);
    return t.text.size() > charset.size() && t.text[charset.size()] == '_' &&
           equalsIgnoreCase(t.text.substr(0, charset.size()), charset);
}

// Whether `t` ends an assignment of a SET statement: a ",", or the end of the statement.
bool endsItem(const Token& t) {
    return t.kind == Token::End || t.kind == Token::Broken ||
           (t.kind == Token::Symbol && (t.symbol == ',' || t.symbol == ';')) ||
           (t.kind == Token::Word && sameWord(t.text, "FOR"));
}

// The assignments of a SET statement, the scanner standing after SET: whether one of them
// may set the session's character sets to anything but `charset` (or its collations). Reads
// to the end of the statement: its ";", the FOR of SET STATEMENT, or the end of the text.
bool setChangesCharset(Scanner& scan, std::string_view charset) {
    static constexpr std::string_view kScopes[] = {"GLOBAL", "SESSION", "LOCAL", "PERSIST", "PERSIST_ONLY", "STATEMENT"};
    static constexpr std::string_view kSetVariables[] = {"CHARACTER_SET_CLIENT", "CHARACTER_SET_CONNECTION",
                                                         "CHARACTER_SET_RESULTS"};
    for (;;) {
        Token t = nextToken(scan);
        while (t.kind == Token::Word && isOneOf(t.text, kScopes)) t = nextToken(scan);
        // The variable: @@[scope.]name, a user variable @name, or a name.
        bool user = false;
        if (t.kind == Token::Symbol && t.symbol == '@') {
            t = nextToken(scan);
            user = !(t.kind == Token::Symbol && t.symbol == '@');
            if (!user) t = nextToken(scan);
        }
        Token name = t;
        t = nextToken(scan);
        if (!user && t.kind == Token::Symbol && t.symbol == '.') {
            name = nextToken(scan);
            t = nextToken(scan);
        }
        if (!user && name.kind == Token::Word) {
            if (sameWord(name.text, "CHARSET") || (sameWord(name.text, "CHARACTER") && t.kind == Token::Word &&
                                                   sameWord(t.text, "SET")))
                return true;  // the connection's set becomes the database's
            if (sameWord(name.text, "NAMES")) {
                if (!namesSet(t, charset, false)) return true;
                t = nextToken(scan);
                if (t.kind == Token::Word && sameWord(t.text, "COLLATE")) {
                    if (!namesSet(nextToken(scan), charset, true)) return true;
                    t = nextToken(scan);
                }
                if (!endsItem(t)) return true;
            }
        }
        const bool setVariable = !user && isName(name) && isOneOf(name.text, kSetVariables);
        const bool collation = !user && isName(name) && sameWord(name.text, "COLLATION_CONNECTION");
        if (setVariable || collation) {
            if (t.kind == Token::Symbol && t.symbol == ':') t = nextToken(scan);
            if (!(t.kind == Token::Symbol && t.symbol == '=') || !namesSet(nextToken(scan), charset, collation))
                return true;
            t = nextToken(scan);
            if (!endsItem(t)) return true;
        }
        while (!endsItem(t)) t = nextToken(scan);
        if (!(t.kind == Token::Symbol && t.symbol == ',')) return false;
    }
}

// Whether `sql` read as `reading` says holds a SET statement that may change the session's
// character sets: at its start, after a ";", in an executable comment or inside a compound
// statement (after BEGIN, BEGIN NOT ATOMIC, THEN, ELSE, DO, LOOP or REPEAT).
bool changesCharsetUnder(std::string_view sql, SqlReading reading, std::string_view charset) {
    static constexpr std::string_view kStatementStarts[] = {"BEGIN", "ATOMIC", "THEN", "ELSE", "DO", "LOOP", "REPEAT"};
    Scanner scan(sql, reading, true);
    bool atStart = true;
    for (;;) {
        const Token t = nextToken(scan);
        if (t.kind == Token::End || t.kind == Token::Broken) return false;
        if (t.kind == Token::Word && atStart && sameWord(t.text, "SET")) {
            if (setChangesCharset(scan, charset)) return true;
            continue;  // after its ";" or FOR another statement starts
        }
        atStart = t.kind == Token::Word ? isOneOf(t.text, kStatementStarts) : t.kind == Token::Symbol && t.symbol == ';';
    }
}

}  // namespace

bool mayChangeSessionCharset(std::string_view sql, SqlCharset bytes, std::optional<bool> backslashEscapes,
                             std::string_view sessionCharset) noexcept {
    bool changes = false;
    forEachReading(
        sql, {bytes}, [&](SqlReading reading) { return changes = changesCharsetUnder(sql, reading, sessionCharset); },
        backslashEscapes);
    return changes;
}

}  // namespace Quendrix::detail
