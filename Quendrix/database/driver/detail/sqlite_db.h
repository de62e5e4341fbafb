// Quendrix's SQLite link layer over the C API of the bound engine (sqlite_api.h): one
// class owns each handle and checks every return code.
//
//   auto link = Connection::open(Options::fromMap(Map{{"database", "/srv/app.db"}}));
//   Cursor cursor = link->cursor();
//   cursor.execute("INSERT INTO t (a, b) VALUES (?, :b)", ...);   // "?" by position, ":name" by name
//   cursor.execute("SELECT * FROM t WHERE a = ?", List{1});
//   Value rows = cursor.fetchall();                               // a list of maps
//   link->commit();
//
// Transactions: with `isolation_level` text (the default, "") the link begins a transaction
// by itself before an INSERT, UPDATE, DELETE or REPLACE while none is open, and it stays
// open until commit() or rollback(); with `isolation_level` none every statement commits
// at once. Statements that the link issues by itself (that BEGIN, COMMIT, ROLLBACK, the
// key and the journal mode) never reach the trace.
//
// A link belongs to one thread at a time; with `check_same_thread` (the default) using it
// from a thread other than the one that opened it raises DatabaseError. With the check off
// the engine handle is opened in serialized mode, and its owner makes sure that one
// statement runs at a time (Sqlite_Link serialises a shared driver's statements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Quendrix/core/handle.h"
#include "Quendrix/core/rows.h"
#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/detail/sqlite_api.h"

namespace Quendrix::detail::sqlite {

// Flags of `detect_types`: convert returned values by the column's declared type, or by a
// "[name]" annotation in the column name ("d AS \"d [date]\""). The converters are "date"
// (to a CalendarDate) and "timestamp" (to a DateTime), named without regard to case.
inline constexpr int PARSE_DECLTYPES = 1;
inline constexpr int PARSE_COLNAMES = 2;

// The open options of a link.
struct Options {
    std::string database;                           // a file path, ":memory:" or (with uri) a URI
    double timeout = 5.0;                           // seconds to wait for another connection's lock
    int detectTypes = 0;                            // PARSE_DECLTYPES | PARSE_COLNAMES
    std::optional<std::string> isolationLevel{""};  // none: autocommit; "", DEFERRED, IMMEDIATE, EXCLUSIVE
    bool checkSameThread = true;
    std::size_t cachedStatements = 128;             // prepared statements kept for reuse
    bool uri = false;                               // read a "file:" database text as a URI

    // The options of a map with the keys database (required), timeout, detect_types,
    // isolation_level, check_same_thread, factory, cached_statements and uri. Values are not
    // converted: a key outside these or a value of the wrong kind raises TypeError, a value
    // out of range ValueError. `factory` must be none: there is one kind of link.
    static Options fromMap(const Map& options);
    // `timeout` in whole milliseconds, within 0 and INT_MAX, as the engine takes it.
    int timeoutMs() const noexcept;
};

// Whether `mode` is one of SQLite's journal modes DELETE, TRUNCATE, PERSIST, MEMORY, WAL and
// OFF, in any letter case.
bool isJournalMode(std::string_view mode) noexcept;

// Whether a statement text is an INSERT, UPDATE, DELETE or REPLACE: its first word, after
// blanks and comments, in any letter case.
bool isWriteStatement(std::string_view sql) noexcept;

// Raises DatabaseError, Quendrix's refusal to open a database with a password unencrypted,
// unless the bound engine is SQLCipher. Binds the engine (ImportError when none can be).
void requireEncryption();

// How a result column's values are converted (`detect_types`).
enum class Converter : std::uint8_t { None, Date, Timestamp };

struct StatementTraits {
    using type = sqlite3_stmt*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type statement) noexcept { api().finalize(statement); }
};
using Statement = UniqueHandle<StatementTraits>;

class Cursor;

class Connection final : public Object, public std::enable_shared_from_this<Connection> {
    struct Token {};  // keeps the constructor for open()

public:
    // Opens (and creates when missing) the database. Raises DatabaseError when the engine
    // cannot, ImportError when no engine can be bound.
    static std::shared_ptr<Connection> open(const Options& options);
    Connection(Token, const Api& engine, Options options);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Cursor cursor();
    // Runs one statement on a new cursor and returns the cursor, its rows still to fetch.
    Cursor execute(std::string_view sql, const Value& bind = Value());

    // Commits or rolls back the open transaction; nothing when none is open. A failed commit
    // raises DatabaseError and leaves the transaction open.
    void commit();
    void rollback();
    // Finalizes the cached statements and closes the database; later use raises
    // DatabaseError. Closing twice does nothing.
    void close();
    bool closed() const noexcept { return !db_; }
    // The options the link was opened with.
    const Options& options() const noexcept { return options_; }
    // Whether the calling thread is the one that opened the link.
    bool openedOnThisThread() const noexcept { return std::this_thread::get_id() == owner_; }

    // The engine has a transaction open.
    bool inTransaction() const;
    // The open transaction is one this link began by itself before a write.
    bool ownsTransaction() const;

    // Calls `trace` for every statement of the caller's as it starts on the link (not the
    // link's own statements, nor a trigger's); tracedText() then gives its text. An empty
    // function removes it. Errors of `trace` are dropped: a trace never fails a statement.
    using Trace = std::function<void()>;
    void setTrace(Trace trace);
    // The text of the statement the trace saw last, with the values it ran with written in
    // as SQL literals, as the engine writes them (sqlite3_expanded_sql). It is made when
    // asked for: from the statement itself while it still holds those values, else by
    // preparing its text again and binding the copy of them taken as the statement started
    // (the caller's Bind values may have changed since; when the text no longer prepares,
    // it comes as it stands). close() makes it before the link goes. Empty before any
    // statement.
    std::string tracedText();

    // Sends the SQLCipher key ("PRAGMA key = '...'", quotes doubled). The key never appears
    // in an error: a failure raises DatabaseError with a fixed message. Raises DatabaseError
    // when the bound engine has no encryption, ValueError for a key holding a NUL byte.
    void applyKey(std::string_view key);
    // Sends "PRAGMA journal_mode = <mode>"; ValueError unless isJournalMode(mode).
    void setJournalMode(std::string_view mode);

    std::string typeName() const override;

private:
    friend class Cursor;
    struct Prepared {
        Statement statement;
        bool write = false;
    };
    // A prepared statement with its text: an entry of the cache, or one a cursor prepared
    // for itself (when the cache keeps nothing, or its entry for the text is in use).
    struct CacheEntry {
        std::string sql;
        Prepared prepared;
        bool inUse = false;
        bool cached = false;
        // The description of its result (names, row shape, converters), lent to the cursor
        // that runs it and given back when the cursor closes, with copies of the engine's
        // texts it was made from (each column's name, and with PARSE_DECLTYPES its declared
        // type): while the statement reports the same texts, it is used again. The texts,
        // never their addresses: a statement prepared again may put other names where the
        // old ones were.
        std::vector<Value> names;
        RowShape shape;
        std::vector<Converter> converters;
        std::vector<std::string> describedFrom;

        // Finalizes the statement; its description goes with it.
        void finalize() noexcept;
    };
    struct DbTraits {
        using type = sqlite3*;
        static constexpr type invalid() noexcept { return nullptr; }
        static void close(type db) noexcept { api().close_v2(db); }
    };

    // Raises DatabaseError when closed or used from a foreign thread (check_same_thread).
    void checkUsable() const;
    [[noreturn]] void fail(int rc, std::string_view sql) const;
    Prepared prepare(std::string_view sql) const;
    // The text of `statement` with its bound values written in (sqlite3_expanded_sql), or
    // its text alone when the engine cannot make that.
    std::string expandedText(sqlite3_stmt* statement) const;
    // The trace's text made from its copy: tracedSql_ prepared afresh, tracedValues_ bound.
    std::string expandCopy() const noexcept;
    // A prepared statement for `sql`, marked in use: the cache's entry (made there when
    // missing), or `own` prepared afresh. Hand it back with release(): a cache entry stays in
    // place, so reusing a statement allocates nothing. `reset` false: the statement is reset
    // already (it ran to its end or failed, and the cursor reset it then).
    CacheEntry& acquire(std::string_view sql, CacheEntry& own);
    void release(CacheEntry& entry, bool reset = true) noexcept;
    // Drops least recently used entries that are not in use until at most `keep` are left;
    // false when the entries in use are more than that.
    bool evict(std::size_t keep) noexcept;
    // `statement` is finalized or is about to take other values: the trace's text can no
    // longer be made from it, only from the copy of its values.
    void forgetTraced(const sqlite3_stmt* statement) noexcept;
    // Makes the trace's text now, if there is one still to be made.
    void keepTracedText() noexcept;
    // Closes the database without making the trace's text first.
    void closeHandle() noexcept;
    // Runs a statement of the link's own, untraced, and drops its rows.
    void runQuiet(std::string_view sql, bool cached);
    // Before a statement of the caller: forgets an own transaction that has ended, and
    // begins one before a write when isolation_level asks for it.
    void beforeStatement(bool write);
    static int traceCallback(unsigned type, void* context, void* statement, void* text);

    const Api& api_;
    Options options_;
    UniqueHandle<DbTraits> db_;
    std::thread::id owner_;
    bool ownTransaction_ = false;
    bool quiet_ = false;
    Trace trace_;
    // The statement a cursor is starting, for the trace: its text, and the values bound to
    // its parameters 1, 2, ... in turn, as the caller gave them (written by the cursor's
    // bindValues; kept here so that their room is reused from statement to statement).
    const std::string* startingSql_ = nullptr;
    std::vector<const Value*> startingValues_;
    // One value as the engine took it: a NULL, an integer, a float, or text or bytes lying
    // in tracedData_ (decimals, dates and date-times are bound as their text).
    struct BoundCopy {
        int type = SQLITE_NULL;
        std::int64_t integer = 0;
        double real = 0;
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    // What the trace saw last: the statement while it holds the values it ran with (its
    // bindings are then kept when it goes back to the cache), its text and a copy of those
    // values to make it again, or a text already made (a statement no cursor started, or
    // one made before the link closed).
    const sqlite3_stmt* tracedStmt_ = nullptr;
    std::string tracedSql_;
    std::vector<BoundCopy> tracedValues_;
    std::string tracedData_;
    std::optional<std::string> tracedDone_;
    // Copies startingValues_ into tracedValues_.
    void copyStartingValues();
    // The statement cache: most recently used first.
    std::list<CacheEntry> cache_;
    std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cacheIndex_;
};

// One statement at a time on a link. execute() prepares (or reuses), binds and starts the
// statement; its rows are then read with fetchone() and fetchall(), as maps from column
// name to value (a later column of the same name replaces the value, keeping the first
// position). Values come back as int, float, text (checked as UTF-8: a column that is not
// raises EncodingError naming it), bytes or none, or converted by `detect_types`.
class Cursor {
    friend class Connection;

public:
    explicit Cursor(std::shared_ptr<Connection> connection);
    ~Cursor();
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Runs one statement. `bind`: none (no values), a list or tuple for the "?" parameters
    // (exactly as many values as parameters) or a map for ":name", "@name" and "$name"
    // parameters (every name present; other keys ignored). Bound kinds: none, bool, int,
    // float, text, bytes, and decimals, dates and date-times as their text form; others
    // raise TypeError. A text holding more than one statement raises DatabaseError.
    void execute(std::string_view sql, const Value& bind = Value());
    // The next row, or none when no row is left.
    Value fetchone();
    // The remaining rows, as a list.
    Value fetchall();
    // Rows changed by the last INSERT, UPDATE, DELETE or REPLACE; -1 for other statements.
    std::int64_t rowcount() const noexcept { return rowcount_; }
    // The rowid of the last inserted row after a write, none before one.
    Value lastrowid() const;
    // The names of the result columns (the keys of the rows), in column order.
    const std::vector<Value>& columnNames() const noexcept { return names_; }
    // Hands the statement back to the link; the cursor can execute again.
    void close() noexcept;

private:
    void bindValues(const Value& bind);
    void bindOne(int index, const Value& value);
    void describe();
    void advance();
    // Writes the value of column `index` (of engine type `type`) of the current row in
    // place, into `out`.
    void column(int index, int type, Value& out) const;
    Value row() const;

    sqlite3_stmt* handle() const noexcept { return statement_ ? statement_->prepared.statement.get() : nullptr; }
    const std::string& sql() const noexcept { return statement_->sql; }

    std::shared_ptr<Connection> connection_;
    // The statement in use: an entry of the link's cache, or own_.
    Connection::CacheEntry* statement_ = nullptr;
    Connection::CacheEntry own_;
    bool hasRow_ = false;
    std::int64_t rowcount_ = -1;
    std::optional<std::int64_t> lastrowid_;
    std::vector<Value> names_;
    RowShape shape_;  // the rows' keys, made once per result
    std::vector<Converter> converters_;
    // Whether names_, shape_ and converters_ are lent by the statement's entry (and go back
    // to it when the cursor closes).
    bool describedByEntry_ = false;
};

}  // namespace Quendrix::detail::sqlite
