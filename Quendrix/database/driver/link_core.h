// BaseDriver: the base of every SQL engine driver (Mysql_Link, Sqlite_Link).
//
// A driver holds one connection's configuration, makes its SQL builder, opens its links
// lazily (one server, or a write and a read server chosen from comma-separated lists in
// distributed mode), runs every SQL request through one statement path, renders a
// statement with its bound values as literal SQL, and carries the metadata caches
// (MetaDataInterface) and the transaction state (TransactionInterface) of its connection.
//
// Construction: an engine class's create() constructs the object (the 22 ConnectionConfig
// defaults, the debug flag, the given map laid over them, the driver state) and then calls
// completeConstruction(), which makes the SQL builder through the virtual getBuilderClass()
// ("%s_Composer" of the capitalised type, found in the package Quendrix.database.builder).
// No link is opened until the first statement. Drivers live in std::shared_ptr: the query
// objects they hand out hold them.
//
// What an engine supplies: the twelve abstract operations, _createConnection (open one
// link from a map), _executeSQL (its entry point), the six metadata readers (its Schema
// class) and the four transaction operations (its Commitflow class, normally
// NestedCommitflow with supportSavepoint); optionally ping and prepareSQL. An engine whose
// _executeSQL calls the shared statement path (runStatement) also states its
// StatementRules and gives a cursor on a link (openCursor), and may say whether a link
// holds a transaction of its own; an engine that runs its statements its own way needs
// none of these. See ARCHITECTURE.md.
//
// The statement path (runStatement), written once for every engine: a statement whose first
// word, after blanks and comments, is INSERT, UPDATE, DELETE or REPLACE (any case;
// isWriteStatement) is a write and runs on getConnection(true); any other on
// getConnection(master), except in distributed mode with `rw_separate` (outside a
// transaction), where the read link runs only what its session would certainly only read
// (readKind) and what answers for the caller's own session allows: a statement asked of the
// write link, or once the caller changed its session on the write link (leavesSessionAlone;
// until close), or when the configuration alone keeps every statement there (writeLinkOnly),
// runs on the write link; a read of what the previous statement left (SHOW WARNINGS,
// FOUND_ROWS() ...) runs where that statement ran.
// The text and bind values go through prepareSQL and run on the engine's cursor. A
// statement that may write (mayWrite, save one that only controls a transaction:
// detail::controlsTransaction), and any other after which the link holds a transaction
// (ownsTransaction: for MySQL, the server's status says one is open), is committed unless
// inTransaction(); a change of its session the server reports (Cursor::changedSession)
// keeps the caller's later statements on the write link, as leavesSessionAlone's does;
// the result is what
// `callback` names (gatherCallback; an empty callback is "rowcount" for a statement that may
// write). A failure inside a transaction reaches the caller; outside one a statement that
// may write is rolled back, the error becomes the last error, its trace is printed
// (`debug`) or it is logged, and the result is none (or a partly filled list or map).
// Where the engines' rules differ (StatementRules), each engine states its own.
//
// A connection lost while a transaction is open raises TransactionLostError (core/errors.h)
// from every statement, savepoint and commit while a level is open; each rollback closes
// one level, the outermost one acknowledges the loss, and the next statement reconnects
// (commitflow_contract.h). Outside a transaction, a statement that went out and got no
// answer (Link::answerLost) and may write (mayWrite: anything not certainly a plain read),
// or the commit after a write that got none, may have been carried out: it is recorded as
// TransactionInDoubtError, whose message says the outcome is unknown. A statement that never
// went out stays a plain ConnectionLostError.
//
// Failures of opening a link never raise: the error becomes the last error
// (getLastError), its trace is printed when the `debug` setting is true, and the link is
// none. Passwords never reach a printed line: the connect timing line leaves out every
// `password` and `passwd` entry, in any letter case and at any depth.
//
// Threads: a driver, its links and its caches belong to the thread that created it, save
// an SQLite driver configured with `check_same_thread` false, which runs every public
// operation under a lock of its own and lets one thread at a time hold its transaction
// levels (SharedSqlite_Link, sqlite_link.cpp): an operation added here is added there too.
// A link may outlive its driver; what it calls back into holds the driver weakly.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

#include "Quendrix/core/loader.h"
#include "Quendrix/core/value.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/driver/meta/schema_contract.h"
#include "Quendrix/database/driver/transaction/commitflow_contract.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/database/query/query_host.h"

namespace Quendrix {

namespace detail {
enum class ReadKind : unsigned char;  // detail/statement_kind.h
}

class BaseDriver;

// The class of an engine driver, registered by its plug-in ("Sqlite_Link", "Mysql_Link"):
// builds a driver from a ConnectionConfig map (or none).
using LinkClass = ClassOf<BaseDriver, const Value&>;

// The cursor of an engine's link: runs one statement, then hands back what it gave, read
// by member name ("fetchall", "fetchone", "rowcount", and whatever else an engine's cursor
// offers). An engine's cursor derives from it; a link may hand out the same cursor for
// each of its statements.
class Cursor {
public:
    Cursor() = default;
    virtual ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // The class name used in messages.
    virtual std::string typeName() const;
    // Runs `sql` with the Bind values `bind`; none runs the text alone.
    virtual void execute(const std::string& sql, const Value& bind) = 0;
    // The member `name`: an operation is run and its result returned, a plain value is
    // returned as it is. An unknown name raises AttributeError (noMember).
    virtual Value member(std::string_view name) = 0;
    // The text of the statement last sent, values written in; none before any. Read by
    // engines whose last SQL text is the cursor's (StatementRules::LastSql::CursorText).
    virtual Value lastExecuted() const;
    // Lets go of what the last statement holds, so the cursor can run the next one.
    virtual void close() noexcept;
    // Whether the engine's server said, answering the last statement, that the statement
    // changed its session (a variable, the default database, a temporary table ...), however
    // it did (SQL text, a trigger, a function). This base form: never.
    virtual bool changedSession() const noexcept;

protected:
    // Raises AttributeError "'<typeName>' object has no attribute '<name>'".
    [[noreturn]] void noMember(std::string_view name) const;
};

// Where the engines' rules for one statement differ. BaseDriver's statement path reads
// them, so each difference between the engines is stated once, by the engine.
struct StatementRules {
    // Whether taking the link, preparing the SQL and opening the cursor are part of the
    // guarded statement. Yes (SQLite): a failure there, no link included (then the error of
    // the failed opening), is handled like a failure of the statement. No (MySQL): without a
    // link the statement returns none at once, and a failure there reaches the caller with
    // nothing recorded.
    bool linkInGuard = false;
    // What a read without a callback returns: its row count (yes, SQLite) or none (MySQL).
    bool readReturnsRowcount = false;
    // Where the last SQL text comes from.
    enum class LastSql : unsigned char {
        // The cursor's last sent text, after every statement that got a cursor, whatever
        // happened (MySQL).
        CursorText,
        // The engine's trace records each statement as it starts; a failed statement
        // outside a transaction records its literal SQL (getRealSql) (SQLite).
        TraceAndLiteralOnFailure,
    };
    LastSql lastSql = LastSql::CursorText;
    // Distributed with `read_master`: a write makes the driver's later reads use the write
    // link (MySQL).
    bool writeSetsReadMaster = false;
};

// A failure kept as a driver's last error: the exception itself, its kind and message.
// Its printed form is "<Kind>('<message>')".
class StoredError : public Object {
public:
    explicit StoredError(std::exception_ptr error);
    ~StoredError() override;
    std::string typeName() const override;  // the error's kind, e.g. "DatabaseError"
    std::string repr() const override;
    const std::exception_ptr& error() const noexcept { return error_; }
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    [[noreturn]] void rethrow() const { std::rethrow_exception(error_); }

private:
    std::exception_ptr error_;
    std::string kind_, message_;
};

// The text of a statement, made when it is first read. An engine whose text costs work to
// make (SQLite writes the bound values in) records what renders it, and renders it only
// when the last SQL text is read.
class StatementText {
public:
    virtual ~StatementText();
    // The text (or none); called at most once per object.
    virtual Value render() const = 0;
};

// SQL text and its Bind values, as prepareSQL hands them to an engine's client.
struct PreparedSql {
    std::string sql;
    Value bind;
};

class BaseDriver : public virtual MetaDataInterface,
                   public virtual TransactionInterface,
                   public QueryHost,
                   public Object,
                   public std::enable_shared_from_this<BaseDriver> {
public:
    ~BaseDriver() override;
    // The engine class's name: "<Type>_Link" of the configured type (capitalised), as the
    // manager finds the class; "BaseDriver" without a type. Engines may say it themselves.
    std::string typeName() const override;

    // --- Configuration ---
    // The engine type ("mysql", "sqlite"), or none; anything else raises TypeError.
    Value dbType();
    // The setting `key`, found ignoring case (a dotted key is a path), or `default_`; for
    // none or blank text the live configuration map itself. A key that is neither text
    // nor none raises TypeError.
    Value getConfig(const Value& key = Value(), const Value& default_ = Value()) override;
    // The class the driver makes its query objects with: "Query" of the package
    // Quendrix.database.query. A configured `query` is refused: the line
    // "config.query =  <value>" is printed and Error("自定义查询类配置") raised.
    std::shared_ptr<const QueryClass> getQueryClass() override;
    // The SQL builder class of the engine ("%s_Composer" of the capitalised `type`). A
    // configured `builder` is refused: "config.builder =  <value>" is printed and
    // Error("自定义Builder类配置") raised.
    virtual std::shared_ptr<const ComposerClass> getBuilderClass();
    const std::shared_ptr<Sql_Composer>& getBuilder() const noexcept { return _builder; }

    // --- Engine operations ---
    // Opens one link with the map `config` (which it may change; its additions show in the
    // connect timing line) or raises.
    virtual std::shared_ptr<Link> _createConnection(const Value& config) = 0;
    // Runs one statement: the engine's entry point, which calls runStatement. `sql` is text
    // or none.
    virtual Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                              const Value& callback = Value()) = 0;

    // --- Links ---
    // Whether a link is usable. This base form: given a link, whether it is not closed for
    // good (Link::closed), without contact; given none, one attempt to open the write link
    // when there is no current link, then whether there is one that is not closed.
    virtual bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false);
    // Makes the write link (master true, or while a transaction level or an XA branch is
    // open in distributed mode) or the read link current, opening it on first need, runs
    // ping on it (its answer is not used) and returns it; nullptr when it cannot be opened.
    // A link closed for good is never handed out again: outside a transaction level or XA
    // branch the driver lets go of it and opens a new one (under one the engine reports the
    // transaction lost with it).
    std::shared_ptr<Link> getConnection(bool master = false) override;
    // The write link held now (nullptr before one is opened), neither opened nor checked.
    std::shared_ptr<Link> heldWriteLink() override;
    // Distributed mode: chooses a server index and opens (or reuses) its link, with that
    // server's entries of the comma-separated lists and every other setting of the
    // configuration but `trigger_sql` (distributed links open silently).
    virtual std::shared_ptr<Link> multiConnect(bool master = false);
    // The link of server index `linkNum`, opened with `config` (a non-empty map) or a deep
    // copy of the configuration, and cached (a link closed for good is let go of, as
    // getConnection does); nullptr when opening failed.
    virtual std::shared_ptr<Link> connect(const Value& config = Value(), std::int64_t linkNum = 0);
    // Prints "[Quendrix.database.driver.link_core -> close] 关闭连接", closes every link
    // (a failing one has its message printed, the others are still closed) and resets the
    // links and the transaction state: depth 0, not begun, no XA id.
    virtual void close();

    // --- SQL execution ---
    // All rows as a list of Rows (maps), or none after a failure outside a transaction.
    Value query(const Value& sql, const Value& bind = Value(), bool master = false) override;
    Value fetchall(const Value& sql, const Value& bind = Value(), bool master = false) override;
    // The first Row, or none.
    Value fetchone(const Value& sql, const Value& bind = Value(), bool master = false) override;
    // The engine's result on the write link: the affected-row count for a write.
    virtual Value execute(const Value& sql, const Value& bind = Value());
    // Runs the statement; its result is dropped.
    virtual void statement(const Value& sql, const Value& bind = Value());
    // The column `field` (case ignored) of the first row of the SQL text `query`, or
    // `default_`. A `query` that is not text hands none on as the SQL.
    virtual Value value(const Value& query, const Value& field, const Value& default_ = Value());
    // The column `column` of every row of the SQL text `query` (none where a row lacks
    // it), or a new empty list. `key` is accepted and has no effect.
    virtual Value column(const Value& query, const Value& column, const Value& key = "");
    // Prints "执行查询操作： " and the SELECT text the builder renders for `query`; none.
    Value select(BaseQuery& query) override;
    // A new query object of the query class, bound to this driver.
    virtual std::shared_ptr<BaseQuery> newQuery();
    // A new query object with its table (with prefix) or name (without) set.
    virtual std::shared_ptr<BaseQuery> table(const Value& table);
    virtual std::shared_ptr<BaseQuery> name(const Value& name);
    // The text of the last executed statement ("" before any).
    virtual Value getLastSql();
    // The last failure (a StoredError object), or "" when there has been none.
    virtual Value getLastError();

    // --- Placeholders and literal SQL ---
    // The SQL text without leading and trailing white space, and `bind` itself. `sql` must
    // be text (none raises TypeError).
    virtual PreparedSql prepareSQL(const Value& sql, const Value& bind);
    // `sql` with its Bind values written in as literals, for display only: every "?"
    // takes the next value of a list or tuple ("%%" gives "%"; a count mismatch raises
    // TypeError), every ":name" of a map takes the value of that whole name (one pass; a
    // longer name is never cut). Empty Bind values give `sql` unchanged.
    virtual Value getRealSql(const Value& sql, const Value& bind = Value());
    // One value as SQL literal text, for display (getRealSql): text between double quotes,
    // other values in their text form, both with NUL, line feed, carriage return, control-Z,
    // quotes and backslash escaped by _special_chars_map. Not safe to splice into a
    // statement: a MySQL session under NO_BACKSLASH_ESCAPES reads a backslash as itself, so
    // an escaped quote ends the literal. Statements take bound values.
    virtual std::string escape_string(const Value& value);
    // Code point -> its escaped form, for code points 0 to 127.
    static const std::array<std::string_view, 128> _special_chars_map;

    // The MySQL client's placeholder form, for Mysql_Link::prepareSQL: the trimmed text;
    // with a list or tuple every "?" becomes "%s"; with a map every ":name" whose whole name
    // is a key (its text form) becomes "%(name)s", in one pass; empty Bind values give the
    // text and none, any other kind the text unchanged.
    static PreparedSql rewriteForMysql(const Value& sql, const Value& bind);

protected:
    // Steps 1 to 5 of construction; the engine's create() then calls
    // completeConstruction(). `config` must be a map or none.
    explicit BaseDriver(const Value& config);

    // The last step of construction: makes the SQL builder. Engines' create() functions
    // return completeConstruction(std::shared_ptr<Engine>(new Engine(config))).
    template <class Engine>
    static std::shared_ptr<Engine> completeConstruction(std::shared_ptr<Engine> driver) {
        driver->makeBuilder();
        return driver;
    }

    // --- The statement path ---
    // Runs one statement by the engine's StatementRules (the contract above): the body of
    // every engine's _executeSQL.
    Value runStatement(const Value& sql, const Value& bind, bool master, const Value& callback);
    // The engine's rules where they differ. This base form: the defaults of StatementRules.
    virtual const StatementRules& statementRules() const noexcept;
    // A cursor on `link`, ready for one statement. This base form raises
    // NotImplementedError naming the engine: an engine that calls runStatement supplies it.
    virtual Cursor& openCursor(Link& link);
    // Whether `link` holds a transaction outside the driver's own levels after a statement
    // (an SQLite link begins one before a write its isolation level covers; a MySQL session
    // holds one by its server's status, after any statement with `autocommit` off). Outside a
    // driver transaction such a transaction is committed after the statement and rolled back
    // after its failure, unless the statement only controls a transaction
    // (detail::controlsTransaction), which is left as it asked. This base form: never.
    virtual bool ownsTransaction(Link& link);

    // --- For engines ---
    // Whether `sql` is a write by its first word: text whose first word, after blanks and
    // comments as a MySQL session reads them, is INSERT, UPDATE, DELETE or REPLACE, letter case
    // ignored. Whatever else may write is found by mayWrite.
    static bool isWriteStatement(const Value& sql);
    // What the session of `link` (the read link, just checked by ping) would make of the
    // prepared text `sql` with the Bind values `bind` (none: no parameters): a Read when it
    // would certainly only read it (it changes no data, sets or reads no state of its
    // session and takes no lock), Diagnostics when it would only read but for what it reads
    // of the session's previous statement (SHOW WARNINGS, FOUND_ROWS() ...), else Other. In
    // distributed mode with `rw_separate`, a statement that is not a write runs on the read
    // link only when this allows it, and on the write link otherwise. An engine decides it on
    // the statement as that session will read it; this base form, knowing no session, reads
    // the text as a MySQL session in its default SQL mode and utf8mb4 would
    // (detail::readKind).
    virtual detail::ReadKind readKind(Link& link, const std::string& sql, const Value& bind);
    // Whether the session of `link` (the write link), running the prepared text `sql` with
    // `bind`, certainly stays as a plain read on another session finds its own: no variable,
    // default database, temporary table, table lock, prepared statement or transaction of it
    // changes (detail::leavesSessionAlone). In distributed mode with `rw_separate`, once a
    // statement that may not has been sent, every later statement of the driver runs on the
    // write link until close. An engine decides it on the statement as that session will
    // read it; this base form takes the answer every reading the classifier models gives,
    // and false where they differ.
    virtual bool leavesSessionAlone(Link& link, const std::string& sql, const Value& bind);
    // Whether the configuration alone keeps every statement on the write link in
    // distributed mode with `rw_separate`: no read link's session it sets up reads
    // statements as the read test models, so no read link is opened. This base form: never.
    virtual bool writeLinkOnly();
    // Distributed mode with `rw_separate`: the read link is for plain reads.
    bool separatesReads();
    // Whether `sql` may change data: anything that is not certainly a plain read (or a read
    // of the session's information) under every reading of quotes and bytes the classifier
    // models (the write session's own is not asked), a CALL or a write after a comment
    // included. Outside a transaction such a statement is committed at once (unless it only
    // controls a transaction), and it has an unknown outcome when its answer never comes.
    bool mayWrite(const Value& sql);
    // Reports a failure the driver absorbs: its trace printed when `debug` is true, else
    // passed to Log::error.
    void reportFailure(const std::exception_ptr& error);
    // The member `fn` of the cursor: TypeError for a name that is not text.
    static Value callbackMember(Cursor& cursor, const Value& fn);
    // Puts what the Statement callback spec `callback` names into `result`: a text names
    // one member; a list or tuple gives a new list and a map a new map of their members,
    // put into `result` before they are filled, so a failure part-way leaves the entries
    // read so far; any other value leaves `result` alone.
    static void gatherCallback(Cursor& cursor, const Value& callback, Value& result);
    // A uniformly drawn server index from low to high inclusive (low <= high).
    virtual std::int64_t drawServer(std::int64_t low, std::int64_t high);

    // --- Driver state ---
    Value _config;  // the ConnectionConfig map
    Value _error;   // "" or a StoredError
    tsl::ordered_map<std::int64_t, std::shared_ptr<Link>> _links;
    std::shared_ptr<Link> _linkID;
    std::shared_ptr<Link> _linkRead;
    std::shared_ptr<Link> _linkWrite;
    bool _read_master = false;
    std::shared_ptr<Sql_Composer> _builder;
    // The text of the last executed statement: `_queryStr`, or, while a statement's text is
    // still to be made, the StatementText that makes it (the two are never both set).
    // Virtual: a driver whose links may record their statements on other threads keeps the
    // text under a lock of its own.
    virtual Value lastSql();
    virtual void setLastSql(Value text);
    virtual void setLastSql(const std::shared_ptr<const StatementText>& text);

private:
    Value _queryStr;  // text of the last executed statement
    std::shared_ptr<const StatementText> _queryText;

    void makeBuilder();
    // Takes every link closed for good (Link::closed, and not lost) out of the links and the
    // current, read and write links, unless a transaction level or XA branch is open.
    void forgetClosedLinks();
    bool debugOn();
    // Whether the setting `key` (lower case, without a dot) is true, as getConfig reads it.
    bool settingIsTrue(std::string_view key, bool default_ = false);
    // Whether the caller changed its session on the write link (leavesSessionAlone), which
    // keeps every statement there until close.
    bool _sessionChanged = false;

    // Whether a statement that is not a write is routed by what it reads: separatesReads,
    // and no transaction level or XA branch open (which keep every statement on the write
    // link).
    bool routesReads();
    // Which kinds of statement (detail::ReadKind) a routed statement may be to run on the read
    // link, judged on its text: none when it must run on the write link.
    struct ReadRoute {
        bool read = false, diagnostics = false;
        bool any() const noexcept { return read || diagnostics; }
    };
    // The route of `sql`, not a write, with reads routed; `master`: asked of the write link.
    // A read of what the previous statement left follows that statement: to the read link
    // only when it ran there.
    ReadRoute routeOnText(const Value& sql, bool master);
    // The failure handler of the statement path, for `failure` of the statement `text` with
    // the Bind values `values`, a write or not; `noAnswer`: the failure says the statement
    // (or its commit) went out and got no answer. Inside a transaction it rethrows `failure`.
    // Outside one, an unanswered statement that may write is recorded as
    // TransactionInDoubtError. An error raised by the handler itself reaches the caller in
    // its place.
    // `controlOnly`: the statement only controls a transaction, whose state it leaves as it is.
    void handleStatementFailure(const std::exception_ptr& failure, bool write, bool controlOnly, const Value& text,
                                const Value& values, bool noAnswer);
    // The failure of a statement that found no link: the error of the failed opening.
    [[noreturn]] void raiseNoLink() const;
};

}  // namespace Quendrix
