// A small engine for the driver base's tests: links are in-memory objects that record
// what they are asked to do, and statements run on the driver base's statement path with
// either engine's rules. A statement answers from a table of canned rows, or, for the
// table t of the statement contract (id, name), from a table the engine keeps: inserts
// ("INSERT INTO t ...", "REPLACE INTO t ..." or "CALL p_ins(...)", with the id and the name
// as bound values) wait on their link until it commits, and a rollback drops them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/driver/detail/statement_kind.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/helper/services.h"

namespace Quendrix::test {

class MemoryLink;

// The rows of the table t: id -> name.
using MemoryTable = std::map<std::int64_t, Value>;

// A cursor over the rows one statement gave: fetchone moves through them, fetchall takes
// the rest.
class MemoryCursor : public Cursor {
public:
    MemoryCursor() = default;
    MemoryCursor(Value rows, std::int64_t rowcount) : rows_(std::move(rows)), rowcount_(rowcount) {}
    std::string typeName() const override { return "MemoryCursor"; }
    void execute(const std::string& sql, const Value& bind) override;
    Value lastExecuted() const override { return last_; }
    void close() noexcept override {
        rows_ = Value();
        next_ = 0;
    }
    Value member(std::string_view name) override {
        const std::size_t size = rows_.isNone() ? 0 : rows_.asList().size();
        if (name == "fetchall") {
            List rest;
            for (; next_ < size; ++next_) rest.push_back(rows_.asList()[next_]);
            return rest;
        }
        if (name == "fetchone") return next_ < size ? rows_.asList()[next_++] : Value();
        if (name == "rowcount") return rowcount_;
        noMember(name);
    }

    MemoryLink* link = nullptr;

private:
    Value rows_;
    std::size_t next_ = 0;
    std::int64_t rowcount_ = 0;
    Value last_;
};

// One open link: the map it was opened with and everything sent on it. Its session can be
// lost the way a MySQL link's is: the server ends the session (loseSession), or an answer
// never comes (holdAnswer). The work the session held without committing is gone. When a
// transaction was open (begun by the driver or by "START TRANSACTION" text), the link is
// lost: everything but a rollback raises TransactionLostError and reaches nothing, and the
// rollback acknowledges the loss. A COMMIT or ROLLBACK whose answer never comes raises
// ConnectionLostError after the server did what it asked; so does a statement outside a
// transaction. A session that went without a loss is opened again by the next statement;
// a link closed by close() is closed for good (the driver opens a new one).
class MemoryLink : public Link {
public:
    explicit MemoryLink(Value config) : config(std::move(config)) { cursor.link = this; }
    std::string typeName() const override { return "MemoryLink"; }

    void close() override {
        sent.push_back("close");
        closedForGood = true;
        loseSession();  // a transaction open on it is lost
        if (failClose) throw DatabaseError("link to " + config.asMap().get("host").str() + " is stuck");
    }
    void begin() override {
        step("BEGIN");
        serverTransaction = true;
    }
    void commit() override {
        step("COMMIT");
        for (auto& [id, name] : pending) (*table)[id] = name;
        endTransaction();
        answer();
    }
    void rollback() override {
        if (sessionLost) {
            sessionLost = false;
            sent.push_back("(loss acknowledged)");
            return;
        }
        if (!session) throw DatabaseError("the connection is closed");
        step("ROLLBACK");
        endTransaction();
        answer();
    }
    void run(const std::string& sql, const Value&) override {
        step(sql);
        if (sql.starts_with("SAVEPOINT ")) savepoints[sql.substr(10)] = pending;
        if (sql.starts_with("ROLLBACK TO SAVEPOINT ")) pending = savepoints[sql.substr(22)];
        answer();
    }
    bool closed() const noexcept override { return closedForGood; }
    bool lost() const noexcept override { return sessionLost; }
    bool answerLost(const std::exception_ptr& failure) const noexcept override {
        return unanswered && holdsError<ConnectionLostError>(failure);
    }

    void step(const std::string& what) {
        unanswered = false;
        if (sessionLost) throw TransactionLostError("the connection to the server was lost while a transaction was open");
        if (!session) {
            session = true;
            sent.push_back("(new session)");
        }
        sent.push_back(what);
        if (what == failOn) throw DatabaseError(what + " refused");
    }
    // The server ends the session: its uncommitted work goes with it.
    void loseSession() {
        if (serverTransaction) sessionLost = true;
        session = false;
        endTransaction();
    }
    // After a statement or primitive ran: when its answer is held back, the session ends
    // and the answer's loss is raised.
    void answer() {
        if (!holdAnswer) return;
        if (answersBeforeHold > 0) {
            --answersBeforeHold;
            return;
        }
        holdAnswer = false;
        unanswered = true;
        const bool held = serverTransaction;
        loseSession();
        if (held) throw TransactionLostError("Lost connection to server during query; the transaction is gone");
        throw ConnectionLostError("Lost connection to server during query");
    }

    Value config;
    std::vector<std::string> sent;
    std::string failOn;
    bool failClose = false;
    bool closedForGood = false;  // by close(): the driver opens a new link in its place
    bool sessionLost = false;
    bool session = true;
    // Whether the server holds a transaction on the session.
    bool serverTransaction = false;
    // Whether the answer to the next statement or primitive is held back, and whether the
    // last one sent got none.
    bool holdAnswer = false;
    // Whether the session says it would not only read a statement (the read test of
    // distributed mode refuses every statement on this link).
    bool refusesReads = false;
    int answersBeforeHold = 0;  // answers that still come once holdAnswer is set
    bool unanswered = false;
    // Whether the link begins a transaction by itself before a write, as an SQLite link
    // does, and whether it holds one now.
    bool beginsOwnTransaction = false;
    bool ownTransaction = false;
    MemoryCursor cursor;
    // The table of answers (owned by the driver): SQL text -> list of rows.
    const Value* answers = nullptr;
    // The rows a write changes (owned by the driver).
    const std::int64_t* writeCount = nullptr;
    // The statement trace of an engine whose last SQL text is its trace's.
    std::function<void(const std::string&)> trace;
    // The table t (owned by the driver), the link's uncommitted rows and its savepoints.
    MemoryTable* table = nullptr;
    MemoryTable pending;
    std::map<std::string, MemoryTable> savepoints;

private:
    void endTransaction() {
        pending.clear();
        savepoints.clear();
        ownTransaction = false;
        serverTransaction = false;
    }
};

class Memory_Link final : public BaseDriver, public NestedCommitflow {
public:
    // The table of answers: SQL text (as prepared) -> list of rows; a statement holding
    // "FAIL" fails; a write affects `writeCount` rows.
    Value answers = Map{};
    std::int64_t writeCount = 1;
    // The committed rows of the table t (drivers may share one, as they share a database).
    std::shared_ptr<MemoryTable> tableT = std::make_shared<MemoryTable>();
    // Whether links begin a transaction by themselves before a write (as SQLite's do).
    bool ownTransactions = false;
    // The statement rules the engine follows: either engine's, for the statement path's
    // tests (MySQL's by default).
    StatementRules rules = mysqlRules();
    // Links opened so far, in order, and the calls of ping and of _executeSQL.
    std::vector<std::shared_ptr<MemoryLink>> opened;
    int pings = 0;
    struct Call {
        Value sql, bind;
        bool master;
        Value callback;
    };
    std::vector<Call> calls;
    // Distributed draws: the ranges asked for, and the answers to give (low when empty).
    std::vector<std::pair<std::int64_t, std::int64_t>> draws;
    std::deque<std::int64_t> drawAnswers;
    // An answer of the wrong kind, for the result checks.
    Value forcedResult;
    // The read tests of distributed mode: the link asked, the text and values asked about,
    // and the pings made before the question.
    struct ReadTest {
        Link* link;
        std::string sql;
        Value bind;
        int pingsBefore;
    };
    std::vector<ReadTest> readTests;

    static constexpr StatementRules mysqlRules() {
        return {.linkInGuard = false,
                .readReturnsRowcount = false,
                .lastSql = StatementRules::LastSql::CursorText,
                .writeSetsReadMaster = true};
    }
    static constexpr StatementRules sqliteRules() {
        return {.linkInGuard = true,
                .readReturnsRowcount = true,
                .lastSql = StatementRules::LastSql::TraceAndLiteralOnFailure,
                .writeSetsReadMaster = false};
    }

    // Like an engine's create: the type (here "sqlite", so the SQLite builder serves, unless
    // the map names one) is written into the caller's map; none stands for an empty map.
    static std::shared_ptr<Memory_Link> create(const Value& config = Value()) {
        const Value given = config.isNone() ? Value(Map{}) : config;
        if (given.isMap() && !given.asMap().contains("type")) given.asMap().set("type", "sqlite");
        return completeConstruction(std::shared_ptr<Memory_Link>(new Memory_Link(given)));
    }

    std::string typeName() const override { return "Memory_Link"; }

    std::shared_ptr<Link> _createConnection(const Value& config) override {
        const Map& map = config.asMap();
        if (map.get("host") == Value("down")) throw DatabaseError("Can't connect to server on 'down'");
        if (!map.contains("user") && map.contains("username")) config.asMap().set("user", map.get("username"));
        auto link = std::make_shared<MemoryLink>(config);
        link->answers = &answers;
        link->writeCount = &writeCount;
        link->table = tableT.get();
        link->beginsOwnTransaction = ownTransactions;
        if (rules.lastSql == StatementRules::LastSql::TraceAndLiteralOnFailure)
            link->trace = [this](const std::string& sql) { setLastSql(Value(sql)); };
        opened.push_back(link);
        return link;
    }

    bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false) override {
        ++pings;
        return BaseDriver::ping(std::move(connect), reconnect);
    }

    Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                      const Value& callback = Value()) override {
        checkArg(sql, "sql", Value::Kind::Text);
        calls.push_back({sql, bind, master, callback});
        if (!forcedResult.isNone()) return forcedResult;
        return runStatement(sql, bind, master, callback);
    }

    // Readers: every table has the columns of `columns`.
    Value columns = Map{};
    Value getVersion() override { return "memory"; }
    Value getDatabases(bool) override { return List{}; }
    Value getDbUsage(const Value&, const Value&) override { return Value(); }
    Value getTables(const Value&, const Value&, bool) override { return List{}; }
    Value getTablesUsage(const Value&, const Value&, const Value&, bool) override { return Value(); }
    Value getFields(const Value&, bool) override { return columns; }

    bool supportSavepoint() override { return true; }

    // The driver state, for the tests.
    const Value& config() const { return _config; }
    const auto& links() const { return _links; }
    const std::shared_ptr<Link>& linkID() const { return _linkID; }
    const std::shared_ptr<Link>& linkRead() const { return _linkRead; }
    const std::shared_ptr<Link>& linkWrite() const { return _linkWrite; }
    void setReadMaster(bool on) { _read_master = on; }
    void setTransaction(std::int64_t depth, bool begun, Value xid = Value()) {
        _transTimes = depth;
        _isTransactionBegin = begun;
        _transactionXId = std::move(xid);
    }
    using BaseDriver::callbackMember;
    using BaseDriver::gatherCallback;
    using BaseDriver::isWriteStatement;

protected:
    explicit Memory_Link(const Value& config) : BaseDriver(config) {}

    const StatementRules& statementRules() const noexcept override { return rules; }
    Cursor& openCursor(Link& link) override { return static_cast<MemoryLink&>(link).cursor; }
    bool ownsTransaction(Link& link) override { return static_cast<MemoryLink&>(link).ownTransaction; }
    detail::ReadKind readKind(Link& link, const std::string& sql, const Value& bind) override {
        readTests.push_back({&link, sql, bind, pings});
        return static_cast<MemoryLink&>(link).refusesReads ? detail::ReadKind::Other
                                                          : BaseDriver::readKind(link, sql, bind);
    }

    std::int64_t drawServer(std::int64_t low, std::int64_t high) override {
        draws.emplace_back(low, high);
        if (drawAnswers.empty()) return low;
        const std::int64_t answer = drawAnswers.front();
        drawAnswers.pop_front();
        return answer;
    }
};

// The statement: sent on the link; a text holding "FAIL" or the table "missing" fails; the
// table t is kept as the file comment says; other texts answer from the driver's table of
// answers, and a write among them changes `writeCount` rows.
inline void MemoryCursor::execute(const std::string& sql, const Value& bind) {
    close();
    last_ = Value(sql);
    link->step(sql);
    if (link->trace) link->trace(sql);
    if (sql.find("FAIL") != std::string::npos) throw DatabaseError("no such table: FAIL");
    if (sql.find("missing") != std::string::npos) throw DatabaseError("no such table: missing");
    std::string upper = sql;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "START TRANSACTION") link->serverTransaction = true;
    const bool write = Memory_Link::isWriteStatement(Value(upper.substr(upper.find_first_not_of(" \n"))));
    MemoryTable visible = *link->table;
    for (const auto& [id, name] : link->pending) visible[id] = name;
    const bool insert = upper.find("INSERT INTO T ") != std::string::npos ||
                        upper.find("REPLACE INTO T ") != std::string::npos || upper.starts_with("CALL P_INS(");
    if (insert && bind.isList()) {
        const std::int64_t id = bind.asList().at(0).asInt();
        if (visible.contains(id)) throw DatabaseError("UNIQUE constraint failed: t.id");
        link->pending[id] = bind.asList().size() > 1 ? bind.asList()[1] : Value();
        link->ownTransaction = link->beginsOwnTransaction;
        rowcount_ = 1;
    } else if (upper.starts_with("SELECT ID, NAME FROM T")) {
        // All rows, or those of "WHERE ID > <n>".
        const auto where = upper.find("WHERE ID > ");
        const std::int64_t above = where == std::string::npos ? INT64_MIN : std::stoll(upper.substr(where + 11));
        List rows;
        for (const auto& [id, name] : visible)
            if (id > above) rows.push_back(Map{{"id", id}, {"name", name}});
        rows_ = std::move(rows);
        rowcount_ = -1;
    } else if (upper.starts_with("UPDATE T ")) {
        rowcount_ = static_cast<std::int64_t>(visible.size());
    } else {
        rows_ = link->answers ? link->answers->asMap().get(Value(sql)) : Value();
        rowcount_ = write ? *link->writeCount : -1;
    }
    link->answer();
}

}  // namespace Quendrix::test
