// Which statements a read replica may run: recognisable reads only, and never one that
// locks or that cannot be read to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Quendrix/database/driver/detail/statement_kind.h"

using Quendrix::detail::isReadStatement;

namespace {

TEST(StatementKind, Table) {
    const std::pair<std::string, bool> cases[] = {
        // The read words, any case, after blanks and comments.
        {"SELECT 1", true},
        {"select * from t", true},
        {"SHOW TABLES", true},
        {"DESCRIBE t", true},
        {"desc t", true},
        {"EXPLAIN SELECT * FROM t", true},
        {"SELECT*FROM t", true},
        {" \t\r\n SELECT 1", true},
        {"-- note\nSELECT 1", true},
        {"--\tnote\n\nSELECT 1", true},
        {"# note\nSELECT 1", true},
        {"/* c */ SELECT 1", true},
        {"/**/SELECT 1", true},
        {"/* a */ -- b\n # c\n /* d */SELECT 1", true},
        {"SELECT 'FOR UPDATE', \"LOCK IN SHARE MODE\", `for update` FROM t -- FOR UPDATE", true},
        {"SELECT 'it''s \\' FOR UPDATE' FROM t", true},
        {"SELECT * FROM t /* FOR UPDATE */", true},
        {"SELECT * FROM t FOR SYSTEM_TIME ALL", true},
        {"SELECT forupdate FROM t", true},
        // WITH: only when the named subqueries lead to a SELECT.
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"with recursive x (n) AS (SELECT 1 UNION SELECT n + 1 FROM x WHERE n < 3) select * from x", true},
        {"WITH a AS (SELECT ')' AS p), `b c` AS (SELECT (1)) /* ( */ SELECT * FROM a, `b c`", true},
        {"WITH x AS (SELECT 1) UPDATE t, x SET t.a = 1", false},
        {"WITH x AS (SELECT 1) DELETE FROM t", false},
        {"WITH x AS (SELECT 1", false},
        {"WITH x AS SELECT 1", false},
        {"WITH x AS (SELECT 1) (SELECT * FROM x)", false},
        {"WITH", false},
        // Writes and everything else that is not a read.
        {"INSERT INTO t VALUES (1)", false},
        {" INSERT INTO t VALUES (1)", false},
        {"\n UPDATE t SET a = 1", false},
        {"/* c */ INSERT INTO t VALUES (1)", false},
        {"CREATE TABLE t (a INT)", false},
        {"REPLACE INTO t VALUES (1)", false},
        {"CALL p()", false},
        {"SET @a = 1", false},
        {"START TRANSACTION", false},
        {"(SELECT 1)", false},
        {"SELECTED", false},
        {"SHOWS", false},
        {"DESCRIPTION", false},
        {"", false},
        {"   ", false},
        {"-- only a comment", false},
        {"ÜSELECT 1", false},
        // Locking reads.
        {"SELECT * FROM t FOR UPDATE", false},
        {"select * from t for update nowait", false},
        {"SELECT * FROM t WHERE id = 1 FOR /* x */ UPDATE", false},
        {"SELECT * FROM t FOR SHARE", false},
        {"SELECT * FROM t LOCK IN SHARE MODE", false},
        {"SELECT * FROM (SELECT * FROM t FOR UPDATE) s", false},
        {"WITH x AS (SELECT 1) SELECT * FROM t FOR UPDATE", false},
        {"SELECT * FROM t /*!40000 FOR UPDATE */", false},
        {"SELECT * FROM t /*M!100000 LOCK IN SHARE MODE */", false},
        // Statements that change data behind a read word or an executable comment.
        {"EXPLAIN ANALYZE SELECT 1", false},
        {"DESCRIBE analyze DELETE FROM t", false},
        {"/*! INSERT INTO t VALUES (1) */", false},
        {"/*M!100000 DELETE FROM t */ SELECT 1", false},
        // What cannot be read to its end.
        {"/* unterminated SELECT 1", false},
        {"SELECT 1 /* unterminated", false},
        {"SELECT 'unterminated", false},
        {"SELECT `unterminated", false},
        {"SELECT 'ends in a backslash\\", false},
        {"--SELECT 1", false},
        {"-", false},
    };
    for (const auto& [sql, read] : cases) EXPECT_EQ(isReadStatement(sql), read) << sql;
}

// Texts that make a careless scanner go back over what it read: each takes linear time.
TEST(StatementKind, HostileInputsTakeLinearTime) {
    constexpr std::size_t n = 4'000'000;
    const std::string texts[] = {
        "/*" + std::string(n, '*'),
        std::string(n, '-') + "SELECT 1",
        "SELECT " + std::string(n, '\''),
        "SELECT " + std::string(n, '\\'),
        "WITH " + std::string(n, '('),
        "WITH x AS " + std::string(n, '(') + std::string(n, ')') + " SELECT 1",
        "SELECT " + std::string(n, '#'),
        "SELECT 1" + std::string(n, ' ') + "FOR UPDATE",
        std::string(n / 4, ' ') + "SELECT " + [] {
            std::string s;
            for (std::size_t i = 0; i < n / 8; ++i) s += "FOR ";
            return s;
        }(),
    };
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& text : texts) isReadStatement(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // Linear scans of these ~40 MB take well under a second even under the sanitizers;
    // one quadratic step would take hours.
    EXPECT_LT(took.count(), 20.0);
    EXPECT_FALSE(isReadStatement(texts[0]));
    EXPECT_TRUE(isReadStatement(texts[5]));
    EXPECT_FALSE(isReadStatement(texts[7]));
}

}  // namespace
