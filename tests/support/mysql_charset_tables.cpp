// Writes the tables of Quendrix's session character sets,
// Quendrix/database/driver/detail/mysql_charset_tables.inc: for each set, the units (a byte,
// or a pair of a set of pairs) that the MariaDB server reads otherwise than ICU's converter
// does, asked of the server itself. scripts/mysql_charset_tables.sh runs it against a
// server of its own; test_mysql_charset checks the tables against the test server.
//
//   mysql_charset_tables <output file>
#include <unicode/uvernum.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "tests/support/charset_walk.h"
#include "tests/support/mariadb.h"

using namespace Quendrix;

namespace {

struct Run {
    unsigned key;
    char32_t first;  // 0: no character to the server
    unsigned count;
};

unsigned keyOf(const std::string& unit) {
    unsigned key = 0;
    for (unsigned char b : unit) key = key << 8 | b;
    return key;
}

// The one character of `utf8`, or 0 for none (and for U+0000, which is ASCII and never a
// run's); a reading of several characters cannot be a run's.
char32_t characterOf(const std::optional<std::string>& utf8) {
    if (!utf8) return 0;
    if (utf8->empty()) throw std::runtime_error("a unit reads as nothing");
    std::size_t at = 0;
    const char32_t c = unicode::decode(*utf8, at);
    if (at != utf8->size()) throw std::runtime_error("a unit reads as several characters");
    return c;
}

// The runs of one set: every unit whose reading differs, and a unit the server reads as a
// character whose own form in ICU's table the server reads otherwise, so that the
// character keeps a form.
std::vector<Run> runsOf(test::AdminSession& admin, const std::string& charset, unsigned maxLength) {
    unicode::Converter icu(detail::mysql::sessionCharset(charset).converter);
    const std::vector<std::string> units = test::charsetUnits(maxLength);
    const auto server = test::serverReadings(admin, charset, units);
    std::map<unsigned, char32_t> differing;  // unit → the server's character, or 0
    std::map<unsigned, char32_t> serverReading;
    std::vector<bool> bothNone(units.size());
    std::set<char32_t> formed;  // the characters of differing units
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::string utf8;
        const auto icuReading = icu.toUtf8(units[i], utf8) ? std::optional<std::string>(utf8) : std::nullopt;
        const unsigned key = keyOf(units[i]);
        serverReading[key] = characterOf(server[i]);
        bothNone[i] = !icuReading && !server[i];
        if (icuReading == server[i]) continue;
        // Quendrix's conversion passes ASCII by as it is.
        if (key < 0x80) throw std::runtime_error(charset + ": an ASCII byte reads otherwise");
        differing[key] = serverReading[key];
        formed.insert(serverReading[key]);
    }
    std::vector<std::string> lacking;  // characters whose form in ICU's table does not hold
    for (char32_t c = 1; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || formed.count(c)) continue;
        std::string utf8, bytes;
        unicode::append(utf8, c);
        if (icu.fromUtf8(utf8, bytes)) {
            if (bytes.size() > maxLength)
                throw std::runtime_error(charset + ": ICU writes a character as several units");
            if (!differing.count(keyOf(bytes))) continue;
        }
        lacking.push_back(utf8);
    }
    const auto forms = test::serverForms(admin, charset, lacking);
    for (std::size_t i = 0; i < lacking.size(); ++i) {
        if (!forms[i] || forms[i]->size() > maxLength) continue;
        const unsigned key = keyOf(*forms[i]);
        const char32_t c = characterOf(lacking[i]);
        if (serverReading[key] == c) differing[key] = c;
    }

    std::vector<Run> runs;
    bool noneSince = false;  // every unit since the last run's is no character to either
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned key = keyOf(units[i]);
        const auto entry = differing.find(key);
        if (entry == differing.end()) {
            noneSince = noneSince && bothNone[i];
            continue;
        }
        const char32_t c = entry->second;
        if (!runs.empty()) {
            Run& last = runs.back();
            const bool sameLength = (key > 0xFF) == (last.key > 0xFF);
            const bool follows =
                key == last.key + last.count && (c ? last.first && c == last.first + last.count : !last.first);
            if ((follows || (!c && !last.first && noneSince)) && sameLength && key - last.key < 0xFFFF) {
                last.count = key - last.key + 1;
                noneSince = true;
                continue;
            }
        }
        runs.push_back({key, c, 1});
        noneSince = true;
    }
    return runs;
}

std::string name(const std::string& charset) {
    std::string n = "k";
    for (std::size_t i = 0; i < charset.size(); ++i)
        n += i == 0 ? static_cast<char>(charset[i] - 'a' + 'A') : charset[i];
    return n + "Units";
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::cerr << "usage: mysql_charset_tables <output file>\n";
        return 2;
    }
    test::AdminSession admin;
    const std::string version = admin.scalar("SELECT VERSION()").value_or("");
    std::string out =
        "// The units of each session character set (a byte, or a pair of a set of pairs) that the\n"
        "// server reads otherwise than ICU's converter does: `count` units from `bytes` on stand for\n"
        "// the characters from `first` on, or, where `first` is 0, for no character to the server.\n"
        "// Written by scripts/mysql_charset_tables.sh from MariaDB " +
        version + "\n// and ICU " + U_ICU_VERSION + "; do not edit.\n";
    for (const char* charset : {"ascii", "latin1", "gbk", "gb18030", "big5"}) {
        const unsigned maxLength = test::charsetMaxLength(admin, charset);
        if (maxLength > 2) throw std::runtime_error(std::string("the units of ") + charset + " are not walked");
        const std::vector<Run> runs = maxLength ? runsOf(admin, charset, maxLength) : std::vector<Run>{};
        out += "\n// " + std::string(charset) + ": ";
        out += maxLength ? std::to_string(runs.size()) + " runs" : "the server does not know it";
        out += "\ninline constexpr std::array<SessionText::Run, " + std::to_string(runs.size()) + "> " + name(charset) +
               "{{";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            char entry[48];
            std::snprintf(entry, sizeof entry, "{0x%04X, 0x%04X, %u},", runs[i].key,
                          static_cast<unsigned>(runs[i].first), runs[i].count);
            out += (i % 5 == 0 ? "\n    " : " ") + std::string(entry);
        }
        out += runs.empty() ? "}};\n" : "\n}};\n";
    }
    std::ofstream(argv[1], std::ios::binary) << out;
    return 0;
} catch (const std::exception& e) {
    std::cerr << "mysql_charset_tables: " << e.what() << "\n";
    return 1;
}
