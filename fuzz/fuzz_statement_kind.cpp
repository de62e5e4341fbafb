// The read classifier of distributed mode (detail/statement_kind: readKind and
// leavesSessionAlone) on any statement bytes, under each quoting an SQL mode gives, in each
// character set it reads; and the other tests of statement_kind on the same bytes (the first
// word of a write, the statements that control a transaction, those that may change the
// session's character sets), with what must hold between them.
//
// Input: one byte of flags, then the statement's bytes.
//   flags & 1   no backslash escapes (NO_BACKSLASH_ESCAPES)
//   flags & 2   "..." is a quoted name (ANSI_QUOTES)
//   flags & 4   the session reads latin1 (else utf8mb4)
//   flags & 8   the session's escapes are unknown (the charset test reads both ways)
//
// Checked on top of "no crash, no sanitizer report, linear time": what the classifier says
// passes an independent check written another way. The text is first reduced to its code
// (quoted text and comments blanked out), its bytes mapped to what the character set makes
// them (a letter, a blank or a symbol), and the code cut into tokens by a table of the
// server's number forms, each tried in full and the longest kept; then the tokens are
// searched. A read (Read or Diagnostics) starts with a read word, and its code holds no
// executable comment, no locking clause, no INTO or ":=", no "@", nothing after a ";", no
// function that takes a named lock, uses a sequence or reads the session's last results, its
// identity, variables, status, profiles or the server's session ids, and no SHOW of the
// session's variables, status,
// profiles or grants; only Diagnostics reads the previous statement's results (FOUND_ROWS,
// ROW_COUNT, SHOW WARNINGS or ERRORS) or is GET DIAGNOSTICS, whose "@name =" stores an item.
// A statement that leaves its session alone starts with one of the words that cannot change
// it, and its code holds nothing after a ";" and no TEMPORARY after CREATE or DROP: with the
// text of every executable comment as code (its opener's version left out), and with those
// that only some servers run (by a table of version ranges) as comments, unless nothing is
// left then. A text that only controls a transaction holds no executable comment, and each
// of its statements starts with the words of one that does.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quendrix/database/driver/detail/statement_kind.h"

using Quendrix::detail::SqlCharset;
using Quendrix::detail::SqlQuoting;
using Quendrix::detail::SqlReading;

namespace {

// What stands for quoted text in the code: neither part of a word nor a blank.
constexpr char kQuoted = '\x01';

bool isLatin1Letter(unsigned char u) {
    switch (u) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
        return true;
    default:
        return u >= 0xC0 && u != 0xD7 && u != 0xF7;
    }
}

// The byte as the character set makes it, in ASCII: a letter of the set becomes '$' (part
// of a word, in no keyword and no number), 0xA0 in latin1 a blank, any other byte from
// 0x80 on a symbol ('~').
char plain(char c, bool latin1) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) return c;
    if (!latin1) return '$';
    if (u == 0xA0) return ' ';
    return isLatin1Letter(u) ? '$' : '~';
}

bool blankByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool identByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// How the reduction reads executable comments: `Opaque`, as comments it notes
// (Code::executable); `AllCode`, every one as code (its opener and its version, and every
// "*/" outside quoted text, become blanks); `SureCode`, as code only those that every
// MariaDB server from 10.0 on runs, the others as ordinary comments up to their first "*/".
enum class Executable { Opaque, AllCode, SureCode };

// Whether every MariaDB server from 10.0 on runs the text of the executable comment whose
// marker is `marker` ("!", "M!" or "m!") and whose opener holds the digits `digits` (the
// whole run after the marker): a run of fewer than five digits is no version; otherwise the
// first five or six digits are, and the server runs the text when its version is at least
// that (the 50700 to 99999 of "!" are MySQL's, which MariaDB never runs). "m!" is an
// ordinary comment, which the classifier takes as maybe code.
bool surelyRun(const std::string& marker, const std::string& digits) {
    if (marker == "m!") return false;
    if (digits.size() < 5) return true;
    const long version = std::stol(digits.substr(0, std::min<std::size_t>(digits.size(), 6)));
    const std::pair<long, long> ranges[] = {{0, 50699}, {100000, 100000}, {50700, 99999}};
    for (const auto& [low, high] : ranges)
        if (version >= low && version <= high) return marker == "M!" || low != 50700;
    return false;
}

// The text reduced to its code, in plain bytes: each string or quoted name becomes kQuoted
// (a name's text is kept aside, with where it stands in the code), and so does "\N" (NULL,
// a value of its own: "LOCK \NIN" is no locking clause); each comment becomes a blank, and
// an executable one as `executable` says. nullopt when a string, name or comment is not
// closed; `executable` when an executable comment starts somewhere.
struct QuotedName {
    std::string text;
    std::size_t at;
};
struct Code {
    std::string text;
    std::vector<QuotedName> names;
    bool executable = false;
};

std::optional<Code> reduce(std::string_view bytes, SqlQuoting quoting, bool latin1,
                           Executable executable = Executable::Opaque) {
    std::string sql;
    for (char c : bytes) sql += plain(c, latin1);
    Code code;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < sql.size() ? sql[k] : '\0'; };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            const bool name = c == '`' || (c == '"' && quoting.ansiQuotes);
            const bool escapes = !name && quoting.backslashEscapes;
            std::string inside;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < sql.size()) {
                if (escapes && sql[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (sql[j] == c) {
                    if (at(j + 1) == c) {
                        inside += sql[j];
                        inside += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                inside += sql[j++];
            }
            if (!closed) return std::nullopt;
            if (name) code.names.push_back({upperAscii(inside), code.text.size()});
            code.text += kQuoted;
            i = j + 1;
        } else if (c == '#' || (c == '-' && at(i + 1) == '-' &&
                                (i + 2 >= sql.size() || static_cast<unsigned char>(at(i + 2)) <= ' ' ||
                                 at(i + 2) == '\x7F'))) {
            while (i < sql.size() && sql[i] != '\n') ++i;
            code.text += ' ';
        } else if (c == '/' && at(i + 1) == '*') {
            std::string marker;
            if (at(i + 2) == '!') marker = "!";
            else if ((at(i + 2) == 'M' || at(i + 2) == 'm') && at(i + 3) == '!') marker = std::string(1, at(i + 2)) + "!";
            std::string digits;
            while (!marker.empty() && i + 2 + marker.size() + digits.size() < sql.size() &&
                   std::isdigit(static_cast<unsigned char>(sql[i + 2 + marker.size() + digits.size()])))
                digits += sql[i + 2 + marker.size() + digits.size()];
            const bool asCode = executable == Executable::AllCode ||
                                (executable == Executable::SureCode && surelyRun(marker, digits));
            if (!marker.empty() && asCode) {
                code.text += ' ';  // the opener ends the word before it
                i += 2 + marker.size() + (digits.size() < 5 ? 0 : std::min<std::size_t>(digits.size(), 6));
                continue;
            }
            if (!marker.empty()) code.executable = true;
            const std::size_t end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            code.text += ' ';
            i = end + 2;
        } else if (c == '*' && at(i + 1) == '/' && executable != Executable::Opaque) {
            code.text += ' ';  // the end of an executable comment read as code
            i += 2;
        } else if (c == '\\' && at(i + 1) == 'N') {
            code.text += kQuoted;
            i += 2;
        } else {
            code.text += c;
            ++i;
        }
    }
    return code;
}

// The server's number forms, as runs of character classes, each repeated from `least` to
// `most` times and matched greedily (no two neighbouring classes share a character).
// `wholeRun`: the number must not run into a letter or digit (else the run is a name);
// `noSecondDot`: the first "." must not be followed by another one.
struct Part {
    std::string_view chars;
    std::size_t least, most;
};
struct NumberForm {
    std::vector<Part> parts;
    bool wholeRun = false, noSecondDot = false;
};

constexpr std::size_t kMany = static_cast<std::size_t>(-1);
constexpr std::string_view kDigits = "0123456789", kHex = "0123456789abcdefABCDEF";

const std::vector<NumberForm>& numberForms() {
    static const std::vector<NumberForm> forms = {
        {{{"0", 1, 1}, {"x", 1, 1}, {kHex, 1, kMany}}, true},
        {{{"0", 1, 1}, {"b", 1, 1}, {"01", 1, kMany}}, true},
        {{{kDigits, 1, kMany}}, true},
        {{{kDigits, 1, kMany}, {"eE", 1, 1}, {"+-", 0, 1}, {kDigits, 1, kMany}}},
        {{{kDigits, 1, kMany}, {".", 1, 1}, {kDigits, 0, kMany}}, false, true},
        {{{kDigits, 1, kMany}, {".", 1, 1}, {kDigits, 0, kMany}, {"eE", 1, 1}, {"+-", 0, 1}, {kDigits, 1, kMany}},
         false, true},
        {{{".", 1, 1}, {kDigits, 1, kMany}}},
        {{{".", 1, 1}, {kDigits, 1, kMany}, {"eE", 1, 1}, {"+-", 0, 1}, {kDigits, 1, kMany}}},
    };
    return forms;
}

// Where `form` ends when it matches `code` from `at`; npos when it does not.
std::size_t matchForm(const NumberForm& form, const std::string& code, std::size_t at) {
    std::size_t p = at;
    for (const Part& part : form.parts) {
        std::size_t n = 0;
        while (n < part.most && p < code.size() && part.chars.find(code[p]) != std::string_view::npos) {
            ++p;
            ++n;
        }
        if (n < part.least) return std::string::npos;
    }
    if (form.wholeRun && p < code.size() && identByte(code[p])) return std::string::npos;
    if (form.noSecondDot) {
        const std::size_t dot = code.find('.', at);
        if (dot + 1 < code.size() && code[dot + 1] == '.') return std::string::npos;
    }
    return p;
}

// The words of the code, with what stands between each and the word before: only blanks,
// or more (a number, a symbol, quoted text).
struct Word {
    std::string text;
    bool afterBlanksOnly;
    std::size_t start;
};

std::vector<Word> wordsOf(const std::string& code) {
    std::vector<Word> words;
    bool blanksOnly = false;
    std::size_t lastWordEnd = std::string::npos;
    bool nameAfterDot = false;
    for (std::size_t p = 0; p < code.size();) {
        const char c = code[p];
        if (blankByte(c)) {
            ++p;
            continue;
        }
        const bool forced = nameAfterDot;
        nameAfterDot = false;
        if (!forced) {
            // A "." right after a word, with a letter or digit after it: the next word is
            // the part of a name.
            if (c == '.' && p == lastWordEnd && p + 1 < code.size() && identByte(code[p + 1])) {
                nameAfterDot = true;
                blanksOnly = false;
                ++p;
                continue;
            }
            std::size_t longest = std::string::npos;
            for (const NumberForm& form : numberForms()) {
                const std::size_t end = matchForm(form, code, p);
                if (end != std::string::npos && (longest == std::string::npos || end > longest)) longest = end;
            }
            if (longest != std::string::npos) {
                blanksOnly = false;
                p = longest;
                continue;
            }
        }
        if (!identByte(c)) {
            blanksOnly = false;
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < code.size() && identByte(code[q])) ++q;
        words.push_back({upperAscii(code.substr(p, q - p)), blanksOnly && !words.empty(), p});
        blanksOnly = true;
        lastWordEnd = q;
        p = q;
    }
    return words;
}

// The classifier's `claim` of `sql` does not hold: `what` says why.
[[noreturn]] void finding(std::string_view sql, const char* claim, const char* what) {
    std::fprintf(stderr, "classified as %s, but %s:\n%.*s\n", claim, what, static_cast<int>(sql.size()), sql.data());
    std::abort();
}

bool isAny(const std::string& word, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (word == n) return true;
    return false;
}

// Whether only blanks stand in the code between `from` and a "(".
bool callAt(const std::string& code, std::size_t from) {
    const std::size_t next = code.find_first_not_of(" \t\n\r\f\v", from);
    return next != std::string::npos && code[next] == '(';
}

// A read; `diagnostics`: one the classifier calls Diagnostics.
void checkRead(std::string_view sql, SqlQuoting quoting, bool latin1, bool diagnostics) {
    const auto fail = [&](const char* what) { finding(sql, diagnostics ? "Diagnostics" : "a Read", what); };
    const std::optional<Code> code = reduce(sql, quoting, latin1);
    if (!code) fail("a string, name or comment is not closed");
    if (code->executable) fail("it holds an executable comment");
    const std::string& text = code->text;
    const std::vector<Word> words = wordsOf(text);

    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos || words.empty() || words[0].start != first ||
        !isAny(words[0].text, {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "WITH", "GET"}))
        fail("it starts with no read word");
    // GET [CURRENT | STACKED] DIAGNOSTICS, whose "@name =" stores an item.
    const bool get = words[0].text == "GET";
    if (get) {
        const std::size_t d = words.size() > 1 && isAny(words[1].text, {"CURRENT", "STACKED"}) ? 2 : 1;
        if (!diagnostics || words.size() <= d || words[d].text != "DIAGNOSTICS")
            fail("it starts with GET but is no GET DIAGNOSTICS read");
    }

    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string::npos &&
        text.find_first_not_of(" \t\n\r\f\v", semicolon + 1) != std::string::npos)
        fail("a second statement follows a \";\"");
    if (text.find(":=") != std::string::npos) fail("it sets a variable with \":=\"");
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        if (!get) fail("it names a variable with \"@\"");
        // A stored item: "@", a name (a word or a quoted one), blanks, "=".
        std::size_t end = at + 1;
        if (end < text.size() && text[end] == kQuoted) ++end;
        else while (end < text.size() && identByte(text[end])) ++end;
        const std::size_t next = text.find_first_not_of(" \t\n\r\f\v", end);
        if (end == at + 1 || next == std::string::npos || text[next] != '=')
            fail("GET DIAGNOSTICS names a variable other than where an item is stored");
    }

    const std::initializer_list<std::string_view> functions = {
        "GET_LOCK",          "RELEASE_LOCK",   "RELEASE_ALL_LOCKS", "IS_USED_LOCK",  "IS_FREE_LOCK",
        "NEXTVAL",           "SETVAL",         "LASTVAL",           "LAST_INSERT_ID", "SQL_CALC_FOUND_ROWS",
        "CONNECTION_ID",     "CURRENT_ROLE",   "CURRENT_USER",      "SESSION_USER",  "SYSTEM_USER",
        "SESSION_VARIABLES", "SESSION_STATUS", "GLOBAL_VARIABLES",  "GLOBAL_STATUS", "PROFILING",
        "ENABLED_ROLES",     "USER_VARIABLES", "PROCESSLIST"};
    const std::initializer_list<std::string_view> calls = {"DATABASE", "SCHEMA", "USER"};
    const std::initializer_list<std::string_view> results = {"FOUND_ROWS", "ROW_COUNT"};
    const bool show = words[0].text == "SHOW";
    if (show && words.size() > 1 && words[1].afterBlanksOnly) {
        const std::size_t w = isAny(words[1].text, {"GLOBAL", "SESSION", "LOCAL"}) && words.size() > 2 &&
                                      words[2].afterBlanksOnly
                                  ? 2
                                  : 1;
        if (isAny(words[w].text, {"VARIABLES", "STATUS", "PROFILE", "PROFILES", "GRANTS", "EXPLAIN"}))
            fail("it shows the session's variables, status, profiles, grants or another's plan");
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (isAny(words[w].text, {"INTO", "ANALYZE"})) fail("it holds INTO or ANALYZE");
        if (isAny(words[w].text, functions)) fail("it calls a function of locks, sequences or session state");
        if (isAny(words[w].text, calls) && callAt(text, words[w].start + words[w].text.size()))
            fail("it asks who or where the session is");
        if (!diagnostics && isAny(words[w].text, results)) fail("it reads the previous statement's results");
        if (!diagnostics && show && isAny(words[w].text, {"WARNINGS", "ERRORS"}))
            fail("it shows the session's diagnostics");
        if (w == 0 || !words[w].afterBlanksOnly) continue;
        const std::string pair = words[w - 1].text + " " + words[w].text;
        if (isAny(pair, {"FOR UPDATE", "FOR SHARE", "LOCK IN"})) fail("it holds a locking clause");
        if (isAny(pair, {"NEXT VALUE", "PREVIOUS VALUE"})) fail("it holds NEXT or PREVIOUS VALUE FOR");
    }
    for (const QuotedName& name : code->names) {
        if (isAny(name.text, functions) || (isAny(name.text, calls) && callAt(text, name.at + 1)))
            fail("it calls a function of locks, sequences or session state by name");
        if (!diagnostics && isAny(name.text, results)) fail("it reads the previous statement's results");
    }
}

// A statement that leaves its session alone, under both readings of the executable comments
// whose text only some servers run: all of them as code, and those as comments.
void checkAlone(std::string_view sql, SqlQuoting quoting, bool latin1) {
    const auto fail = [&](const char* what) { finding(sql, "leaving its session alone", what); };
    for (const Executable executable : {Executable::AllCode, Executable::SureCode}) {
        const std::optional<Code> code = reduce(sql, quoting, latin1, executable);
        if (!code) {
            // Some servers read a comment where others read code, and may then find an
            // unterminated part: the statement fails there, and changes nothing.
            if (executable == Executable::SureCode) continue;
            fail("a string, name or comment is not closed");
        }
        const std::string& text = code->text;
        const std::vector<Word> words = wordsOf(text);
        const std::size_t first = text.find_first_not_of(" \t\n\r\f\v(");
        // Nothing at all, where some servers skip what others run: an empty statement.
        if (first == std::string::npos && executable == Executable::SureCode && !words.size()) continue;
        if (first == std::string::npos || words.empty() || words[0].start != first ||
            !isAny(words[0].text, {"SELECT", "WITH", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "GET", "INSERT", "UPDATE",
                                   "DELETE", "REPLACE", "LOAD", "CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME"}))
            fail(executable == Executable::AllCode
                     ? "it starts with no word that leaves it alone"
                     : "skipping what only some servers run, it starts with no word that leaves it alone");
        const std::size_t semicolon = text.find(';');
        if (semicolon != std::string::npos &&
            text.find_first_not_of(" \t\n\r\f\v", semicolon + 1) != std::string::npos)
            fail("a second statement follows a \";\"");
        if (isAny(words[0].text, {"CREATE", "DROP"}))
            for (const Word& word : words)
                if (word.text == "TEMPORARY") fail("it holds TEMPORARY after CREATE or DROP");
    }
}

// A text that only controls a transaction: no executable comment, and every statement
// (between the ";" of its code) is empty or starts with the words of one.
void checkControl(std::string_view sql, SqlQuoting quoting, bool latin1) {
    const auto fail = [&](const char* what) { finding(sql, "only controlling a transaction", what); };
    const std::optional<Code> code = reduce(sql, quoting, latin1);
    if (!code) fail("a string, name or comment is not closed");
    if (code->executable) fail("it holds an executable comment");
    bool any = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = std::min(code->text.find(';', from), code->text.size());
        const std::string statement = code->text.substr(from, end - from);
        if (statement.find_first_not_of(" \t\n\r\f\v") != std::string::npos) {
            any = true;
            const std::vector<Word> words = wordsOf(statement);
            const std::size_t first = statement.find_first_not_of(" \t\n\r\f\v");
            if (words.empty() || words[0].start != first) fail("a statement starts with no word");
            const std::string second = words.size() > 1 && words[1].afterBlanksOnly ? words[1].text : "";
            const bool control =
                isAny(words[0].text, {"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END", "XA"}) ||
                (words[0].text == "BEGIN" && second != "NOT") ||
                (isAny(words[0].text, {"START", "SET"}) && second == "TRANSACTION");
            if (!control) fail("a statement does not control a transaction");
        }
        if (end == code->text.size()) break;
        from = end + 1;
    }
    if (!any) fail("it holds no statement");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool latin1 = (data[0] & 4) != 0;
    const SqlReading reading{{.backslashEscapes = (data[0] & 1) == 0, .ansiQuotes = (data[0] & 2) != 0},
                             latin1 ? SqlCharset::Latin1 : SqlCharset::Utf8};
    const std::string_view sql(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Quendrix::detail::ReadKind kind = Quendrix::detail::readKind(sql, reading);
    const bool read = kind != Quendrix::detail::ReadKind::Other;
    if (read) checkRead(sql, reading.quoting, latin1, kind == Quendrix::detail::ReadKind::Diagnostics);
    if (Quendrix::detail::leavesSessionAlone(sql, reading)) checkAlone(sql, reading.quoting, latin1);
    if (Quendrix::detail::controlsTransaction(sql)) checkControl(sql, reading.quoting, latin1);

    // A write by its first word, or a statement that controls a transaction, is no read,
    // and no statement is both.
    const bool write = Quendrix::detail::leadsWithWrite(sql);
    const bool control = Quendrix::detail::controlsTransaction(sql);
    if ((write || control) && read) finding(sql, "a read", "its first word is a write's or a transaction's");
    if (write && control) {
        std::fprintf(stderr, "both a write and a transaction's control:\n%.*s\n", static_cast<int>(sql.size()),
                     sql.data());
        std::abort();
    }
    // A change of the session's character sets names one of them.
    const std::optional<bool> escapes = (data[0] & 8) != 0 ? std::nullopt : std::optional<bool>((data[0] & 1) == 0);
    if (Quendrix::detail::mayChangeSessionCharset(sql, reading.charset, escapes, latin1 ? "latin1" : "utf8mb4")) {
        const std::string upper = upperAscii(sql);
        bool named = false;
        for (std::string_view word : {"NAMES", "CHARSET", "CHARACTER", "COLLATION_CONNECTION"})
            named = named || upper.find(word) != std::string::npos;
        if (!named) {
            std::fprintf(stderr, "a change of the character sets that names none:\n%.*s\n",
                         static_cast<int>(sql.size()), sql.data());
            std::abort();
        }
    }
    return 0;
}
