// The SQLite engine layer against real database files: the binding, open options, rows,
// binding of values, the link's own transactions, the trace, the statement cache, the
// SQLCipher key and the journal mode.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/engine_library.h"
#include "Quendrix/database/driver/detail/sqlite_db.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using namespace Quendrix::detail::sqlite;
namespace engine = Quendrix::detail::engine;
namespace fs = std::filesystem;

namespace {

// Sets "database" in the extra options, replacing any value already given there, and opens a link
// through Options::fromMap, so every link in these tests passes the same checks as the options
// test below.
std::shared_ptr<Connection> openLink(const std::string& database, Map extra = {}) {
    extra.set("database", database);
    return Connection::open(Options::fromMap(extra));
}

// Reads at most n bytes from the start of the file. The string is cut back to gcount, so a shorter
// file gives a shorter string and a missing file gives an empty one.
std::string fileStart(const fs::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The file the loader opens for `name`, found by loading it for a moment.
std::string installedLibrary(const char* name) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so this probe cannot be what
    // puts SQLite there. An empty result means the loader could not open the name.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return {};
    link_map* map = nullptr;
    // The link map belongs to the loaded object, so l_name is copied into the string before
    // dlclose releases it. A failing dlinfo also gives an empty path.
    std::string path = ::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
    ::dlclose(library);
    return path;
}

// A bind of Value() passes no values: the binding test shows that "SELECT ?" with Value() counts 0
// values given.
Value rows(Connection& link, std::string_view sql, const Value& bind = Value()) {
    return link.execute(sql, bind).fetchall();
}

// Each test gets a fresh temporary directory, and path() names a file inside it ("app.db" unless
// told otherwise), so tests never share database files.
class SqliteEngine : public ::testing::Test {
protected:
    std::string path(const std::string& name = "app.db") const { return (dir.path() / name).string(); }
    test::TempDir dir;
};

// ---- binding ----

TEST(SqliteBinding, PrefersSqlcipherAndStaysOutOfTheGlobalScope) {
    // api() is asked twice and must hand back the same object. The dlsym on RTLD_DEFAULT finding
    // no sqlite3_libversion shows that the bound engine's symbols are not in the process-wide
    // scope.
    const Api& engine = api();
    EXPECT_EQ(engine.library, "libsqlcipher.so.0");
    EXPECT_TRUE(engine.encryption);
    EXPECT_EQ(&engine, &api()) << "bound once";
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "sqlite3_libversion"), nullptr);
}

// Three library directories: plain holds only a link to the installed SQLite, broken adds a text
// file named as SQLCipher, and empty holds nothing. Binding happens once per process, so each case
// runs in its own probe process.
TEST(SqliteBinding, UnderOtherLibraryPaths) {
    test::TempDir libs;
    const fs::path plain = libs.path() / "plain", broken = libs.path() / "broken", empty = libs.path() / "empty";
    fs::create_directories(plain);
    fs::create_directories(broken);
    fs::create_directories(empty);
    // The machine's installed plain engine.
    const std::string installedSqlite = installedLibrary("libsqlite3.so.0");
    ASSERT_FALSE(installedSqlite.empty());
    fs::create_symlink(installedSqlite, plain / "libsqlite3.so.0");
    fs::create_symlink(installedSqlite, broken / "libsqlite3.so.0");
    std::ofstream(broken / "libsqlcipher.so.0") << "not a library";

    // The probe executable goes first in the argument list. QUENDRIX_SQLITE_LIBRARY_PATH points
    // the probe's binding at the directory under test.
    auto probe = [](const fs::path& libdir, std::vector<std::string> args = {}) {
        args.insert(args.begin(), QUENDRIX_SQLITE_PROBE);
        return test::runProcess(args, {"QUENDRIX_SQLITE_LIBRARY_PATH=" + libdir.string()});
    };

    // With no SQLCipher file the probe still succeeds. Its output starts with the notice naming
    // the missing file and then reports the plain engine bound with encryption=0.
    auto fallback = probe(plain);
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    const std::string noticeStart = "Warning: " + (plain / "libsqlcipher.so.0").string() +
                                    ": cannot open shared object file: No such file or directory - SQLite encryption "
                                    "support is missing";
    EXPECT_EQ(fallback.out.substr(0, noticeStart.size()), noticeStart) << fallback.out;
    EXPECT_NE(fallback.out.find("apt-get install libsqlcipher0)\nbound " + (plain / "libsqlite3.so.0").string() +
                                " encryption=0\n"),
              std::string::npos)
        << fallback.out;
    // Exactly two newlines: one ends the notice and one ends the "bound" line, so the notice takes
    // a single line.
    EXPECT_EQ(std::count(fallback.out.begin(), fallback.out.end(), '\n'), 2) << "one notice line";

    // SQLCipher present but unloadable: no fallback.
    auto failed = probe(broken);
    // rfind(x, 0) == 0 is a starts-with test. A SQLCipher file that exists but cannot be loaded is
    // an error, and the plain SQLite beside it is not tried.
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out.rfind("ImportError: SQLCipher could not be loaded: " + (broken / "libsqlcipher.so.0").string(),
                               0),
              0u)
        << failed.out;

    // With neither library in the directory the probe fails with the ImportError naming both.
    auto neither = probe(empty);
    EXPECT_EQ(neither.status, 1);
    EXPECT_EQ(neither.out.rfind("ImportError: neither SQLCipher nor SQLite could be loaded", 0), 0u) << neither.out;

    // A copy of SQLite already in the global scope.
    // (AddressSanitizer wants to come first among the libraries: let the preload pass.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preload puts the installed SQLite in the global scope before the probe binds. Any
    // ASAN_OPTIONS already set are kept after verify_asan_link_order=0.
    auto preloaded = test::runProcess(
        {QUENDRIX_SQLITE_PROBE},
        {"LD_PRELOAD=" + installedSqlite,
         "ASAN_OPTIONS=verify_asan_link_order=0" + (asan != nullptr ? ":" + std::string(asan) : std::string())},
        {"ASAN_OPTIONS"});
    // Binding refuses to run beside an SQLite that is already loaded process-wide and exits with
    // status 1.
    EXPECT_EQ(preloaded.status, 1);
    EXPECT_NE(preloaded.out.find("ImportError: an SQLite library is already loaded process-wide"), std::string::npos)
        << preloaded.out;

    // The driver plug-in: the notice when it loads, and a password while only plain SQLite
    // is bound refused as a connection failure before a file is made, its message
    // without the password.
    const std::string db = (libs.path() / "keyed.db").string();
    // In driver mode the probe opens db with the password "s3cret" while only plain SQLite is
    // bound. The expected output says the open failed and that no file was made.
    auto keyed = probe(plain, {"driver", db, "s3cret"});
    EXPECT_EQ(keyed.status, 0) << keyed.out << keyed.err;
    EXPECT_EQ(keyed.out.substr(0, noticeStart.size()), noticeStart) << keyed.out;
    EXPECT_NE(keyed.out.find("\nlast error: DatabaseError('a password is configured, but the bound SQLite engine "
                             "has no encryption support (SQLCipher is not installed): the database is not opened "
                             "unencrypted')\nfile exists: no\n"),
              std::string::npos)
        << keyed.out;
    // The password must appear in neither standard output nor standard error.
    EXPECT_EQ((keyed.out + keyed.err).find("s3cret"), std::string::npos);
    // Loading the driver plug-in over an unloadable SQLCipher fails the module import itself, with
    // status 1.
    auto unloadable = probe(broken, {"driver", db, "s3cret"});
    EXPECT_EQ(unloadable.status, 1);
    EXPECT_EQ(unloadable.out.rfind("ImportError: cannot load module 'Quendrix.database.driver.sqlite_link': SQLCipher "
                                   "could not be loaded: ",
                                   0),
              0u)
        << unloadable.out;
}

// ---- binding an engine library (shared with the MySQL client layer) ----

TEST(EngineLibrary, OnlyTheLibraryItselfMissingIsAbsent) {
    // Each case pairs a path with whether load() calls it absent (the file itself is not found)
    // and with the start of the loader's error text.
    test::TempDir dir;
    std::ofstream(dir.path() / "text.so") << "not a library";
    // A copy of the machine's installed SQLite whose dependency on the C library names one
    // that does not exist.
    const std::string sqlite = installedLibrary("libsqlite3.so.0");
    ASSERT_FALSE(sqlite.empty());
    // Reads the installed SQLite's whole image so that one of its dependency names can be changed.
    std::ifstream in(sqlite, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length of 10 keeps the terminating NUL. The match then covers the whole name
    // "libc.so.6" and not a longer name that merely starts with it.
    const std::string needed("libc.so.6\0", 10);
    const std::size_t at = image.find(needed);
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same length, so every other byte keeps its offset. The loader then
    // finds the file but fails on the dependency libQ.so.6.
    image.replace(at, needed.size(), std::string("libQ.so.6\0", 10));
    std::ofstream(dir.path() / "needs-missing.so", std::ios::binary) << image;

    struct Case {
        std::string path;
        bool absent;
        std::string errorStart;
    };
    const std::string d = dir.path().string();
    // Only a path or name that cannot be found is absent. A text file, a library with a missing
    // dependency and a directory all exist but fail to load, and the missing dependency's error
    // names libQ.so.6, not the file.
    const Case cases[] = {
        {d + "/nosuch.so", true, d + "/nosuch.so: cannot open shared object file"},
        {"libquendrix-no-such-engine.so.0", true, "libquendrix-no-such-engine.so.0: cannot open shared object file"},
        {d + "/text.so", false, d + "/text.so: "},
        {d + "/needs-missing.so", false, "libQ.so.6: cannot open shared object file"},
        {d, false, d + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // On failure no library handle is set, and error carries the loader's message.
        engine::Loaded loaded = engine::load(c.path);
        EXPECT_FALSE(loaded.library);
        EXPECT_EQ(loaded.absent, c.absent) << loaded.error;
        EXPECT_EQ(loaded.error.rfind(c.errorStart, 0), 0u) << loaded.error;
    }
    engine::Loaded libm = engine::load("libm.so.6");
    EXPECT_TRUE(libm.library);
    EXPECT_FALSE(libm.absent);
    double (*cosine)(double) = nullptr;
    int (*nothing)() = nullptr;
    std::string missing;
    // resolve() sets the pointer when the symbol is found. For a missing symbol it leaves the
    // pointer null and appends a space and the name to missing: after "cos" and
    // "quendrix_nothing", missing is " quendrix_nothing".
    engine::resolve(libm.library, "cos", cosine, missing);
    engine::resolve(libm.library, "quendrix_nothing", nothing, missing);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(missing, " quendrix_nothing");
}

// The result of a test binding. binding records which call of its binding function made it.
struct Table {
    int binding;  // which call of its binding made it
};
std::atomic<int> failingBindings{0};
// The first call throws ImportError, as when a library is not installed. Every later call builds a
// new Table on the heap, so the returned reference stays valid for the whole run.
const Table& bindOnTheSecondCall() {
    const int call = ++failingBindings;
    if (call == 1) throw ImportError("not installed yet");
    return *new Table{call};
}
std::atomic<int> slowBindings{0};
// The 50 ms sleep keeps the first binding running while the other threads ask for it, so they
// overlap.
const Table& bindSlowly() {
    const int call = ++slowBindings;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return *new Table{call};
}

TEST(EngineLibrary, AFailedBindingIsTriedAgainAndASuccessKept) {
    // bound<> calls the function again after a throw: the second call gives binding 2. The third
    // call returns the same object, and the counter stays at 2, so the function is not called
    // again.
    EXPECT_THROW((engine::bound<Table, bindOnTheSecondCall>()), ImportError);
    const Table& table = engine::bound<Table, bindOnTheSecondCall>();
    EXPECT_EQ(table.binding, 2);
    EXPECT_EQ((&engine::bound<Table, bindOnTheSecondCall>()), &table);
    EXPECT_EQ(failingBindings, 2);

    // Threads that ask at once wait for one binding.
    std::vector<const Table*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &engine::bound<Table, bindSlowly>(); });
    for (auto& t : threads) t.join();
    // Eight concurrent callers cause a single call of bindSlowly, and every one of them gets the
    // same Table.
    EXPECT_EQ(slowBindings, 1);
    for (const Table* t : seen) EXPECT_EQ(t, seen.front());
}

// ---- open options ----

TEST(SqliteOptions, FromMap) {
    // The defaults: a 5 second timeout, an isolation level of "" (set but empty, unlike none),
    // same-thread checking on, and 128 cached statements.
    Options o = Options::fromMap(Map{{"database", "x.db"}});
    EXPECT_EQ(o.database, "x.db");
    EXPECT_EQ(o.timeout, 5.0);
    EXPECT_EQ(o.isolationLevel, std::optional<std::string>(""));
    EXPECT_TRUE(o.checkSameThread);
    EXPECT_EQ(o.cachedStatements, 128u);

    // A none isolation_level leaves the optional empty, and 0 and 1 read as false and true. A none
    // factory is accepted, while any other factory is refused (see the cases below).
    o = Options::fromMap(Map{{"database", "x.db"},
                             {"timeout", 2},
                             {"detect_types", 3},
                             {"isolation_level", Value()},
                             {"check_same_thread", 0},
                             {"factory", Value()},
                             {"cached_statements", 0},
                             {"uri", 1}});
    EXPECT_EQ(o.timeout, 2.0);
    EXPECT_EQ(o.detectTypes, 3);
    EXPECT_FALSE(o.isolationLevel);
    EXPECT_FALSE(o.checkSameThread);
    EXPECT_EQ(o.cachedStatements, 0u);
    EXPECT_TRUE(o.uri);
    // A valid isolation level is kept as written, here in lower case.
    EXPECT_EQ(Options::fromMap(Map{{"database", "x"}, {"isolation_level", "immediate"}}).isolationLevel, "immediate");

    struct Case {
        Map options;
        const char* kind;
        std::string message;
    };
    // Each map must fail with this error kind and exactly this message. The errors name the
    // option, the accepted values and the type or value given.
    const Case cases[] = {
        {Map{}, "TypeError", "the SQLite open options need 'database'"},
        {Map{{"database", 1}}, "TypeError", "SQLite open option 'database' must be text, not 'int'"},
        {Map{{"database", std::string("a\0b", 3)}}, "ValueError", "the SQLite database path holds a NUL character"},
        {Map{{"database", "x"}, {"timeout", "5"}}, "TypeError",
         "SQLite open option 'timeout' must be a number, not 'unicode'"},
        {Map{{"database", "x"}, {"detect_types", 4}}, "ValueError",
         "SQLite open option 'detect_types' must be 0, PARSE_DECLTYPES (1), PARSE_COLNAMES (2) or both (3), not 4"},
        {Map{{"database", "x"}, {"isolation_level", "SERIAL"}}, "ValueError",
         "SQLite open option 'isolation_level' must be none, \"\", DEFERRED, IMMEDIATE or EXCLUSIVE, not 'SERIAL'"},
        {Map{{"database", "x"}, {"isolation_level", 1}}, "TypeError",
         "SQLite open option 'isolation_level' must be text or none, not 'int'"},
        {Map{{"database", "x"}, {"factory", "Connection"}}, "ValueError",
         "SQLite open option 'factory': Quendrix has one kind of SQLite link; leave it unset"},
        {Map{{"database", "x"}, {"cached_statements", -1}}, "ValueError",
         "SQLite open option 'cached_statements' must not be negative"},
        {Map{{"database", "x"}, {"host", "db"}}, "TypeError", "'host' is not an SQLite open option"},
    };
    // Every case must throw: a case that returns adds a failure naming its options. Errors are
    // caught as the common Error base, so the kind is checked by name.
    for (const Case& c : cases) {
        try {
            Options::fromMap(c.options);
            ADD_FAILURE() << "no error for " << Value(c.options).repr();
        } catch (const Error& e) {
            EXPECT_STREQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(SqliteEngine, OpenFailuresAndMemoryLinksApart) {
    // A directory given as the database fails with SQLITE_CANTOPEN, and the message quotes the
    // path.
    try {
        openLink(dir.path().string());
        ADD_FAILURE() << "a directory opened as a database";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "unable to open database file: '" + dir.path().string() + "'");
        EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    }

    // Each ":memory:" link is a database of its own: b cannot see a's table, and no file named
    // ":memory:" appears.
    auto a = openLink(":memory:"), b = openLink(":memory:");
    a->execute("CREATE TABLE t (x)");
    EXPECT_THROW(b->execute("SELECT * FROM t"), DatabaseError);
    EXPECT_FALSE(fs::exists(":memory:"));

    // With uri, a "file:" text is an SQLite URI.
    openLink(path())->execute("CREATE TABLE t (x)");
    // The table was created through a link opened at the same path just before. With uri on,
    // "?mode=ro" opens that file read-only, so writes fail.
    auto readOnly = openLink("file:" + path() + "?mode=ro", Map{{"uri", true}});
    try {
        readOnly->execute("INSERT INTO t VALUES (1)");
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "attempt to write a readonly database");
    }
}

// ---- rows ----

TEST_F(SqliteEngine, RowsAsMaps) {
    auto link = openLink(path());
    link->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)");
    // The five values exercise each column kind: a negative integer, a real, text with non-ASCII
    // and a quote, bytes holding a NUL and 0xff, and none.
    link->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                  List{-7, 2.5, "中文 'q'", Bytes(std::string("\0\xff", 2)), Value()});
    // The second row holds the largest 64-bit integer and the empty value of each kind. An empty
    // blob must still come back as bytes and an empty text as "".
    link->execute("INSERT INTO t VALUES (9223372036854775807, 0.0, '', x'', NULL)");
    Value all = rows(*link, "SELECT * FROM t");
    ASSERT_EQ(all.asList().size(), 2u);
    EXPECT_EQ(all.asList()[0].repr(), Value(Map{{"i", -7},
                                                {"r", 2.5},
                                                {"s", "中文 'q'"},
                                                {"b", Bytes(std::string("\0\xff", 2))},
                                                {"n", Value()}})
                                          .repr());
    EXPECT_EQ(all.asList()[1].asMap().get("i"), Value(9223372036854775807LL));
    EXPECT_TRUE(all.asList()[1].asMap().get("b").isBytes());
    EXPECT_EQ(all.asList()[1].asMap().get("s"), Value(""));

    // Names as the engine reports them (aliases); a repeated name keeps its first place
    // and the later value.
    Value row = link->execute("SELECT i AS a, s, r AS a FROM t WHERE i = -7").fetchone();
    EXPECT_EQ(row.repr(), "{'a': 2.5, 's': \"中文 'q'\"}");

    // fetchone walks the rows, fetchall takes the rest, then nothing is left.
    Cursor cursor = link->execute("SELECT i FROM t ORDER BY i");
    EXPECT_EQ(cursor.columnNames(), std::vector<Value>{"i"});
    EXPECT_EQ(cursor.fetchone().repr(), "{'i': -7}");
    EXPECT_EQ(cursor.fetchall().repr(), "[{'i': 9223372036854775807}]");
    EXPECT_TRUE(cursor.fetchone().isNone());
    EXPECT_EQ(cursor.fetchall().repr(), "[]");
    // rowcount is -1 after a SELECT, while the insert test shows 1 after one inserted row.
    EXPECT_EQ(cursor.rowcount(), -1) << "a SELECT changes nothing";
}

TEST_F(SqliteEngine, InvalidUtf8FailsTheStatementNamingTheColumn) {
    auto link = openLink(path());
    link->execute("CREATE TABLE t (good TEXT, bad TEXT)");
    // The cast stores bytes 0x61 0xff 0x62 as text. 0xff cannot appear in UTF-8, so reading the
    // column fails.
    link->execute("INSERT INTO t VALUES ('ok', CAST(x'61ff62' AS TEXT))");
    try {
        rows(*link, "SELECT * FROM t");
        ADD_FAILURE();
    } catch (const EncodingError& e) {
        EXPECT_EQ(std::string(e.what()), "column 'bad' holds text that is not valid UTF-8");
    }
    // The same stored bytes read back unchanged when the column is cast to a blob.
    EXPECT_EQ(rows(*link, "SELECT CAST(bad AS BLOB) AS raw FROM t").repr(), "[{'raw': b'a\\xffb'}]");
}

// ---- values in ----

TEST_F(SqliteEngine, BindingChecksCountsAndNames) {
    auto link = openLink(":memory:");
    link->execute("CREATE TABLE t (a, b)");
    // Named parameters with the prefixes ":", "@" and "$" all look up the bare name. Map entries
    // that no parameter uses, such as "unused", are ignored.
    link->execute("INSERT INTO t VALUES (:a, @b)", Map{{"a", 1}, {"b", "x"}, {"unused", 3}});
    // "$a" and ":a" both take the value of "a", so the row is (2, 2).
    link->execute("INSERT INTO t VALUES ($a, :a)", Map{{"a", 2}});
    link->execute("INSERT INTO t VALUES (?, ?)", Tuple{3, Value()});
    EXPECT_EQ(rows(*link, "SELECT * FROM t").repr(),
              "[{'a': 1, 'b': 'x'}, {'a': 2, 'b': 2}, {'a': 3, 'b': None}]");

    struct Case {
        const char* sql;
        Value bind;
        std::string message;
    };
    // Positional counts must match exactly, with none and an empty list both counting 0. Every
    // named parameter needs a value, and positional parameters cannot take a map.
    const Case cases[] = {
        {"SELECT ?", Value(), "the statement uses 1 parameters, but 0 values were given"},
        {"SELECT ?", List{}, "the statement uses 1 parameters, but 0 values were given"},
        {"SELECT ?, ?", List{1}, "the statement uses 2 parameters, but 1 values were given"},
        {"SELECT ?", List{1, 2}, "the statement uses 1 parameters, but 2 values were given"},
        {"SELECT 1", List{1}, "the statement uses 0 parameters, but 1 values were given"},
        {"SELECT :a, :b", Map{{"a", 1}}, "no value was given for the parameter ':b'"},
        {"SELECT ?", Map{{"1", 1}}, "parameter 1 of the statement is positional, but the values are a map of names"},
    };
    for (const Case& c : cases) {
        try {
            link->execute(c.sql, c.bind);
            ADD_FAILURE() << c.sql;
        } catch (const DatabaseError& e) {
            // The error also carries the statement text it came from.
            EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
            EXPECT_EQ(e.statement(), c.sql);
        }
    }
    // A list inside the values, or a single value that is not a list, tuple or map, is a TypeError
    // and not a DatabaseError.
    EXPECT_THROW(link->execute("SELECT ?", List{List{1}}), TypeError);
    EXPECT_THROW(link->execute("SELECT ?", Value(1)), TypeError);

    // Decimals, dates and date-times go in as their text; a NUL inside a text stays.
    Value row = link->execute("SELECT ? AS d, ? AS day, ? AS at, ? AS nul",
                              List{Decimal("1.50"), CalendarDate(2024, 1, 31), DateTime(2024, 1, 31, 8, 0, 5, 12),
                                   std::string("a\0b", 3)})
                    .fetchone();
    // A Decimal keeps its text "1.50". The date-time's 12 microseconds are written as six digits,
    // ".000012".
    EXPECT_EQ(row.repr(),
              "{'d': '1.50', 'day': '2024-01-31', 'at': '2024-01-31 08:00:05.000012', 'nul': 'a\\x00b'}");
}

TEST_F(SqliteEngine, StatementTexts) {
    auto link = openLink(":memory:");
    try {
        // Two statements in one text are refused.
        link->execute("SELECT 1; SELECT 2");
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "the SQL text holds more than one statement; run them one at a time");
    }
    // Text after the one statement that is only a semicolon, comments and blanks is accepted.
    EXPECT_EQ(rows(*link, "SELECT 1 AS one; -- done\n/* really */ ").repr(), "[{'one': 1}]");
    // The length of 24 keeps the NUL and the text after it, so the second statement cannot pass
    // through unseen; a NUL in SQL is a ValueError.
    EXPECT_THROW(link->execute(std::string("SELECT 1\0; DROP TABLE x", 24)), ValueError);
    // A text with no statement runs and gives a cursor with no rows.
    Cursor nothing = link->execute("  -- only a comment");
    EXPECT_EQ(nothing.fetchall().repr(), "[]");
    try {
        link->execute("SELEC 1");
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        // A syntax error keeps the engine's message and code, and carries the statement.
        EXPECT_EQ(std::string(e.what()), "near \"SELEC\": syntax error");
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_EQ(e.statement(), "SELEC 1");
    }
}

TEST(SqliteWriteTest, FirstWordAfterBlanksAndComments) {
    // A write is recognised by its first word after blanks and comments, in any case: INSERT,
    // UPDATE, DELETE or REPLACE. The word must end there ("INSERTED" is not one), a WITH in front
    // hides it, and an unterminated comment leaves no word.
    const std::pair<const char*, bool> cases[] = {
        {"INSERT INTO t VALUES (1)", true}, {"  insert into t values (1)", true}, {"\n\tUpdate t SET a = 1", true},
        {"-- note\nDELETE FROM t", true},   {"/* x */ REPLACE INTO t VALUES (1)", true},
        {"INSERTED", false},                {"SELECT 1", false},   {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
        {"", false},                        {"/* unterminated INSERT", false},
    };
    for (auto [sql, write] : cases) EXPECT_EQ(isWriteStatement(sql), write) << sql;
}

// ---- the link's own transactions ----

TEST_F(SqliteEngine, ImplicitTransactionBeforeWrites) {
    auto link = openLink(path());
    // other runs with isolation none, so it never holds a transaction open. Its timeout of 0 makes
    // it fail at once and not wait on a lock.
    auto other = openLink(path(), Map{{"isolation_level", Value()}, {"timeout", 0}});
    link->execute("CREATE TABLE t (x)");
    // Schema statements run without the link opening a transaction.
    EXPECT_FALSE(link->inTransaction()) << "no transaction before DDL";

    // Leading blanks still make this a write, so the link begins its own transaction before it.
    Cursor insert = link->execute("  INSERT INTO t VALUES (1)");
    EXPECT_EQ(insert.rowcount(), 1);
    EXPECT_EQ(insert.lastrowid(), Value(1));
    EXPECT_TRUE(link->inTransaction());
    EXPECT_TRUE(link->ownsTransaction());
    // other sees no rows until link commits.
    EXPECT_EQ(rows(*other, "SELECT count(*) AS n FROM t").repr(), "[{'n': 0}]") << "not committed yet";
    link->commit();
    EXPECT_FALSE(link->inTransaction());
    EXPECT_EQ(rows(*other, "SELECT count(*) AS n FROM t").repr(), "[{'n': 1}]");

    link->execute("UPDATE t SET x = 2");
    link->rollback();
    EXPECT_EQ(rows(*other, "SELECT x FROM t").repr(), "[{'x': 1}]");
    // With no transaction open, commit and rollback both do nothing and raise nothing.
    link->commit();  // nothing open: nothing to do
    link->rollback();

    // A transaction the caller began is not the link's own, even after an own one ended
    // through the caller's COMMIT.
    link->execute("INSERT INTO t VALUES (3)");
    link->execute("COMMIT");
    link->execute("BEGIN");
    EXPECT_TRUE(link->inTransaction());
    EXPECT_FALSE(link->ownsTransaction());
    link->rollback();

    // isolation_level none: every statement commits at once.
    other->execute("INSERT INTO t VALUES (4)");
    EXPECT_FALSE(other->inTransaction());
    // Three rows: 1 (its update was rolled back), 3 (committed by the caller's COMMIT) and 4
    // (committed at once by other).
    EXPECT_EQ(rows(*link, "SELECT count(*) AS n FROM t").repr(), "[{'n': 3}]");
}

TEST_F(SqliteEngine, IsolationLevelChoosesTheBegin) {
    openLink(path())->execute("CREATE TABLE t (x)");
    // The reader's timeout of 0 turns any lock into an immediate "database is locked".
    auto reader = openLink(path(), Map{{"timeout", 0}});
    // Under "", DEFERRED and IMMEDIATE the writer's open transaction still lets the reader read.
    // The writer rolls back each time, so the next level starts clean.
    for (const char* level : {"", "DEFERRED", "IMMEDIATE"}) {
        auto writer = openLink(path(), Map{{"isolation_level", level}});
        writer->execute("INSERT INTO t VALUES (1)");
        EXPECT_NO_THROW(rows(*reader, "SELECT * FROM t")) << level;
        writer->rollback();
    }
    // The level is accepted in lower case. An exclusive transaction keeps the reader out.
    auto exclusive = openLink(path(), Map{{"isolation_level", "exclusive"}});
    exclusive->execute("INSERT INTO t VALUES (1)");
    try {
        rows(*reader, "SELECT * FROM t");
        ADD_FAILURE() << "an exclusive transaction let a reader in";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "database is locked");
    }
}

TEST_F(SqliteEngine, CommitFailingOnADeferredForeignKeyKeepsTheTransaction) {
    auto link = openLink(path());
    link->execute("PRAGMA foreign_keys = ON");
    link->execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    link->execute(
        "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
    // The deferred key is checked only at commit, and parent 7 does not exist yet.
    link->execute("INSERT INTO child VALUES (7)");
    try {
        link->commit();
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "FOREIGN KEY constraint failed");
    }
    // The failed commit leaves the transaction open and still the link's own, so the missing
    // parent can be added and the commit tried again.
    EXPECT_TRUE(link->inTransaction());
    EXPECT_TRUE(link->ownsTransaction());
    link->execute("INSERT INTO parent VALUES (7)");
    link->commit();
    EXPECT_EQ(rows(*openLink(path()), "SELECT * FROM child").repr(), "[{'pid': 7}]");
}

// ---- the trace ----

TEST_F(SqliteEngine, TraceSeesTheCallersStatementsWithTheirValues) {
    auto link = openLink(path());
    std::vector<std::string> seen;
    link->execute("CREATE TABLE t (a, b, c)");
    link->execute("CREATE TABLE log (x)");
    link->execute("CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); END");
    // The trace says that a statement started; its text, with the values written in as the
    // engine writes them, is made when asked for.
    int started = 0;
    // The callback only counts starts. tracedText() builds the text on demand, with each value
    // written as an SQL literal: quotes doubled, bytes as x'..'.
    link->setTrace([&] { ++started; });
    link->execute("INSERT INTO t VALUES (?, ?, ?)", List{1, "it's", Bytes("\x01\xab")});
    seen.push_back(link->tracedText());
    link->commit();
    rows(*link, "SELECT a FROM t WHERE b = ?", List{"it's"});
    seen.push_back(link->tracedText());
    EXPECT_EQ(seen, (std::vector<std::string>{"INSERT INTO t VALUES (1, 'it''s', x'01ab')",
                                              "SELECT a FROM t WHERE b = 'it''s'"}));
    // Two starts: the INSERT and the SELECT. Neither the commit nor the trigger's own INSERT
    // counted.
    EXPECT_EQ(started, 2);
    // A statement of the same text that fails before it starts leaves the last text as it was,
    // though its prepared statement took other values.
    EXPECT_THROW(link->execute("SELECT a FROM t WHERE b = ?", List{1, 2}), DatabaseError);
    EXPECT_EQ(link->tracedText(), "SELECT a FROM t WHERE b = 'it''s'");
    // Made from that copy, every kind the link binds is written as from the statement itself.
    const char* kinds = "SELECT ?, ?, ?, ?, ?, ?, ?";
    // Each kind's literal: none as NULL, true as 1, a Decimal as its quoted text.
    link->execute(kinds, List{Value(), true, -3, 2.5, "x", Bytes("\x01"), Decimal("1.50")});
    EXPECT_EQ(link->tracedText(), "SELECT NULL, 1, -3, 2.5, 'x', x'01', '1.50'");
    EXPECT_THROW(link->execute(kinds, List{1}), DatabaseError);
    EXPECT_EQ(link->tracedText(), "SELECT NULL, 1, -3, 2.5, 'x', x'01', '1.50'");
    link->setTrace(nullptr);
    link->execute("SELECT 1");
    // The third start is the successful SELECT of every kind. The failed attempt and the untraced
    // SELECT 1 add none.
    EXPECT_EQ(started, 3);
}

// ---- the statement cache ----

TEST_F(SqliteEngine, StatementCache) {
    // Each check runs with no cache, a cache of one and the default size, so results cannot depend
    // on reuse.
    for (int capacity : {0, 1, 128}) {
        auto link = openLink(":memory:", Map{{"cached_statements", capacity}});
        link->execute("CREATE TABLE t (x)");
        for (int i = 0; i < 3; ++i) link->execute("INSERT INTO t VALUES (?)", List{i});
        // Two cursors on one text at once: each has a statement of its own.
        Cursor first = link->execute("SELECT x FROM t ORDER BY x");
        Cursor second = link->execute("SELECT x FROM t ORDER BY x");
        EXPECT_EQ(first.fetchone().repr(), "{'x': 0}");
        EXPECT_EQ(second.fetchall().repr(), "[{'x': 0}, {'x': 1}, {'x': 2}]");
        EXPECT_EQ(first.fetchall().repr(), "[{'x': 1}, {'x': 2}]");
        // A cursor moved while it reads keeps its statement and its description, which go
        // back to the link when the cursor holding them closes.
        Cursor moved = link->execute("SELECT x FROM t ORDER BY x");
        // A moved-from cursor can be assigned again. The statement and its place in the rows
        // follow the move, and the next fetchall continues after row 0.
        Cursor taken(std::move(moved));
        EXPECT_EQ(taken.fetchone().repr(), "{'x': 0}");
        moved = std::move(taken);
        EXPECT_EQ(moved.fetchall().repr(), "[{'x': 1}, {'x': 2}]");
        moved.close();
        // After close hands the statement back, the same text runs again from the first row.
        EXPECT_EQ(rows(*link, "SELECT x FROM t ORDER BY x").repr(), "[{'x': 0}, {'x': 1}, {'x': 2}]") << capacity;
        // A reused statement sees a changed table: its rows take the new columns' names (and,
        // with detect_types, their declared types).
        EXPECT_EQ(rows(*link, "SELECT * FROM t ORDER BY x LIMIT 1").repr(), "[{'x': 0}]") << capacity;
        // After a column is added, and after the table is dropped and recreated with other
        // columns, a reused statement reports the current column names.
        link->execute("ALTER TABLE t ADD COLUMN y DEFAULT 'new'");
        EXPECT_EQ(rows(*link, "SELECT * FROM t ORDER BY x LIMIT 1").repr(), "[{'x': 0, 'y': 'new'}]") << capacity;
        link->execute("DROP TABLE t");
        link->execute("CREATE TABLE t (z, x)");
        link->execute("INSERT INTO t VALUES (1, 2)");
        EXPECT_EQ(rows(*link, "SELECT * FROM t ORDER BY x LIMIT 1").repr(), "[{'z': 1, 'x': 2}]") << capacity;

        // With PARSE_DECLTYPES the declared type decides: the same text is left as a string under
        // TEXT and becomes a date under DATE after the table is recreated.
        auto typed = openLink(":memory:", Map{{"cached_statements", capacity}, {"detect_types", PARSE_DECLTYPES}});
        typed->execute("CREATE TABLE d (v TEXT)");
        typed->execute("INSERT INTO d VALUES ('2024-01-31')");
        EXPECT_EQ(rows(*typed, "SELECT v FROM d").repr(), "[{'v': '2024-01-31'}]") << capacity;
        typed->execute("DROP TABLE d");
        typed->execute("CREATE TABLE d (v DATE)");
        typed->execute("INSERT INTO d VALUES ('2024-01-31')");
        EXPECT_EQ(rows(*typed, "SELECT v FROM d").repr(), "[{'v': datetime.date(2024, 1, 31)}]") << capacity;
    }
}

// ---- threads and closing ----

TEST_F(SqliteEngine, CheckSameThreadAndClose) {
    auto link = openLink(":memory:");
    std::string error;
    // With same-thread checking on, use from another thread raises this exact message.
    std::thread([&] {
        try {
            link->execute("SELECT 1");
        } catch (const DatabaseError& e) {
            error = e.what();
        }
    }).join();
    EXPECT_EQ(error, "this SQLite link was opened by another thread and check_same_thread is on");

    // With check_same_thread off, another thread may use the link.
    auto shared = openLink(":memory:", Map{{"check_same_thread", false}});
    Value got;
    std::thread([&] { got = rows(*shared, "SELECT 1 AS one"); }).join();
    EXPECT_EQ(got.repr(), "[{'one': 1}]");

    Cursor pending = link->execute("SELECT 1 AS one UNION ALL SELECT 2");
    // A second close is harmless. Afterwards the unread cursor, new statements and commit all
    // raise DatabaseError.
    link->close();
    link->close();
    EXPECT_TRUE(link->closed());
    EXPECT_THROW(pending.fetchall(), DatabaseError);
    EXPECT_THROW(link->execute("SELECT 1"), DatabaseError);
    EXPECT_THROW(link->commit(), DatabaseError);
}

// ---- the key and the journal mode ----

TEST_F(SqliteEngine, KeyedFiles) {
    // The key holds a single quote and double quotes, so it must reach the engine with its quoting
    // intact.
    const std::string key = "it's a \"secret\"";
    {
        auto link = openLink(path());
        link->applyKey(key);
        link->execute("CREATE TABLE t (x)");
        link->execute("INSERT INTO t VALUES ('hidden')");
        link->commit();
    }
    // A keyed file must not begin with the plain SQLite header.
    EXPECT_NE(fileStart(path(), 15), "SQLite format 3");
    {
        auto link = openLink(path());
        link->applyKey(key);
        EXPECT_EQ(rows(*link, "SELECT x FROM t").repr(), "[{'x': 'hidden'}]");
    }
    // A key differing by a doubled quote, and no key at all (an empty entry skips applyKey), both
    // fail at the first read with the engine's message.
    for (const std::string& wrong : {std::string("it''s a \"secret\""), std::string()}) {
        auto link = openLink(path());
        if (!wrong.empty()) link->applyKey(wrong);
        try {
            rows(*link, "SELECT x FROM t");
            ADD_FAILURE() << "read with the key '" << wrong << "'";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "file is encrypted or is not a database");
        }
    }
    // With a journal mode the wrong key shows when the mode is set, which reads the file.
    auto link = openLink(path());
    link->applyKey("wrong");
    // Setting the journal mode reads the file, so a wrong key already fails there, before any
    // query.
    EXPECT_THROW(link->setJournalMode("WAL"), DatabaseError);

    try {
        // A key holding a NUL is refused with a ValueError before it reaches the engine.
        openLink(path("nul.db"))->applyKey(std::string("a\0b", 3));
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "the SQLCipher key holds a NUL character");
    }
}

TEST_F(SqliteEngine, JournalModes) {
    // Only a known mode name passes, in any case. "WAL2" and a name with SQL appended are refused.
    EXPECT_TRUE(isJournalMode("wal"));
    EXPECT_TRUE(isJournalMode("Truncate"));
    EXPECT_FALSE(isJournalMode("WAL2"));
    EXPECT_FALSE(isJournalMode("wal; DROP TABLE t"));
    auto link = openLink(path());
    link->setJournalMode("wal");
    EXPECT_EQ(rows(*link, "PRAGMA journal_mode").repr(), "[{'journal_mode': 'wal'}]");
    // setJournalMode refuses a text that isJournalMode rejects with a ValueError, so nothing after
    // the name reaches the engine.
    EXPECT_THROW(link->setJournalMode("wal; DROP TABLE t"), ValueError);
}

// ---- detect_types ----

TEST_F(SqliteEngine, DetectTypesConvertsDatesAndTimestamps) {
    // Both flags together: declared column types and "[type]" in column names both drive
    // conversion.
    auto link = openLink(":memory:", Map{{"detect_types", PARSE_DECLTYPES | PARSE_COLNAMES}});
    link->execute("CREATE TABLE t (d DATE, ts TIMESTAMP, plain TEXT)");
    // The date-time has 120000 microseconds and an offset of 3600 seconds. It comes back aware of
    // that offset, while the TEXT column's date-like value stays text.
    link->execute("INSERT INTO t VALUES (?, ?, ?)",
                  List{CalendarDate(2024, 2, 29), DateTime(2024, 1, 31, 8, 0, 5, 120000, 3600), "2024-01-01"});
    // NULLs stay none in DATE and TIMESTAMP columns. A timestamp stored without an offset comes
    // back without a timezone.
    link->execute("INSERT INTO t VALUES (NULL, '2024-01-31 08:00:05', NULL)");
    EXPECT_EQ(rows(*link, "SELECT * FROM t").repr(),
              "[{'d': datetime.date(2024, 2, 29), 'ts': datetime.datetime(2024, 1, 31, 8, 0, 5, 120000, "
              "tzinfo=datetime.timezone(datetime.timedelta(seconds=3600))), 'plain': '2024-01-01'}, "
              "{'d': None, 'ts': datetime.datetime(2024, 1, 31, 8, 0, 5), 'plain': None}]");
    // PARSE_COLNAMES takes the type from the bracket and drops it from the key: "p [DATE]" gives
    // key "p" holding a date.
    EXPECT_EQ(rows(*link, "SELECT plain AS \"p [DATE]\" FROM t LIMIT 1").repr(),
              "[{'p': datetime.date(2024, 1, 1)}]");
    try {
        // A value that does not convert raises a ValueError naming the column without its bracket.
        rows(*link, "SELECT 'soon' AS \"when [timestamp]\"");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "column 'when': cannot convert 'soon' to a timestamp");
    }
    auto off = openLink(":memory:");
    // Without detect_types the bracket stays part of the key and the value stays text.
    EXPECT_EQ(rows(*off, "SELECT '2024-01-01' AS \"p [date]\"").repr(), "[{'p [date]': '2024-01-01'}]");
}

}  // namespace
