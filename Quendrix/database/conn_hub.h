// DBManager: the connection manager, where application code enters the database layer.
//
// The manager keeps one driver per connection name and calling thread in a registry that
// the whole process shares, builds a driver on first use from the connection's settings,
// and hands every database call made on it to the calling thread's default driver (the
// connection named by "database.default", "mysql" when unset).
//
//     Config::set("database.default", "main");
//     Config::set("database.connections.main", Map{{"type", "sqlite"}, {"database", "app.db"}});
//     DBManager db;
//     db.execute("CREATE TABLE t (a INTEGER)");
//     Value rows = db.query("SELECT a FROM t WHERE a > ?", List{1});
//     db.transaction()->run([&](Transaction& t) { t.execute("INSERT INTO t VALUES (2)"); });
//
// Connecting. connect(name, force) resolves the name (none or blank: the configured
// default, read on every call), then looks up "<name>_<thread number>" in the registry.
// On a miss, or with `force`, it reads the map "database.connections.<name>" (an empty map
// when unset), takes the engine type from its "type" (blank: "mysql"; lower-cased), loads
// the plug-in "Quendrix.database.driver.<type>_link", finds its class "<Type>_Link" and
// builds the driver with the map. The entry is stored only once the driver is built, so a
// failure leaves nothing behind and the next call tries again; `force` replaces the entry
// without closing the old driver, which goes on serving whoever holds it. No link is
// opened until the driver's first statement.
//
// After fork(), the child finds its parent's drivers under the forking thread's names, and
// must not use them (their links are the parent's). connect(name, true) gives it a driver
// of its own, which later connect(name) calls return; the parent's driver it replaces, or
// that close(name) removes, is neither closed nor destroyed in the child (that would end
// the parent's session or roll back its transaction), but kept aside for the process's life.
//
// The thread number is a per-thread counter that is never reused: an operating-system
// thread id can come back for a new thread, which would then inherit a dead thread's
// driver with its open transaction.
//
// Failures: a `name` that is not text or none raises the argument type error before
// anything else; a resolved name that is not text or none "Expected unicode, got <type>";
// a connection setting that is not a map AttributeError (no 'get'); an engine type without
// a plug-in ModuleNotFoundError naming the plug-in ("redis", "../x": configuration never
// becomes a path); a plug-in without the class AttributeError naming it ("mongo"); a
// failing driver constructor its own error.
//
// Forwarding. table, name, query, execute, statement, getLastSql and getRealSql check
// their arguments, then run on the default driver and check their results. The rest of
// the driver interface is forwarded by typed operations of the same names, and call()
// is the by-name entry for the dynamic case: it runs the manager's own operation of that
// name, or forwards to the default driver's, found at the time of the call in the calling
// thread; a name the driver lacks fails only then, with AttributeError, after the default
// driver has been built.
//
// The faces: the metadata readers (Schema_Switch) and transaction, startTrans, commit and
// rollback (Commitflow_Switch) run on the default driver; getFieldType, toFieldType,
// getFieldBindType and Raw need no driver.
//
// Threads: every access to the registry takes a short lock; none is held while a driver is
// built, called or closed. Only the thread that built an entry replaces or removes it, so
// two threads never share a driver through the registry. Managers hold no connection
// state: all of them see the same registry. When a thread other than the main thread ends,
// its entries leave the registry (no one can ask for them again): each driver that no one
// else holds is closed then, so its links let go of their files and a transaction left
// open is rolled back; a driver a caller still holds stays alive and open for that caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/meta/schema_switch.h"
#include "Quendrix/database/driver/transaction/commitflow_switch.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/database/query/raw.h"

namespace Quendrix {

class DBManager : public Schema_Switch, public Commitflow_Switch {
public:
    // Engine types the manager knows of; nothing checks a type against them.
    static constexpr std::array<std::string_view, 4> DRIVER_TYPES{"mysql", "sqlite", "redis", "mongo"};
    static constexpr std::string_view DRIVER_TYPE_MYSQL = "mysql";
    static constexpr std::string_view DRIVER_TYPE_SQLITE = "sqlite";
    static constexpr std::string_view DRIVER_TYPE_REDIS = "redis";
    static constexpr std::string_view DRIVER_TYPE_MONGO = "mongo";

    DBManager() = default;
    ~DBManager() override;

    // --- Connections ---
    // The calling thread's driver of the connection `name`, built when there is none or
    // when `force` is true.
    std::shared_ptr<BaseDriver> connect(const Value& name = Value(), bool force = false) override;
    // Closes and forgets the calling thread's driver of `name`, if it has one. A failure
    // of the driver's close is printed as a trace and goes no further.
    void close(const Value& name = Value());

    // --- Forwarded to the default driver, with the manager's checks ---
    // A new query object with its table (with prefix) or name (without) set.
    std::shared_ptr<BaseQuery> table(const Value& table);
    std::shared_ptr<BaseQuery> name(const Value& name);
    // A raw SQL expression; needs no driver. `value` is text or none.
    std::shared_ptr<Quendrix::Raw> Raw(const Value& value, const Value& bind = Value());
    // All rows as a list of Rows, or none. `sql` is text or none.
    Value query(const Value& sql, const Value& bind = Value(), bool master = false) override;
    // The driver's result unchanged: a write's affected-row count.
    Value execute(const Value& sql, const Value& bind = Value());
    // Runs the statement; the result is dropped.
    void statement(const Value& sql, const Value& bind = Value());
    // The text of the driver's last statement (text or none).
    Value getLastSql();
    // `sql` with the bound values written in, for display (text or none).
    Value getRealSql(const Value& sql, const Value& bind = Value());

    // --- The rest of the driver interface, on the default driver ---
    Value fetchall(const Value& sql, const Value& bind = Value(), bool master = false) override;
    Value fetchone(const Value& sql, const Value& bind = Value(), bool master = false) override;
    Value value(const Value& query, const Value& field, const Value& default_ = Value());
    Value column(const Value& query, const Value& column, const Value& key = "");
    Value select(BaseQuery& query);
    std::shared_ptr<BaseQuery> newQuery();
    Value getConfig(const Value& key = Value(), const Value& default_ = Value()) override;
    std::shared_ptr<Link> getConnection(bool master = false);
    bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false);
    std::shared_ptr<Link> multiConnect(bool master = false);
    std::shared_ptr<const QueryClass> getQueryClass();
    std::shared_ptr<const ComposerClass> getBuilderClass();
    std::shared_ptr<Sql_Composer> getBuilder();
    PreparedSql prepareSQL(const Value& sql, const Value& bind);
    Value getLastError();
    std::string escape_string(const Value& value);
    // The engine's transaction operations besides startTrans, commit and rollback. A
    // driver without one (the XA operations on SQLite) raises AttributeError.
    bool supportSavepoint();
    std::string parseSavepoint(const Value& name);
    std::string parseSavepointRollBack(const Value& name);
    void startTransXa(const Value& xid);
    void prepareXa(const Value& xid);
    void commitXa(const Value& xid);
    void rollbackXa(const Value& xid);

    // --- By name ---
    // Runs the operation `operation` with the positional arguments `args`: the manager's
    // own operation when it has one, else the default driver's, looked up after the
    // driver has been obtained. A name neither has raises AttributeError naming the
    // driver's class; a wrong number of arguments TypeError. Results that are objects
    // (drivers, query objects, links, Raw) come back as object Values, prepareSQL's pair
    // as a tuple. getQueryClass, getBuilderClass, getBuilder and transaction give no Value
    // and are called by their typed operations only (TypeError here).
    Value call(std::string_view operation, const List& args = {});

protected:
    std::shared_ptr<MetaDataInterface> schemaDriver() override;
    Value schemaDriverType() override;

private:
    std::shared_ptr<BaseDriver> createConnection(const Value& name);
};

namespace detail {
// The calling thread's number in the registry keys: 1 for the first thread that asks, and
// so on; never reused within the process.
std::uint64_t threadNumber() noexcept;
}  // namespace detail

}  // namespace Quendrix
