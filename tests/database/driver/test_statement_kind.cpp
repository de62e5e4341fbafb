// Which statements a read replica may run: certain plain reads only, and never one that
// locks, sets anything, hides code in an executable comment, holds a second statement or
// cannot be read to its end, with quotes read as the session's SQL mode reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Quendrix/database/driver/detail/statement_kind.h"

using Quendrix::detail::isReadStatement;
using Quendrix::detail::SqlQuoting;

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
        {"SELECT * FROM t FOR /*!*/ UPDATE", false},
        {"SELECT * FROM t /*!50000 FOR */ UPDATE", false},
        {"SELECT * FROM t LOCK /*M!*/ IN SHARE MODE", false},
        {"SELECT 1 /*! */", false},
        {"SELECT 1 /*M!100000 */", false},
        {"WITH x AS (SELECT * FROM t FOR UPDATE) SELECT * FROM x", false},
        {"WITH x AS (SELECT 1), y AS (SELECT * FROM t LOCK IN SHARE MODE) SELECT * FROM x, y", false},
        {"SELECT * FROM t WHERE a IN (SELECT b FROM u FOR SHARE)", false},
        // Whatever sets a variable or writes a file.
        {"SELECT v INTO @n FROM t WHERE id = 1", false},
        {"SELECT v FROM t INTO @n", false},
        {"SELECT * FROM t INTO OUTFILE '/tmp/x'", false},
        {"select * into dumpfile '/tmp/x' from t", false},
        {"SELECT 1.5INTO @n", false},
        {"SELECT .5e3INTO @n", false},
        {"SELECT \\NINTO @n", false},
        {"SELECT @n := v FROM t", false},
        {"SELECT 'a := b', \"INTO\", `into` FROM t -- INTO", true},
        {"SELECT pinto, into_date, a:b FROM t", true},
        // A second statement.
        {"SELECT 1 AS one; DELETE FROM t WHERE id = 3", false},
        {"SELECT 1;SELECT 2", false},
        {"SELECT 1;;", false},
        {"SELECT 1; /*! DELETE FROM t */", false},
        {"SELECT 1;", true},
        {"SELECT 1 ; -- done\n /* really */ ", true},
        {"SELECT ';' AS s", true},
        // Named locks and sequences.
        {"SELECT GET_LOCK('job', 0)", false},
        {"select release_lock('job')", false},
        {"SELECT RELEASE_ALL_LOCKS()", false},
        {"SELECT `GET_LOCK`('job', 0)", false},
        {"SELECT NEXTVAL(s)", false},
        {"SELECT s.nextval", false},
        {"SELECT SETVAL(s, 10)", false},
        {"SELECT NEXT VALUE FOR s", false},
        {"SELECT next /* c */ value for s", false},
        {"SELECT IS_FREE_LOCK('job'), 'GET_LOCK(1)', LASTVAL(s), PREVIOUS VALUE FOR s", true},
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

// Quotes are read as the session reads them: a clause the scanner takes for quoted text
// under one SQL mode is code under another.
TEST(StatementKind, QuotingFollowsTheSqlMode) {
    constexpr SqlQuoting standard{}, noBackslash{.backslashEscapes = false}, ansi{.ansiQuotes = true},
        both{.backslashEscapes = false, .ansiQuotes = true};
    const struct {
        const char* sql;
        SqlQuoting quoting;
        bool read;
    } cases[] = {
        // 'C:\' ends at its second quote without backslash escapes.
        {"SELECT * FROM t WHERE a = 1 AND 'C:\\' <> '' FOR UPDATE /* it's locked */", standard, true},
        {"SELECT * FROM t WHERE a = 1 AND 'C:\\' <> '' FOR UPDATE /* it's locked */", noBackslash, false},
        {"SELECT 'C:\\' AS dir", noBackslash, true},
        {"SELECT 'C:\\' AS dir", standard, false},
        {"SELECT 'it''s' AS s", noBackslash, true},
        // Under ANSI quotes "..." is a name, where a backslash is an ordinary character.
        {"SELECT \"a\\\" FROM t FOR UPDATE -- \"", standard, true},
        {"SELECT \"a\\\" FROM t FOR UPDATE -- \"", ansi, false},
        {"SELECT \"a\\\" FROM t FOR UPDATE -- \"", both, false},
        {"SELECT \"GET_LOCK\"('job', 0)", ansi, false},
        {"SELECT \"GET_LOCK\" AS s", standard, true},
        {"SELECT 'x\\' FOR UPDATE -- '", ansi, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isReadStatement(c.sql, c.quoting), c.read)
            << c.sql << " backslash escapes " << c.quoting.backslashEscapes << ", ANSI quotes " << c.quoting.ansiQuotes;
}

TEST(StatementKind, SessionSettingsThatDecideQuoting) {
    using Quendrix::detail::charsetKeepsQuoting;
    using Quendrix::detail::initCommandKeepsQuoting;
    using Quendrix::detail::quotingOfSqlMode;
    const struct {
        const char* modes;
        bool modelled, backslashEscapes, ansiQuotes;
    } modes[] = {
        {"", true, true, false},
        {"STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION", true, true, false},
        {"NO_BACKSLASH_ESCAPES", true, false, false},
        {" ansi_quotes , no_backslash_escapes ", true, false, true},
        {"ANSI", true, true, true},
        {"TRADITIONAL,PIPES_AS_CONCAT", true, true, false},
        {"ORACLE", false, true, false},
        {"MSSQL", false, true, false},
        {"POSTGRESQL", false, true, false},
        {"ANSI_QUOTES,DB2", false, true, false},
        {"4", false, true, false},
        {"NO_SUCH_MODE", false, true, false},
    };
    for (const auto& m : modes) {
        const auto quoting = quotingOfSqlMode(m.modes);
        ASSERT_EQ(quoting.has_value(), m.modelled) << m.modes;
        if (!quoting) continue;
        EXPECT_EQ(quoting->backslashEscapes, m.backslashEscapes) << m.modes;
        EXPECT_EQ(quoting->ansiQuotes, m.ansiQuotes) << m.modes;
    }
    for (const char* charset : {"utf8", "utf8mb4", "latin1", "binary", "gb2312", "ujis"})
        EXPECT_TRUE(charsetKeepsQuoting(charset)) << charset;
    for (const char* charset : {"gbk", "GBK", "big5", "sjis", "cp932", "gb18030"})
        EXPECT_FALSE(charsetKeepsQuoting(charset)) << charset;
    EXPECT_TRUE(initCommandKeepsQuoting("SET time_zone = '+00:00'"));
    for (const char* command : {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'", "SET @@SESSION.SQL_MODE = 'ANSI'",
                                "SET NAMES gbk", "SET CHARACTER SET sjis", "set charset big5",
                                "SET character_set_client = gbk"})
        EXPECT_FALSE(initCommandKeepsQuoting(command)) << command;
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
