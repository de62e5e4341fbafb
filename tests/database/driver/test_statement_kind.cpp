// Which statements a read replica may run: certain plain reads only, and never one that
// locks, sets or reads its session's state, hides code in an executable comment, holds a
// second statement or cannot be read to its end, with its bytes read as the session's SQL
// mode and character set make the server read them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Quendrix/database/driver/detail/statement_kind.h"
#include "tests/support/watchdog.h"

using Quendrix::detail::isReadStatement;
using Quendrix::detail::ReadKind;
using Quendrix::detail::SqlCharset;
using Quendrix::detail::SqlQuoting;
using Quendrix::detail::SqlReading;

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
        {"SELECT \\NINTO OUTFILE '/tmp/x'", false},
        {"SELECT n := v FROM t", false},
        {"SELECT 'a := b', \"INTO\", `into` FROM t -- INTO", true},
        {"SELECT pinto, into_date, a:b FROM t", true},
        // A number ends where the server's ends, and a keyword may follow it at once.
        {"SELECT id FROM t WHERE id = 1.e0FOR UPDATE", false},
        {"SELECT id FROM t WHERE id = 1.E0LOCK IN SHARE MODE", false},
        {"SELECT 1.e5INTO OUTFILE '/tmp/x'", false},
        {"SELECT 0.e0INTO DUMPFILE '/tmp/x'", false},
        {"SELECT 1.5INTO OUTFILE '/tmp/x'", false},
        {"SELECT 1.FOR UPDATE", false},
        {"SELECT 1.e+0FOR UPDATE", false},
        {"SELECT 1e-0FOR UPDATE", false},
        {"SELECT 1E5FOR SHARE", false},
        {"SELECT .5e3INTO OUTFILE '/tmp/x'", false},
        {"SELECT 00.5FOR UPDATE", false},
        {"SELECT `t`.1e0FOR UPDATE", false},
        {"SELECT id FROM t WHERE id = 0x1 FOR UPDATE", false},
        {"SELECT 1e+INTO OUTFILE '/tmp/x'", false},
        // Runs of letters and digits the server reads as names, where no number ends.
        {"SELECT 1INTO, 1eINTO, 0x1fINTO, 0b12INTO, 0xINTO, 0X1FOR FROM t", true},
        {"SELECT t.1e0into, t.e0FOR, t.0x1INTO FROM t", true},
        {"SELECT 1.5, .5, 1e5, 0x1F, 0b101 FROM t", true},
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
        {"SELECT IS_FREE_LOCK('job')", false},
        {"SELECT is_used_lock('job')", false},
        {"SELECT LASTVAL(s)", false},
        {"SELECT PREVIOUS VALUE FOR s", false},
        {"SELECT 'GET_LOCK(1)', `lock`, next_value, \"PREVIOUS VALUE FOR\" FROM t", true},
        // The session's own state: what its last statements left, and its variables.
        {"SELECT LAST_INSERT_ID()", false},
        {"SELECT last_insert_id(42)", false},
        {"SELECT `LAST_INSERT_ID`()", false},
        {"SELECT FOUND_ROWS()", false},
        {"SELECT SQL_CALC_FOUND_ROWS * FROM t LIMIT 1", false},
        {"SELECT ROW_COUNT()", false},
        {"SELECT @v", false},
        {"SELECT * FROM t WHERE a = @`v`", false},
        {"SELECT @@SESSION.sql_mode", false},
        {"SELECT @@warning_count", false},
        {"SHOW WARNINGS", false},
        {"show errors limit 1", false},
        {"SHOW COUNT(*) WARNINGS", false},
        {"SHOW COUNT ( * ) ERRORS", false},
        {"SELECT 'a@b', `x@y`, \"@\", warnings, errors FROM t -- @v", true},
        {"SHOW COLUMNS FROM t", true},
        // Who and where the session is, its variables, status and profiles.
        {"SELECT DATABASE()", false},
        {"SELECT schema /* c */ ()", false},
        {"SELECT `user`()", false},
        {"SELECT CONNECTION_ID(), 1", false},
        {"SELECT current_role", false},
        {"SELECT CURRENT_USER", false},
        {"SELECT * FROM information_schema.SESSION_VARIABLES", false},
        {"SELECT * FROM information_schema.`session_status`", false},
        {"SELECT * FROM information_schema.profiling", false},
        {"SHOW VARIABLES", false},
        {"SHOW SESSION STATUS LIKE 'x'", false},
        {"show /* c */ global variables", false},
        {"SHOW LOCAL STATUS", false},
        {"SHOW PROFILES", false},
        {"SHOW PROFILE CPU FOR QUERY 1", false},
        {"SHOW GRANTS", false},
        {"SHOW EXPLAIN FOR 12", false},
        {"SHOW FULL PROCESSLIST", false},
        {"SELECT id FROM information_schema.processlist", false},
        {"SELECT database, schema, user, `user`, 'DATABASE()' FROM user JOIN t USING (id)", true},
        {"SHOW TABLE STATUS", true},
        {"SHOW COLUMNS FROM variables", true},
        {"SHOW SLAVE STATUS", true},
        // Diagnostics are not plain reads either.
        {"GET DIAGNOSTICS @n = NUMBER", false},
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

// What reads the session's previous statement (its warnings, errors, found and changed
// rows) is Diagnostics when it is otherwise a plain read: it may run where that statement ran.
TEST(StatementKind, Diagnostics) {
    using Quendrix::detail::readKind;
    const std::pair<std::string, ReadKind> cases[] = {
        {"SHOW WARNINGS", ReadKind::Diagnostics},
        {"show errors limit 1", ReadKind::Diagnostics},
        {"SHOW COUNT(*) WARNINGS", ReadKind::Diagnostics},
        {"SELECT FOUND_ROWS() AS n", ReadKind::Diagnostics},
        {"SELECT `ROW_COUNT`()", ReadKind::Diagnostics},
        {"GET DIAGNOSTICS @n = NUMBER, @`r` = ROW_COUNT", ReadKind::Diagnostics},
        {"get current diagnostics condition 1 @m = MESSAGE_TEXT", ReadKind::Diagnostics},
        {"GET STACKED DIAGNOSTICS @n=NUMBER;", ReadKind::Diagnostics},
        {"SELECT 'FOUND_ROWS()', found_rows_seen FROM t", ReadKind::Read},
        // Otherwise not plain reads.
        {"SELECT FOUND_ROWS(), @v", ReadKind::Other},
        {"SELECT ROW_COUNT() FROM t FOR UPDATE", ReadKind::Other},
        {"SELECT SQL_CALC_FOUND_ROWS * FROM t", ReadKind::Other},
        {"SHOW WARNINGS; SET @a = 1", ReadKind::Other},
        {"GET DIAGNOSTICS CONDITION @c @m = MESSAGE_TEXT", ReadKind::Other},
        {"GET DIAGNOSTICS @@m = NUMBER", ReadKind::Other},
        {"GET DIAGNOSTICS @n := NUMBER", ReadKind::Other},
        {"GET DIAGNOSTICS @n = NUMBER, @c = CONNECTION_ID", ReadKind::Other},
        {"GET DIAGNOSTIC @n = NUMBER", ReadKind::Other},
        {"GET @n = NUMBER", ReadKind::Other},
    };
    for (const auto& [sql, kind] : cases) EXPECT_EQ(readKind(sql), kind) << sql;
}

// A statement on the caller's own session leaves it as a read on another session finds its
// own only when it certainly sets, uses, creates, locks, prepares and begins nothing there.
TEST(StatementKind, WhatLeavesTheSessionAlone) {
    using Quendrix::detail::leavesSessionAlone;
    const std::pair<std::string, bool> cases[] = {
        {"SELECT * FROM t FOR UPDATE", true},
        {"SELECT v INTO @n FROM t", true},
        {"SELECT GET_LOCK('job', 0)", true},
        {" /* c */ INSERT INTO t SET a = 1", true},
        {"update t set a = 'set time_zone'", true},
        {"DELETE FROM t;", true},
        {"REPLACE INTO t VALUES (1)", true},
        {"LOAD DATA INFILE 'x' INTO TABLE t", true},
        {"CREATE TABLE u (temporary INT)", false},
        {"CREATE TABLE u (a INT) -- TEMPORARY", true},
        {"CREATE TABLE u AS SELECT 'TEMPORARY' AS a", true},
        {"ALTER TABLE t ADD COLUMN temporary INT", true},
        {"DROP TABLE u", true},
        {"TRUNCATE t", true},
        {"RENAME TABLE u TO v", true},
        {"SHOW WARNINGS", true},
        {"GET DIAGNOSTICS @n = NUMBER", true},
        {"(SELECT 1) UNION (SELECT 2)", true},
        {"SELECT 1 /*!40000 FOR UPDATE */", true},
        {"INSERT INTO t VALUES (1) /*! ON DUPLICATE KEY UPDATE a = 2 */", true},
        // Session changes.
        {"SET time_zone = '+09:00'", false},
        {"set names latin1", false},
        {"SET STATEMENT max_statement_time = 1 FOR SELECT 1", false},
        {"USE other", false},
        {"CREATE TEMPORARY TABLE t (a INT)", false},
        {"create or replace temporary table t (a INT)", false},
        {"DROP TEMPORARY TABLE t", false},
        {"LOCK TABLES t READ", false},
        {"UNLOCK TABLES", false},
        {"PREPARE s FROM 'SELECT 1'", false},
        {"EXECUTE s", false},
        {"DEALLOCATE PREPARE s", false},
        {"CALL p()", false},
        {"DO RELEASE_LOCK('job')", false},
        {"START TRANSACTION", false},
        {"BEGIN", false},
        {"XA START 'x'", false},
        {"HANDLER t OPEN", false},
        {"FLUSH TABLES WITH READ LOCK", false},
        {"EXECUTE IMMEDIATE 'SET @a = 1'", false},
        // Hidden ones.
        {"/*!40101 SET NAMES utf8 */", false},
        {"SELECT 1 /*! ; SET time_zone = '+09:00' */", false},
        {"CREATE /*!32312 TEMPORARY */ TABLE t (a INT)", false},
        {"INSERT INTO t VALUES (1); SET time_zone = '+09:00'", false},
        {"SELECT 1;; ", false},
        {"SELECT ';' AS s", true},
        // What cannot be read to its end.
        {"SELECT 'unterminated", false},
        {"SELECT 1 /* unterminated", false},
        {"", false},
        {"(", false},
    };
    for (const auto& [sql, alone] : cases) EXPECT_EQ(leavesSessionAlone(sql), alone) << sql;

    // Under every reading: one answer, or none where the readings differ.
    using Quendrix::detail::leavesSessionAloneUnderEveryReading;
    EXPECT_EQ(leavesSessionAloneUnderEveryReading("INSERT INTO t VALUES ('a')"), std::optional<bool>(true));
    EXPECT_EQ(leavesSessionAloneUnderEveryReading("SET @a = 'b'"), std::optional<bool>(false));
    EXPECT_EQ(leavesSessionAloneUnderEveryReading("INSERT INTO t VALUES ('O\\'Brien')"), std::nullopt);
    EXPECT_EQ(leavesSessionAloneUnderEveryReading("INSERT INTO t VALUES ('a\\'); SET @a = 1; -- ')"),
              std::nullopt);
    EXPECT_EQ(leavesSessionAloneUnderEveryReading("UPDATE t SET a = 'caf\xE9'"), std::optional<bool>(true));
}

// The bytes are read as the session reads them. Quotes as its SQL mode says: a clause the
// scanner takes for quoted text under one mode is code under another. Blanks, letters and
// symbols as its character set makes them: in latin1 0xA0 is a blank (also after "--",
// which then starts a comment) and a symbol ends a word; in utf8mb4 the bytes of every
// multi-byte character make up words.
TEST(StatementKind, BytesAreReadAsTheSessionReadsThem) {
    constexpr SqlReading standard{}, noBackslash{{.backslashEscapes = false}}, ansi{{.ansiQuotes = true}},
        both{{.backslashEscapes = false, .ansiQuotes = true}}, latin1{.quoting = {}, .charset = SqlCharset::Latin1};
    const struct {
        const char* sql;
        SqlReading reading;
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
        // latin1 bytes, and the same characters in UTF-8.
        {"SELECT id FROM t WHERE id = 1 FOR\xA0UPDATE", latin1, false},
        {"SELECT 7\xA0INTO OUTFILE '/tmp/x'", latin1, false},
        {"SELECT id FROM t LOCK\xA0IN SHARE MODE", latin1, false},
        {"\xA0SELECT 1", latin1, true},
        {"SELECT 1 --\xA0'\nFOR UPDATE -- '", latin1, false},
        {"SELECT 1 \xABINTO\xBB OUTFILE '/tmp/x'", latin1, false},
        {"SELECT caf\xE9, na\xEFve, \x8A" "eta FROM t", latin1, true},
        {"SELECT id FROM t WHERE id = 1 FOR\xC2\xA0UPDATE", standard, true},
        {"SELECT 1 --\xC2\xA0'\nFOR UPDATE -- '", standard, true},
        {"SELECT 1 \xC2\xABINTO\xC2\xBB FROM t", standard, true},
        // A control character after "--" starts a comment in every set.
        {"SELECT 1 --\x7F'\nFOR UPDATE -- '", standard, false},
        {"SELECT 1 --\x7F'\nFOR UPDATE -- '", latin1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isReadStatement(c.sql, c.reading), c.read)
            << c.sql << " (backslash escapes " << c.reading.quoting.backslashEscapes << ", ANSI quotes "
            << c.reading.quoting.ansiQuotes << (c.reading.charset == SqlCharset::Latin1 ? ", latin1)" : ", utf8mb4)");
}

// How a session reads statements, from its SQL mode and its character set as it reports
// them; what the classifier does not model is no reading at all.
TEST(StatementKind, HowASessionReadsStatements) {
    using Quendrix::detail::possibleReads;
    using Quendrix::detail::quotingOfSqlMode;
    using Quendrix::detail::sessionReading;
    const struct {
        const char* modes;
        bool modelled, backslashEscapes, ansiQuotes;
    } modes[] = {
        {"", true, true, false},
        {"STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION", true, true,
         false},
        {"NO_BACKSLASH_ESCAPES", true, false, false},
        {" ansi_quotes , no_backslash_escapes ", true, false, true},
        {"REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ONLY_FULL_GROUP_BY,ANSI", true, true, true},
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

    const struct {
        const char *mode, *session, *client;
        std::optional<SqlCharset> charset;  // nullopt: not modelled
    } sets[] = {
        {"", "utf8mb4", "utf8mb4", SqlCharset::Utf8},
        {"", "ascii", "ascii", SqlCharset::Utf8},
        {"", "LATIN1", "latin1", SqlCharset::Latin1},
        {"", "latin1", "utf8mb4", std::nullopt},
        {"", "utf8mb3", "utf8mb4", std::nullopt},
        {"", "latin2", "latin1", std::nullopt},
        {"", "gbk", "gbk", std::nullopt},
        {"", "big5", "big5", std::nullopt},
        {"", "sjis", "sjis", std::nullopt},
        {"ORACLE", "utf8mb4", "utf8mb4", std::nullopt},
    };
    for (const auto& s : sets) {
        const auto reading = sessionReading(s.mode, s.session, s.client);
        ASSERT_EQ(reading.has_value(), s.charset.has_value()) << s.session << " for " << s.client;
        if (reading) {
            EXPECT_EQ(reading->charset, *s.charset) << s.session;
        }
    }
    const auto both = sessionReading("NO_BACKSLASH_ESCAPES,ANSI_QUOTES", "latin1", "latin1");
    ASSERT_TRUE(both);
    EXPECT_FALSE(both->quoting.backslashEscapes);
    EXPECT_TRUE(both->quoting.ansiQuotes);

    // An initial command that names a mode the classifier does not model.
    using Quendrix::detail::namesUnmodelledSqlMode;
    EXPECT_TRUE(namesUnmodelledSqlMode("SET SESSION sql_mode = 'oracle'"));
    EXPECT_TRUE(namesUnmodelledSqlMode("SET sql_mode=CONCAT(@@sql_mode, ',MSSQL')"));
    EXPECT_FALSE(namesUnmodelledSqlMode("SET sql_mode = 'ANSI_QUOTES', @app = 'oracle_db'"));
    EXPECT_FALSE(namesUnmodelledSqlMode("SET time_zone = '+09:00'"));

    // The first test, before a session is asked: a read under any of the quotings.
    const auto possible = [](const char* sql) {
        const auto kinds = possibleReads(sql);
        return std::string(kinds.read ? "read" : "") + (kinds.diagnostics ? "diagnostics" : "");
    };
    EXPECT_EQ(possible("SELECT 'C:\\' AS dir"), "read");
    EXPECT_EQ(possible("SELECT \"a\\\" FROM t FOR UPDATE -- \""), "read");
    EXPECT_EQ(possible("SELECT * FROM t FOR UPDATE"), "");
    EXPECT_EQ(possible("UPDATE t SET a = '\\'"), "");
    EXPECT_EQ(possible("SHOW WARNINGS"), "diagnostics");
    EXPECT_EQ(possible("SELECT 'a\\', FOUND_ROWS() -- '"), "readdiagnostics");

    // The in-doubt test: a read of the session's information changes nothing, whatever
    // session runs it; what reads or sets its other state may.
    using Quendrix::detail::isReadUnderEveryReading;
    for (const char* sql : {"SELECT DATABASE() AS db", "SHOW VARIABLES LIKE 'x'",
                            "SELECT ID FROM information_schema.PROCESSLIST", "SELECT \"a\" AS q, CONNECTION_ID()"})
        EXPECT_TRUE(isReadUnderEveryReading(sql)) << sql;
    for (const char* sql : {"SELECT FOUND_ROWS()", "SHOW WARNINGS", "GET DIAGNOSTICS @n = NUMBER", "SELECT NEXTVAL(s)",
                            "SELECT DATABASE() FOR UPDATE"})
        EXPECT_FALSE(isReadUnderEveryReading(sql)) << sql;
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
        "SELECT " + std::string(n, '1') + "e",
        "SELECT " + std::string(n, '0') + "x" + std::string(n, '1') + "g",
        [] {
            std::string s = "SELECT t";
            for (std::size_t i = 0; i < n / 4; ++i) s += ".1e0";
            return s;
        }(),
        [] {
            std::string s = "SELECT ";
            for (std::size_t i = 0; i < n / 2; ++i) s += "1.";
            return s;
        }(),
        std::string(n / 4, ' ') + "SELECT " + [] {
            std::string s;
            for (std::size_t i = 0; i < n / 8; ++i) s += "FOR ";
            return s;
        }(),
    };
    const std::pair<std::string, ReadKind> lookaheads[] = {
        {[] {
            std::string s = "SELECT ";
            for (std::size_t i = 0; i < n / 16; ++i) s += "USER /**/ ";
            return s;
        }(),
         ReadKind::Read},
        {[] {
             std::string s = "GET DIAGNOSTICS ";
             for (std::size_t i = 0; i < n / 8; ++i) s += "@a = ";
             return s + "@" + std::string(n, 'b');
         }(),
         ReadKind::Other},
    };
    {
        // Linear scans of these ~150 MB take seconds even under the sanitizers; one quadratic
        // step would take hours.
        const Quendrix::test::Watchdog watchdog(std::chrono::seconds(600), "scanning hostile statement texts");
        for (const std::string& text : texts) {
            isReadStatement(text);
            Quendrix::detail::leavesSessionAlone(text);
        }
        for (const auto& [text, kind] : lookaheads) EXPECT_EQ(Quendrix::detail::readKind(text), kind);
    }
    EXPECT_FALSE(isReadStatement(texts[0]));
    EXPECT_TRUE(isReadStatement(texts[5]));
    EXPECT_FALSE(isReadStatement(texts[7]));
}

}  // namespace
