// The read classifier of distributed mode (detail/statement_kind: isReadStatement) on any
// SQL text, under each quoting an SQL mode gives.
//
// Input: one byte of flags, then the SQL text.
//   flags & 1   no backslash escapes (NO_BACKSLASH_ESCAPES)
//   flags & 2   "..." is a quoted name (ANSI_QUOTES)
//
// Checked on top of "no crash, no sanitizer report, linear time": a text the classifier
// calls a read passes an independent check written another way (the text is first
// reduced to its code, quoted text and comments blanked out, then searched): it starts
// with a read word, and its code holds no executable comment, no locking clause, no INTO
// or ":=", nothing after a ";", no named-lock function and no sequence operation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/database/driver/detail/statement_kind.h"

using Quendrix::detail::SqlQuoting;

namespace {

// What stands for quoted text in the code: neither part of a word nor a blank.
constexpr char kQuoted = '\x01';

bool identByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The text reduced to its code: each string or quoted name becomes kQuoted (a name's text
// is kept aside), and so does "\N" (NULL, a value of its own: "LOCK \NIN" is no locking
// clause); each comment becomes a blank. nullopt when a string, name or comment is not
// closed; `executable` when an executable comment starts somewhere.
struct Code {
    std::string text;
    std::vector<std::string> names;
    bool executable = false;
};

std::optional<Code> reduce(std::string_view sql, SqlQuoting quoting) {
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
            if (name) code.names.push_back(upperAscii(inside));
            code.text += kQuoted;
            i = j + 1;
        } else if (c == '#' || (c == '-' && at(i + 1) == '-' &&
                                (i + 2 >= sql.size() || static_cast<unsigned char>(at(i + 2)) <= ' '))) {
            while (i < sql.size() && sql[i] != '\n') ++i;
            code.text += ' ';
        } else if (c == '/' && at(i + 1) == '*') {
            if (at(i + 2) == '!' || (upperAscii(std::string(1, at(i + 2))) == "M" && at(i + 3) == '!'))
                code.executable = true;
            const std::size_t end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            code.text += ' ';
            i = end + 2;
        } else if (c == '\\' && at(i + 1) == 'N') {
            code.text += kQuoted;
            i += 2;
        } else {
            code.text += c;
            ++i;
        }
    }
    code.text = upperAscii(code.text);
    return code;
}

[[noreturn]] void finding(std::string_view sql, const char* what) {
    std::fprintf(stderr, "classified as a read, but %s:\n%.*s\n", what, static_cast<int>(sql.size()), sql.data());
    std::abort();
}

void checkRead(std::string_view sql, SqlQuoting quoting) {
    const std::optional<Code> code = reduce(sql, quoting);
    if (!code) finding(sql, "a string, name or comment is not closed");
    if (code->executable) finding(sql, "it holds an executable comment");
    const std::string& text = code->text;

    // Words with what stands between each and the word before: only blanks, or more.
    struct Word {
        std::string text;
        bool afterBlanksOnly;
    };
    std::vector<Word> words;
    bool blanksOnly = false;
    for (std::size_t i = 0; i < text.size();) {
        if (!identByte(text[i])) {
            blanksOnly = blanksOnly && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && identByte(text[j])) ++j;
        std::string word = text.substr(i, j - i);
        // A number runs into the word after its digits and exponent.
        std::size_t k = 0;
        while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
        if (k > 0 && k + 1 < word.size() && word[k] == 'E' && word[k + 1] >= '0' && word[k + 1] <= '9') {
            k += 1;
            while (k < word.size() && word[k] >= '0' && word[k] <= '9') ++k;
        }
        words.push_back({word.substr(k), blanksOnly && !words.empty()});
        blanksOnly = true;
        i = j;
    }

    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    const std::string_view heads[] = {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "WITH"};
    bool headOk = false;
    for (std::string_view h : heads) headOk = headOk || (!words.empty() && words[0].text == h);
    if (first == std::string::npos || !identByte(text[first]) || !headOk) finding(sql, "it starts with no read word");

    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string::npos &&
        text.find_first_not_of(" \t\n\r\f\v", semicolon + 1) != std::string::npos)
        finding(sql, "a second statement follows a \";\"");
    if (text.find(":=") != std::string::npos) finding(sql, "it sets a variable with \":=\"");

    const std::string_view functions[] = {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "NEXTVAL", "SETVAL"};
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (words[w].text == "INTO" || words[w].text == "ANALYZE") finding(sql, "it holds INTO or ANALYZE");
        for (std::string_view f : functions)
            if (words[w].text == f) finding(sql, "it calls a lock function or a sequence operation");
        if (w == 0 || !words[w].afterBlanksOnly) continue;
        const std::string pair = words[w - 1].text + " " + words[w].text;
        if (pair == "FOR UPDATE" || pair == "FOR SHARE" || pair == "LOCK IN") finding(sql, "it holds a locking clause");
        if (pair == "NEXT VALUE") finding(sql, "it holds NEXT VALUE FOR");
    }
    for (const std::string& name : code->names)
        for (std::string_view f : functions)
            if (name == f) finding(sql, "it calls a lock function or a sequence operation by a quoted name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const SqlQuoting quoting{.backslashEscapes = (data[0] & 1) == 0, .ansiQuotes = (data[0] & 2) != 0};
    const std::string_view sql(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (Quendrix::detail::isReadStatement(sql, quoting)) checkRead(sql, quoting);
    return 0;
}
