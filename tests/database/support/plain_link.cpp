// The driver plug-in "Quendrix.database.driver.plain_link" of the manager's tests, written
// as a third-party engine would be: it supplies the twelve abstract operations of
// BaseDriver (_createConnection, _executeSQL, the six metadata readers and the four
// transaction operations) and nothing else, and runs its statements its own way instead
// of through the shared statement path. Its builder is Plain_Composer (plain_composer.cpp).
//
// A statement answers with one row that tells it back: {'sql': <text>, 'depth': <the
// transaction depth it ran at>}; a write without a callback affects one row.
#include "Quendrix/core/loader.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/driver/link_core.h"

namespace Quendrix::test {
namespace {

class PlainLink final : public Link {
public:
    void close() override {}
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    void run(const std::string&, const Value&) override {}
};

class Plain_Link final : public BaseDriver {
public:
    static std::shared_ptr<Plain_Link> create(const Value& config) {
        checkArg(config, "config", Value::Kind::Map);
        if (config.isMap()) config.asMap().set("type", "plain");
        return completeConstruction(std::shared_ptr<Plain_Link>(new Plain_Link(config)));
    }

    std::shared_ptr<Link> _createConnection(const Value&) override { return std::make_shared<PlainLink>(); }

    Value _executeSQL(const Value& sql, const Value&, bool master, const Value& callback) override {
        checkArg(sql, "sql", Value::Kind::Text);
        getConnection(master || isWriteStatement(sql));
        const Value row = Map{{"sql", sql}, {"depth", _transTimes}};
        if (callback == Value("fetchall")) return List{row};
        if (callback == Value("fetchone")) return row;
        return isWriteStatement(sql) ? Value(1) : Value();
    }

    Value getVersion() override { return "plain 1"; }
    Value getDatabases(bool) override { return List{"plain"}; }
    Value getDbUsage(const Value&, const Value&) override { return Value(); }
    Value getTables(const Value&, const Value&, bool) override { return List{"t"}; }
    Value getTablesUsage(const Value&, const Value&, const Value&, bool) override { return Value(); }
    Value getFields(const Value&, bool) override { return Map{{"id", Map{{"name", "id"}, {"type", "int"}}}}; }

    bool supportSavepoint() override { return false; }
    void startTrans() override {
        getConnection(true);
        ++_transTimes;
    }
    void commit() override {
        if (_transTimes > 0) --_transTimes;
    }
    void rollback() override {
        if (_transTimes > 0) --_transTimes;
    }

private:
    explicit Plain_Link(const Value& config) : BaseDriver(config) {}
};

}  // namespace
}  // namespace Quendrix::test

QUENDRIX_PLUGIN_INIT(registrar) {
    registrar.add<Quendrix::BaseDriver, const Quendrix::Value&>(
        "Plain_Link", [](const Quendrix::Value& config) -> std::shared_ptr<Quendrix::BaseDriver> {
            return Quendrix::test::Plain_Link::create(config);
        });
}
