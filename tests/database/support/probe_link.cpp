// The driver plug-in "Quendrix.database.driver.probe_link" of the manager's tests: a driver
// that never reaches a database, whose close fails when its configuration says
// `fail_close`, and whose construction fails when it says `fail_build`. It shows what no
// real engine can be made to do: a close that raises, a constructor that fails after the
// plug-in loaded.
#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/driver/link_core.h"

namespace Quendrix::test {
namespace {

class Probe_Link final : public BaseDriver, public NestedCommitflow {
public:
    static std::shared_ptr<Probe_Link> create(const Value& config) {
        checkArg(config, "config", Value::Kind::Map);
        if (config.isMap()) {
            if (config.asMap().get("fail_build").truth()) throw ValueError("the probe refuses to be built");
            config.asMap().set("type", "probe");
        }
        return completeConstruction(std::shared_ptr<Probe_Link>(new Probe_Link(config)));
    }

    std::string typeName() const override { return "Probe_Link"; }

    // The probe borrows the SQLite builder: it has none of its own.
    std::shared_ptr<const ComposerClass> getBuilderClass() override {
        return Loader::findInPackage<ComposerClass>("Quendrix.database.builder", "Sqlite_Composer");
    }
    std::shared_ptr<Link> _createConnection(const Value&) override {
        throw DatabaseError("the probe has no database");
    }
    Value _executeSQL(const Value&, const Value&, bool, const Value&) override { return Value(); }
    const StatementRules& statementRules() const noexcept override {
        static constexpr StatementRules rules;
        return rules;
    }
    Cursor& openCursor(Link&) override { throw DatabaseError("the probe has no database"); }
    void close() override {
        BaseDriver::close();
        if (getConfig("fail_close").truth()) throw DatabaseError("the probe's link is stuck");
    }
    bool supportSavepoint() override { return true; }

    Value getVersion() override { return "probe 1"; }
    Value getDatabases(bool = true) override { return List{}; }
    Value getDbUsage(const Value& = Value(), const Value& = true) override { return List{}; }
    Value getTables(const Value& = Value(), const Value& = Value(), bool = true) override { return List{}; }
    Value getTablesUsage(const Value& = Value(), const Value& = Value(), const Value& = true, bool = true) override {
        return List{};
    }
    Value getFields(const Value&, bool = false) override { return Map{}; }

private:
    explicit Probe_Link(const Value& config) : BaseDriver(config) {}
};

}  // namespace
}  // namespace Quendrix::test

QUENDRIX_PLUGIN_INIT(registrar) {
    registrar.add<Quendrix::BaseDriver, const Quendrix::Value&>(
        "Probe_Link", [](const Quendrix::Value& config) -> std::shared_ptr<Quendrix::BaseDriver> {
            return Quendrix::test::Probe_Link::create(config);
        });
}
