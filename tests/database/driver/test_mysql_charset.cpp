// The session character sets of the MySQL client layer against the test server's own
// conversions: every character of the Basic Multilingual Plane and every unit (a byte, or
// a pair of a set of pairs) of each set Quendrix converts.
#include <gtest/gtest.h>

#include <cstdio>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "tests/support/charset_walk.h"
#include "tests/support/mariadb.h"

using namespace Quendrix;
using namespace Quendrix::detail::mysql;
using Quendrix::test::AdminSession;
using Quendrix::test::serverHex;

namespace {

std::string shown(const std::optional<std::string>& text) { return text ? serverHex(*text) : "(nothing)"; }

// Collects what differs and shows the first few.
struct Differences {
    std::vector<std::string> seen;
    void add(const char* what, const std::string& from, const std::string& mine, const std::string& server) {
        seen.push_back(std::string(what) + " " + from + ": Quendrix " + mine + ", the server " + server);
    }
    std::string first() const {
        std::string out;
        for (std::size_t i = 0; i < seen.size() && i < 12; ++i) out += "\n  " + seen[i];
        return out;
    }
};

}  // namespace

TEST(MysqlCharset, EveryCharacterAndUnitIsWhatTheServerReads) {
    AdminSession admin;
    for (const std::string charset : {"ascii", "latin1", "gbk", "gb18030", "big5"}) {
        SCOPED_TRACE(charset);
        const unsigned maxLength = test::charsetMaxLength(admin, charset);
        if (maxLength == 0) {
            // MariaDB has no gb18030: a session in it never opens (test_mysql_client).
            EXPECT_EQ(charset, "gb18030");
            continue;
        }
        SessionText text(sessionCharset(charset));
        Differences differences;

        // Writing: a character's bytes read on the server as that character, or Quendrix
        // refuses it, and then the server has no form for it that reads back as it either.
        std::vector<std::string> sent, bytes, refused;
        std::string allSent, allBytes;
        for (char32_t c = 1; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;
            std::string utf8, converted;
            unicode::append(utf8, c);
            try {
                text.fromUtf8(utf8, converted);
            } catch (const EncodingError&) {
                refused.push_back(utf8);
                continue;
            }
            allSent += utf8;
            allBytes += converted;
            sent.push_back(std::move(utf8));
            bytes.push_back(std::move(converted));
        }
        const auto readings = test::serverReadings(admin, charset, bytes);
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (readings[i] != sent[i])
                differences.add("character", serverHex(sent[i]), serverHex(bytes[i]), shown(readings[i]));
        const auto forms = test::serverForms(admin, charset, refused);
        std::vector<std::string> formed, formedBytes;
        for (std::size_t i = 0; i < refused.size(); ++i)
            if (forms[i]) {
                formed.push_back(refused[i]);
                formedBytes.push_back(*forms[i]);
            }
        const auto formReadings = test::serverReadings(admin, charset, formedBytes);
        for (std::size_t i = 0; i < formed.size(); ++i)
            if (formReadings[i] == formed[i])
                differences.add("refused", serverHex(formed[i]), "-", serverHex(formedBytes[i]));

        // Reading: Quendrix reads each unit the server has a character for as the server
        // does (the others, which it reads as "?", are read as ICU reads them: stored text
        // stays readable).
        const std::vector<std::string> units = test::charsetUnits(maxLength);
        const auto unitReadings = test::serverReadings(admin, charset, units);
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::string utf8;
            const auto mine = text.toUtf8(units[i], utf8) ? std::optional<std::string>(utf8) : std::nullopt;
            if (unitReadings[i] && mine != unitReadings[i])
                differences.add("unit", serverHex(units[i]), shown(mine), shown(unitReadings[i]));
        }
        EXPECT_TRUE(differences.seen.empty()) << differences.seen.size() << " differ:" << differences.first();

        // A long text converts as its characters one by one do, both ways.
        std::string whole, back;
        text.fromUtf8(allSent, whole);
        EXPECT_TRUE(whole == allBytes);
        EXPECT_TRUE(text.toUtf8(allBytes, back) && back == allSent);
        std::printf("%s: %zu characters sent, %zu refused, %zu units read\n", charset.c_str(), sent.size(),
                    refused.size(), units.size());
    }
}
