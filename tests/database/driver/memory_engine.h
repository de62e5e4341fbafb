// A small engine for the driver base's tests: links are in-memory objects that record
// what they are asked to do, statements answer from a table of canned rows, and the
// statement execution follows the engine contract of BaseDriver.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/helper/services.h"

namespace Quendrix::test {

// What one statement hands back: the rows the engine's table of answers gives for its
// text, and the rows it changed.
class MemoryCursor : public Cursor {
public:
    MemoryCursor() = default;
    MemoryCursor(Value rows, std::int64_t rowcount) : rows_(std::move(rows)), rowcount_(rowcount) {}
    std::string typeName() const override { return "MemoryCursor"; }
    void execute(const std::string& sql, const Value& bind) override;
    Value lastExecuted() const override { return last_; }
    void close() noexcept override { rows_ = Value(); }
    Value member(std::string_view name) override {
        if (name == "fetchall") return rows_.isNone() ? Value(List{}) : Value(List(rows_.asList()));
        if (name == "fetchone") return rows_.isNone() || rows_.asList().empty() ? Value() : rows_.asList().front();
        if (name == "rowcount") return rowcount_;
        noMember(name);
    }

    class MemoryLink* link = nullptr;

private:
    Value rows_;
    std::int64_t rowcount_ = 0;
    Value last_;
};

// One open link: the map it was opened with and everything sent on it. A link can be made
// to lose its session the way a MySQL link does: then everything but a rollback raises
// TransactionLostError, and the rollback acknowledges the loss.
class MemoryLink : public Link {
public:
    explicit MemoryLink(Value config) : config(std::move(config)) { cursor.link = this; }
    std::string typeName() const override { return "MemoryLink"; }

    void close() override {
        sent.push_back("close");
        closed = true;
        if (failClose) throw DatabaseError("link to " + config.asMap().get("host").str() + " is stuck");
    }
    void begin() override { step("BEGIN"); }
    void commit() override { step("COMMIT"); }
    void rollback() override {
        if (lost) {
            lost = false;
            sent.push_back("(loss acknowledged)");
            return;
        }
        step("ROLLBACK");
    }
    void run(const std::string& sql, const Value&) override { step(sql); }
    void step(const std::string& what) {
        if (lost) throw TransactionLostError("the connection to the server was lost while a transaction was open");
        sent.push_back(what);
        if (what == failOn) throw DatabaseError(what + " refused");
    }

    Value config;
    std::vector<std::string> sent;
    std::string failOn;
    bool failClose = false;
    bool closed = false;
    bool lost = false;
    // A transaction the link began by itself, as an SQLite link does before a write.
    bool ownTransaction = false;
    MemoryCursor cursor;
    // The table of answers (owned by the driver): SQL text -> list of rows.
    const Value* answers = nullptr;
    // The rows a write changes (owned by the driver).
    const std::int64_t* writeCount = nullptr;
};

class Memory_Link final : public BaseDriver, public NestedCommitflow {
public:
    // The table of answers: SQL text (as prepared) -> list of rows; a statement holding
    // "FAIL" fails; a write affects `writeCount` rows.
    Value answers = Map{};
    std::int64_t writeCount = 1;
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
    bool readMaster() const { return _read_master; }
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

    std::int64_t drawServer(std::int64_t low, std::int64_t high) override {
        draws.emplace_back(low, high);
        if (drawAnswers.empty()) return low;
        const std::int64_t answer = drawAnswers.front();
        drawAnswers.pop_front();
        return answer;
    }
};

// The statement: sent on the link; a text holding "FAIL" fails; a write changes the link's
// `writeCount` rows, and the rows are the answers for the text.
inline void MemoryCursor::execute(const std::string& sql, const Value&) {
    last_ = Value(sql);
    link->step(sql);
    if (sql.find("FAIL") != std::string::npos) throw DatabaseError("no such table: FAIL");
    rows_ = link->answers ? link->answers->asMap().get(Value(sql)) : Value();
    rowcount_ = Memory_Link::isWriteStatement(Value(sql)) ? *link->writeCount : 0;
}

}  // namespace Quendrix::test
