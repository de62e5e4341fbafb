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

// One open link: the map it was opened with and everything sent on it.
class MemoryLink : public Link {
public:
    explicit MemoryLink(Value config) : config(std::move(config)) {}
    std::string typeName() const override { return "MemoryLink"; }

    void close() override {
        sent.push_back("close");
        closed = true;
        if (failClose) throw DatabaseError("link to " + config.asMap().get("host").str() + " is stuck");
    }
    void begin() override { step("BEGIN"); }
    void commit() override { step("COMMIT"); }
    void rollback() override { step("ROLLBACK"); }
    void run(const std::string& sql, const Value&) override { step(sql); }
    void step(const std::string& what) {
        sent.push_back(what);
        if (what == failOn) throw DatabaseError(what + " refused");
    }

    Value config;
    std::vector<std::string> sent;
    std::string failOn;
    bool failClose = false;
    bool closed = false;
};

// What one statement hands back.
class MemoryCursor : public Cursor {
public:
    MemoryCursor(Value rows, std::int64_t rowcount) : rows_(std::move(rows)), rowcount_(rowcount) {}
    std::string typeName() const override { return "MemoryCursor"; }
    Value member(std::string_view name) override {
        if (name == "fetchall") return rows_.isNone() ? Value(List{}) : Value(List(rows_.asList()));
        if (name == "fetchone") return rows_.isNone() || rows_.asList().empty() ? Value() : rows_.asList().front();
        if (name == "rowcount") return rowcount_;
        noMember(name);
    }

private:
    Value rows_;
    std::int64_t rowcount_;
};

class Memory_Link final : public BaseDriver, public NestedCommitflow {
public:
    // The table of answers: SQL text (as prepared) -> list of rows; a statement holding
    // "FAIL" fails; a write affects `writeCount` rows.
    Value answers = Map{};
    std::int64_t writeCount = 1;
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
        const bool write = isWriteStatement(sql);
        if (needsWriteLink(sql, write)) master = true;
        std::shared_ptr<Link> link = getConnection(master);
        if (!link) return Value();
        auto& memory = static_cast<MemoryLink&>(*link);
        const PreparedSql prepared = prepareSQL(sql, bind);
        Value result;
        try {
            memory.step(prepared.sql);
            if (prepared.sql.find("FAIL") != std::string::npos) throw DatabaseError("no such table: FAIL");
            MemoryCursor cursor(answers.asMap().get(Value(prepared.sql)), write ? writeCount : 0);
            if (write && !inTransaction()) _linkID->commit();
            gatherCallback(cursor, Utils::empty(callback) ? Value("rowcount") : callback, result);
        } catch (...) {
            _queryStr = Value(prepared.sql);
            if (inTransaction()) throw;
            if (write) _linkID->rollback();
            recordFailure(std::current_exception());
            return result;
        }
        _queryStr = Value(prepared.sql);
        return result;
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

    std::int64_t drawServer(std::int64_t low, std::int64_t high) override {
        draws.emplace_back(low, high);
        if (drawAnswers.empty()) return low;
        const std::int64_t answer = drawAnswers.front();
        drawAnswers.pop_front();
        return answer;
    }
};

}  // namespace Quendrix::test
