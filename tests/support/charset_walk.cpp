#include "tests/support/charset_walk.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/mariadb.h"

namespace Quendrix::test {

namespace {

int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Each of `texts`, as the expression `convert` makes of `X'<its bytes>'`, converted on the
// server; nullopt where the server put "?" for what it could not convert. A few thousand
// texts go in one statement, whose answer comes back as one text in hexadecimal.
std::vector<std::optional<std::string>> convertAll(AdminSession& admin, const std::vector<std::string>& texts,
                                                   const std::string& before, const std::string& after) {
    constexpr std::size_t kBatch = 4096;
    std::vector<std::optional<std::string>> out;
    out.reserve(texts.size());
    for (std::size_t from = 0; from < texts.size(); from += kBatch) {
        const std::size_t to = std::min(texts.size(), from + kBatch);
        std::string sql = "SELECT CONCAT_WS(','";
        for (std::size_t i = from; i < to; ++i) sql += ", HEX(" + before + serverHex(texts[i]) + after + ")";
        sql += ")";
        const std::string answer = admin.scalar(sql).value_or("");
        std::size_t at = 0;
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t end = std::min(answer.find(',', at), answer.size());
            std::string converted;
            for (std::size_t h = at; h + 1 < end; h += 2)
                converted += static_cast<char>(hexDigit(answer[h]) << 4 | hexDigit(answer[h + 1]));
            at = end + 1;
            const auto marks = [](const std::string& t) { return std::count(t.begin(), t.end(), '?'); };
            if (marks(converted) != marks(texts[i]))
                out.emplace_back();
            else
                out.emplace_back(std::move(converted));
        }
        if (at != answer.size() + 1) throw std::runtime_error("the server's conversions do not add up");
    }
    return out;
}

}  // namespace

unsigned charsetMaxLength(AdminSession& admin, const std::string& charset) {
    for (const auto& row : admin.rows("SHOW CHARACTER SET"))
        if (row.size() >= 4 && row[0] == charset) return static_cast<unsigned>(std::stoul(row[3].value_or("0")));
    return 0;
}

std::vector<std::string> charsetUnits(unsigned maxLength) {
    std::vector<std::string> units;
    for (unsigned b = 0; b < 0x100; ++b) units.emplace_back(1, static_cast<char>(b));
    if (maxLength >= 2)
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F) units.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    return units;
}

std::vector<std::optional<std::string>> serverReadings(AdminSession& admin, const std::string& charset,
                                                       const std::vector<std::string>& texts) {
    // CONVERT of a binary string takes its bytes as they are, as text in the set.
    return convertAll(admin, texts, "CONVERT(CONVERT(X'", "' USING " + charset + ") USING utf8mb4)");
}

std::vector<std::optional<std::string>> serverForms(AdminSession& admin, const std::string& charset,
                                                    const std::vector<std::string>& texts) {
    return convertAll(admin, texts, "CONVERT(_utf8mb4 X'", "' USING " + charset + ")");
}

}  // namespace Quendrix::test
