// Which statements a read replica may run: certain plain reads only, and never one that
// locks, sets or reads its session's state, hides code in an executable comment, holds a
// second statement or cannot be read to its end, with its bytes read as the session's SQL
// mode and character set make the server read them.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/database/driver/detail/statement_kind.h"
#include "tests/support/watchdog.h"

using Quendrix::detail::isReadStatement;
using Quendrix::detail::mayChangeSessionCharset;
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
        // The opener's version goes, blank after it or not; the rest is code.
        {"CREATE /*!50000TEMPORARY*/ TABLE t (a INT)", false},
        {"CREATE /*M!100000TEMPORARY*/ TABLE t (a INT)", false},
        {"/*!50000 SELECT 1 */", true},
        {"/*!50000SELECT 1*/", true},
        // A version that decides on the server whether the text is code: both readings.
        {"/*M!100100 SELECT 1 */", true},
        {"CREATE /*!110000TEMPORARY*/ TABLE t (a INT)", false},
        {"CREATE /*m!50000 TEMPORARY*/ TABLE t (a INT)", false},
        {"/*!99999 SELECT 1, */ CREATE TEMPORARY TABLE t (a INT)", false},  // MariaDB skips 50700 to 99999
        {"/*!50700 SELECT */ SET @a = 1", false},
        {"/*!110000 SELECT 1 */ /*!120000 USE */ UPDATE t SET a = 1", false},
        {"SELECT 1 /*!100100 ' */ ; SET @a = 1 -- '", false},
        {"SELECT 1 /*!100100 /* c */ ; SET @a = 1 */", false},
        {"SELECT 1 /*!100100 ; */", true},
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

// The statements that only control a transaction, which the driver does not commit after.
TEST(StatementKind, TransactionControl) {
    const std::pair<const char*, bool> cases[] = {
        {"BEGIN", true},
        {" begin work", true},
        {"BEGIN IMMEDIATE TRANSACTION", true},
        {"/* c */ START TRANSACTION READ ONLY", true},
        {"COMMIT", true},
        {"ROLLBACK TO SAVEPOINT trans2", true},
        {"SAVEPOINT a", true},
        {"RELEASE SAVEPOINT a", true},
        {"END TRANSACTION", true},
        {"XA START 'x'", true},
        // An anonymous block runs its statements; so may what an executable comment holds.
        {"BEGIN NOT ATOMIC INSERT INTO t VALUES (1); END", false},
        {"BEGIN /*! NOT ATOMIC */", false},
        {"/*!BEGIN*/", false},
        {"START SLAVE", false},
        {"INSERT INTO t VALUES (1)", false},
        {"BEGINNING", false},
        {"", false},
        {";", false},
        // SET TRANSACTION sets the next transaction's characteristics; with a scope, the
        // session's.
        {"SET TRANSACTION READ ONLY", true},
        {"set transaction isolation level serializable", true},
        {"SET SESSION TRANSACTION READ ONLY", false},
        {"SET GLOBAL TRANSACTION ISOLATION LEVEL READ COMMITTED", false},
        {"SET @a = 1", false},
        // Every statement of the text counts, read as the server reads it.
        {"COMMIT; INSERT INTO t VALUES (401)", false},
        {"ROLLBACK; INSERT INTO t VALUES (402)", false},
        {"SAVEPOINT a; INSERT INTO t VALUES (403)", false},
        {"BEGIN; SAVEPOINT a; RELEASE SAVEPOINT a; COMMIT; -- done", true},
        {"SAVEPOINT `a;b`; ROLLBACK TO `a;b` /* ; */", true},
        {"XA START 'x;y'", true},
        {"XA START 'a\\'; INSERT INTO t VALUES (1); -- '", false},  // without backslash escapes
        {"COMMIT /*! ; INSERT INTO t VALUES (1) */", false},
        {"COMMIT; BEGIN NOT ATOMIC INSERT INTO t VALUES (1); END", false},
    };
    for (const auto& [sql, control] : cases)
        EXPECT_EQ(Quendrix::detail::controlsTransaction(sql), control) << sql;
}

// The statements that would change a session's character sets, so that text would be stored
// or read as other text, found however they are written.
TEST(StatementKind, CharsetChanges) {
    const std::pair<const char*, bool> cases[] = {
        {"SET NAMES latin1", true},
        {"set names 'latin1'", true},
        {"SET NAMES DEFAULT", true},
        {"SET NAMES utf8", true},  // utf8mb3 on the server
        {"SET CHARACTER SET gbk", true},  // the connection's set becomes the database's
        {"SET CHARSET gbk", true},
        {"SET character_set_client = latin1", true},
        {"SET SESSION character_set_connection = latin1", true},
        {"SET @@character_set_results = NULL", true},
        {"SET @@session.character_set_results := latin1", true},
        {"SET @@LOCAL.`character_set_client` = latin1", true},
        {"SET GLOBAL sort_buffer_size = 1, character_set_client = latin1", true},  // the scope carries
        {"SET collation_connection = latin1_swedish_ci", true},
        {"SET character_set_results = @@character_set_client", true},
        {"SET @a = 1, @b = (SELECT 1, 2), NAMES latin1", true},
        {" /* c */ -- c\n SET NAMES latin1", true},
        {"/*!40101 SET NAMES latin1 */", true},
        {"/*M!100100 SET NAMES latin1 */", true},
        {"SELECT 1; SET NAMES latin1", true},
        {"SET STATEMENT max_statement_time = 1 FOR SET NAMES latin1", true},
        {"BEGIN NOT ATOMIC SET NAMES latin1; END", true},
        {"IF 1 THEN SET NAMES latin1; END IF", true},
        // The session's own set, plainly named, changes nothing.
        {"SET NAMES utf8mb4", false},
        {"SET NAMES 'UTF8MB4' COLLATE utf8mb4_bin", false},
        {"SET character_set_client = utf8mb4, character_set_results = 'utf8mb4'", false},
        {"SET collation_connection = utf8mb4_unicode_ci", false},
        {"SET NAMES utf8mb4 COLLATE latin1_bin", true},
        {"SET collation_connection = utf8mb4x", true},
        // Other statements and assignments.
        {"SET @names = 'latin1', @charset = 2", false},
        {"SET sql_mode = 'ANSI', time_zone = '+08:00'", false},
        {"UPDATE t SET names = 'latin1', charset = 'gbk'", false},
        {"CREATE TABLE t (a TEXT CHARACTER SET latin1, b SET('x') CHARSET latin1)", false},
        {"ALTER TABLE t CONVERT TO CHARACTER SET latin1", false},
        {"SELECT 'SET NAMES latin1' /* SET NAMES latin1 */", false},
        {"SELECT CHARSET(a), @@character_set_client FROM t", false},
        {"INSERT INTO t VALUES ('x;SET NAMES latin1')", false},
        {"SET NAMES latin1 /* unterminated", true},
        {"SET @a = 'unterminated", false},
        // Words that start a statement inside a compound statement are names elsewhere; an
        // assignment to a qualified name or a user variable is none of the session's.
        {"INSERT INTO atomic SET names = 'y'", false},
        {"UPDATE atomic SET names = 'x'", false},
        {"UPDATE people AS do SET names = 'z'", false},
        {"UPDATE t AS `begin` SET charset = 'x'", false},
        {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.names = UPPER(NEW.names); END", false},
        {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.charset = 'utf8mb4'; END", false},
        {"SET NEW.character_set_client = 'latin1', @character_set_results = 'latin1'", false},
        {"CREATE PROCEDURE p() BEGIN UPDATE atomic SET a = 1; IF a THEN SET NAMES latin1; END IF; END", true},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SET NAMES latin1", true},
        {"lbl: LOOP SET NAMES latin1; END LOOP lbl", true},
        {"CASE a WHEN 1 THEN SELECT 1; WHEN 2 THEN SET CHARSET latin1; END CASE", true},
        {"IF a THEN SELECT 1; ELSE SET character_set_client = latin1; END IF", true},
        {"SELECT CASE WHEN a THEN 1 ELSE 2 END; SET NAMES latin1", true},
        // Executable comments: the version goes, and one the server's version decides on
        // is read both ways.
        {"/*!50000SET NAMES latin1*/", true},
        {"/*M!100000SET NAMES latin1*/", true},
        {"/*!99999 x */ SET NAMES latin1", true},
        {"SELECT 2 /*!100000 ; */ /*!999999 x */ SET NAMES latin1", true},
        {"SET /*!99999 @a = */ NAMES latin1", true},
        {"/*!100100 SET @a = 1 */, NAMES latin1", true},
        {"SET @a = (1 /*!100100 ( */ ), NAMES latin1 )", true},
        {"SELECT 1 /*!100100 ' */ ; SET NAMES latin1 -- '", true},
        {"/*!100100 SET NAMES utf8mb4 */; /*!50717 SET @a = @@character_set_client */", false},
        {"CREATE TABLE t (a INT /*!80023 INVISIBLE */, b INT) /*!80016 COMMENT 'x' */", false},
    };
    for (const auto& [sql, changes] : cases)
        EXPECT_EQ(mayChangeSessionCharset(sql, SqlCharset::Utf8, true, "utf8mb4"), changes) << sql;

    // The quotes as the session reads them: a text that is one string under one reading
    // holds a second statement under another.
    const char* quoted = "SELECT 'a\\'; SET NAMES latin1; -- '";
    EXPECT_FALSE(mayChangeSessionCharset(quoted, SqlCharset::Utf8, true, "utf8mb4"));
    EXPECT_TRUE(mayChangeSessionCharset(quoted, SqlCharset::Utf8, false, "utf8mb4"));
    EXPECT_TRUE(mayChangeSessionCharset(quoted, SqlCharset::Utf8, std::nullopt, "utf8mb4"));
    const char* ansi = "SELECT \"a\\\"; SET NAMES latin1; -- \"";
    EXPECT_TRUE(mayChangeSessionCharset(ansi, SqlCharset::Utf8, true, "utf8mb4")) << "under ANSI_QUOTES";
    // And its bytes: in latin1 0xA0 is a blank.
    EXPECT_TRUE(mayChangeSessionCharset("SET\xA0NAMES utf8mb4", SqlCharset::Latin1, true, "latin1"));
    EXPECT_FALSE(mayChangeSessionCharset("SET\xA0NAMES latin1", SqlCharset::Latin1, true, "latin1"));
    EXPECT_FALSE(mayChangeSessionCharset("SET\xA0NAMES latin1", SqlCharset::Utf8, true, "utf8mb4"));
    EXPECT_TRUE(mayChangeSessionCharset("SET NAMES big5", SqlCharset::Utf8, true, "gbk"));
    EXPECT_FALSE(mayChangeSessionCharset("SET NAMES gbk", SqlCharset::Utf8, true, "gbk"));
}

// Texts of about `n` bytes that make a careless scanner go back over what it read, for the
// read test and the charset test.
std::vector<std::string> hostileTexts(std::size_t n) {
    const auto repeated = [](std::size_t times, std::string_view piece) {
        std::string s;
        s.reserve(times * piece.size());
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    return {
        "/*" + std::string(n, '*'),
        std::string(n, '-') + "SELECT 1",
        "SELECT " + std::string(n, '\''),
        "SELECT " + std::string(n, '\\'),
        "WITH " + std::string(n, '('),
        "WITH x AS " + std::string(n / 2, '(') + std::string(n / 2, ')') + " SELECT 1",
        "SELECT " + std::string(n, '#'),
        "SELECT 1" + std::string(n, ' ') + "FOR UPDATE",
        "SELECT " + std::string(n, '1') + "e",
        "SELECT " + std::string(n / 2, '0') + "x" + std::string(n / 2, '1') + "g",
        "SELECT t" + repeated(n / 4, ".1e0"),
        "SELECT " + repeated(n / 2, "1."),
        std::string(n / 4, ' ') + "SELECT " + repeated(n / 8, "FOR "),
        "SET " + repeated(n / 5, "@a=1,"),
        repeated(n / 18, "SET NAMES utf8mb4;"),
        "SET @a = " + std::string(n, '('),
        repeated(n / 8, "/*!1 SET "),
        "BEGIN NOT ATOMIC " + repeated(n / 16, "IF 1 THEN SET @a=1;"),
        "SELECT " + repeated(n / 10, "USER /**/ "),
        "GET DIAGNOSTICS " + repeated(n / 10, "@a = ") + "@" + std::string(n / 2, 'b'),
        "CREATE " + repeated(n / 10, "/*!100100 "),
        repeated(n / 16, "/*!100100 x */ ") + "SET NAMES latin1",
        repeated(n / 8, "COMMIT; "),
        "SET @a = " + repeated(n / 12, "(/*!110000 "),
    };
}

// The CPU time this thread takes to run `fn`, the best of several runs: other work on the
// machine delays the run but does not add to it.
template <class Fn>
double cpuSeconds(Fn fn) {
    double best = 0;
    for (int run = 0; run < 4; ++run) {
        timespec start{}, end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        fn();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const double took = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
        if (run == 0 || took < best) best = took;
    }
    return best;
}

// Each hostile text takes time linear in its length: four times the text takes about four
// times the work (a quadratic step would take sixteen). Measured in CPU time, compared
// between sizes; no wall-clock bound.
TEST(StatementKind, HostileInputsTakeLinearTime) {
    const Quendrix::test::Watchdog watchdog(std::chrono::seconds(600), "the scans of the hostile texts");
    constexpr std::size_t n = 64 * 1024;
    const std::vector<std::string> small = hostileTexts(n), large = hostileTexts(4 * n);
    for (std::size_t i = 0; i < small.size(); ++i) {
        volatile bool sink = false;
        const auto scan = [&](const std::string& text) {
            sink = isReadStatement(text) || mayChangeSessionCharset(text, SqlCharset::Utf8, std::nullopt, "utf8mb4") ||
                   Quendrix::detail::leavesSessionAlone(text) || Quendrix::detail::controlsTransaction(text) ||
                   Quendrix::detail::readKind(text) == ReadKind::Diagnostics;
        };
        const double once = cpuSeconds([&] { scan(small[i]); });
        const double four = cpuSeconds([&] { scan(large[i]); });
        // Below a millisecond the clock's grain and the caches weigh more than the scan.
        EXPECT_LT(four, 8 * std::max(once, 1e-3)) << "text " << i << ": " << once << " s, then " << four << " s";
    }
    EXPECT_FALSE(isReadStatement(large[0]));
    EXPECT_TRUE(isReadStatement(large[5]));
    EXPECT_FALSE(isReadStatement(large[7]));
    EXPECT_FALSE(mayChangeSessionCharset(large[14], SqlCharset::Utf8, std::nullopt, "utf8mb4"));
    EXPECT_TRUE(mayChangeSessionCharset(large[14], SqlCharset::Utf8, std::nullopt, "latin1"));
    // Words whose meaning depends on what follows them, however far.
    EXPECT_EQ(Quendrix::detail::readKind(large[18]), ReadKind::Read);
    EXPECT_EQ(Quendrix::detail::readKind(large[19]), ReadKind::Other);
    EXPECT_TRUE(mayChangeSessionCharset(large[21], SqlCharset::Utf8, std::nullopt, "utf8mb4"));
    EXPECT_TRUE(Quendrix::detail::controlsTransaction(large[22]));
}

}  // namespace
