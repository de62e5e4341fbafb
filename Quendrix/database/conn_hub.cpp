#include "Quendrix/database/conn_hub.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace detail {
std::uint64_t threadNumber() noexcept {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}
}  // namespace detail

namespace {

using Kind = Value::Kind;

// A registered driver and the process that built it.
struct Entry {
    std::shared_ptr<BaseDriver> driver;
    pid_t builtIn = 0;
};
using Registry = std::unordered_map<std::string, Entry>;

// The registry of drivers, one per "<connection name>_<thread number>", shared by every
// manager. Never destroyed: drivers whose engines live in plug-ins must not be torn down
// during the process's exit, after the plug-ins' own state is gone.
Guarded<Registry>& CONNECTORS_() {
    static auto* registry = new Guarded<Registry>();
    return *registry;
}

// Drivers that a forked child inherited from its parent and the registry let go of. Their
// links, sessions and files are the parent's: closing or destroying one here would end the
// parent's session (a MySQL session's goodbye goes out on the socket the two processes
// share) or touch its files. Kept for the rest of the process, never used.
void setAside(std::shared_ptr<BaseDriver> driver) {
    static auto* inherited = new Guarded<std::vector<std::shared_ptr<BaseDriver>>>();
    inherited->with([&](auto& drivers) { drivers.push_back(std::move(driver)); });
}

// Whether `entry` holds a driver that this process built (not its parent before a fork).
bool builtHere(const Entry& entry) noexcept { return entry.builtIn == ::getpid(); }

// The connection name `name` stands for: itself, or the configured default when it is
// none or blank. The default is read on every call.
Value resolveName(const Value& name) {
    Value resolved = Str::default_(name, Config::get("database.default", "mysql"));
    return checkResult(std::move(resolved), Kind::Text);
}

std::string registryKey(const Value& name) {
    return name.str() + "_" + std::to_string(detail::threadNumber());
}

// Closes `driver`; a failure is printed as a trace and goes no further.
void closeQuietly(BaseDriver& driver) noexcept {
    try {
        driver.close();
    } catch (...) {
        printHandledTrace();
    }
}

// The registry keys one thread has stored, released when the thread ends: nothing can ask
// for them again (its thread number never comes back), so their drivers would otherwise
// keep their links, open files and open transactions for the rest of the process. The
// entries leave the registry under its lock; a driver that no one else holds is then
// closed, which rolls back a transaction left open, and a driver that a caller still holds
// lives on through that caller's reference. The main thread's end is the process's end:
// its drivers stay, as the registry itself does.
class ThreadEntries {
public:
    void add(const std::string& key) { keys_.insert(key); }
    ~ThreadEntries() {
        if (::gettid() == ::getpid()) return;
        std::vector<Entry> released;
        CONNECTORS_().with([&](Registry& registry) {
            for (const std::string& key : keys_)
                if (auto it = registry.find(key); it != registry.end()) {
                    released.push_back(std::move(it->second));
                    registry.erase(it);
                }
        });
        // (A forked child's only thread is its main thread: what it inherited never ends here.)
        for (Entry& entry : released) {
            if (entry.driver.use_count() == 1) closeQuietly(*entry.driver);
            entry.driver.reset();
        }
    }

private:
    std::unordered_set<std::string> keys_;
};

[[noreturn]] void noAttribute(const std::string& type, std::string_view name) {
    throw AttributeError("'" + type + "' object has no attribute " + quoteForMessage(name));
}

bool isEngineName(std::string_view type) {
    if (type.empty()) return false;
    for (char c : type)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

template <class Interface>
Interface& driverPart(BaseDriver& driver, std::string_view operation) {
    auto* part = dynamic_cast<Interface*>(&driver);
    if (!part) noAttribute(driver.typeName(), operation);
    return *part;
}

}  // namespace

DBManager::~DBManager() = default;

// --- Connections ---

std::shared_ptr<BaseDriver> DBManager::connect(const Value& name, bool force) {
    checkArg(name, "name", Kind::Text);
    const Value resolved = resolveName(name);
    const std::string key = registryKey(resolved);
    // Made before the thread's first driver, so it outlasts what building one sets up.
    thread_local ThreadEntries threadEntries;
    if (!force) {
        auto found = CONNECTORS_().with([&](const Registry& registry) -> std::shared_ptr<BaseDriver> {
            auto it = registry.find(key);
            return it == registry.end() ? nullptr : it->second.driver;
        });
        if (found) return found;
    }
    std::shared_ptr<BaseDriver> driver = createConnection(resolved);
    threadEntries.add(key);
    Entry replaced{driver, ::getpid()};
    CONNECTORS_().with([&](Registry& registry) { std::swap(registry[key], replaced); });
    // Released outside the lock; one a forked child inherited is set aside.
    if (replaced.driver && !builtHere(replaced)) setAside(std::move(replaced.driver));
    return driver;
}

void DBManager::close(const Value& name) {
    checkArg(name, "name", Kind::Text);
    const std::string key = registryKey(resolveName(name));
    auto entry = CONNECTORS_().with([&](const Registry& registry) -> Entry {
        auto it = registry.find(key);
        return it == registry.end() ? Entry{} : it->second;
    });
    if (!entry.driver) return;
    // A driver a forked child inherited is forgotten here, not closed: its links are the
    // parent's.
    if (builtHere(entry)) closeQuietly(*entry.driver);
    Entry removed;
    CONNECTORS_().with([&](Registry& registry) {
        if (auto it = registry.find(key); it != registry.end()) {
            removed = std::move(it->second);
            registry.erase(it);
        }
    });
    if (!builtHere(entry)) setAside(std::move(entry.driver));
    // `removed` and `entry` are released here, outside the lock.
}

std::shared_ptr<BaseDriver> DBManager::createConnection(const Value& name) {
    checkArg(name, "name", Kind::Text);
    Value config = Config::get("database.connections." + name.str(), Map{});
    if (!config.isMap()) noAttribute(config.typeName(), "get");
    const Value type = Str::default_(config.asMap().get("type", "mysql"), "mysql");
    const std::string engine = unicode::lower(type.str());
    const std::string module = "Quendrix.database.driver." + engine + "_link";
    // Only a plain name names an engine: a point, a slash or anything else would make the
    // type a path to some other module.
    if (!isEngineName(engine)) Loader::detail::noSuchModule(module);
    auto cls = Loader::findClass<LinkClass>(module, unicode::capitalize(engine) + "_Link");
    return (*cls)(config);
}

// --- Forwarded with the manager's checks ---

std::shared_ptr<BaseQuery> DBManager::table(const Value& table) { return connect()->table(table); }

std::shared_ptr<BaseQuery> DBManager::name(const Value& name) { return connect()->name(name); }

std::shared_ptr<Quendrix::Raw> DBManager::Raw(const Value& value, const Value& bind) {
    checkArg(value, "value", Kind::Text);
    return Quendrix::Raw::create(value, bind);
}

Value DBManager::query(const Value& sql, const Value& bind, bool master) {
    checkArg(sql, "sql", Kind::Text);
    return checkResult(connect()->query(sql, bind, master), Kind::List);
}

Value DBManager::execute(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    return connect()->execute(sql, bind);
}

void DBManager::statement(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Kind::Text);
    connect()->statement(sql, bind);
}

Value DBManager::getLastSql() { return checkResult(connect()->getLastSql(), Kind::Text); }

Value DBManager::getRealSql(const Value& sql, const Value& bind) {
    return checkResult(connect()->getRealSql(sql, bind), Kind::Text);
}

// --- The rest of the driver interface ---

Value DBManager::fetchall(const Value& sql, const Value& bind, bool master) {
    return connect()->fetchall(sql, bind, master);
}

Value DBManager::fetchone(const Value& sql, const Value& bind, bool master) {
    return connect()->fetchone(sql, bind, master);
}

Value DBManager::value(const Value& query, const Value& field, const Value& default_) {
    return connect()->value(query, field, default_);
}

Value DBManager::column(const Value& query, const Value& column, const Value& key) {
    return connect()->column(query, column, key);
}

Value DBManager::select(BaseQuery& query) { return connect()->select(query); }

std::shared_ptr<BaseQuery> DBManager::newQuery() { return connect()->newQuery(); }

Value DBManager::getConfig(const Value& key, const Value& default_) { return connect()->getConfig(key, default_); }

std::shared_ptr<Link> DBManager::getConnection(bool master) { return connect()->getConnection(master); }

bool DBManager::ping(std::shared_ptr<Link> connect, bool reconnect) {
    return this->connect()->ping(std::move(connect), reconnect);
}

std::shared_ptr<Link> DBManager::multiConnect(bool master) { return connect()->multiConnect(master); }

std::shared_ptr<const QueryClass> DBManager::getQueryClass() { return connect()->getQueryClass(); }

std::shared_ptr<const ComposerClass> DBManager::getBuilderClass() { return connect()->getBuilderClass(); }

std::shared_ptr<Sql_Composer> DBManager::getBuilder() { return connect()->getBuilder(); }

PreparedSql DBManager::prepareSQL(const Value& sql, const Value& bind) { return connect()->prepareSQL(sql, bind); }

Value DBManager::getLastError() { return connect()->getLastError(); }

std::string DBManager::escape_string(const Value& value) { return connect()->escape_string(value); }

bool DBManager::supportSavepoint() { return connect()->supportSavepoint(); }

std::string DBManager::parseSavepoint(const Value& name) {
    auto driver = connect();
    return driverPart<NestedCommitflow>(*driver, "parseSavepoint").parseSavepoint(name);
}

std::string DBManager::parseSavepointRollBack(const Value& name) {
    auto driver = connect();
    return driverPart<NestedCommitflow>(*driver, "parseSavepointRollBack").parseSavepointRollBack(name);
}

void DBManager::startTransXa(const Value& xid) {
    auto driver = connect();
    driverPart<XaCommitflow>(*driver, "startTransXa").startTransXa(xid);
}

void DBManager::prepareXa(const Value& xid) {
    auto driver = connect();
    driverPart<XaCommitflow>(*driver, "prepareXa").prepareXa(xid);
}

void DBManager::commitXa(const Value& xid) {
    auto driver = connect();
    driverPart<XaCommitflow>(*driver, "commitXa").commitXa(xid);
}

void DBManager::rollbackXa(const Value& xid) {
    auto driver = connect();
    driverPart<XaCommitflow>(*driver, "rollbackXa").rollbackXa(xid);
}

// --- The faces' hooks ---

std::shared_ptr<MetaDataInterface> DBManager::schemaDriver() { return connect(); }

Value DBManager::schemaDriverType() { return connect()->dbType(); }

// --- By name ---

namespace {

// The positional arguments of one by-name call.
class Args {
public:
    explicit Args(const List& list) : list_(list) {}
    Value operator()(std::size_t i, const Value& fallback = Value()) const {
        return i < list_.size() ? list_[i] : fallback;
    }
    bool flag(std::size_t i, bool fallback) const { return i < list_.size() ? list_[i].truth() : fallback; }
    std::shared_ptr<Link> link(std::size_t i) const {
        const Value v = (*this)(i);
        if (v.isNone()) return nullptr;
        if (v.isObject())
            if (auto link = std::dynamic_pointer_cast<Link>(v.asObject())) return link;
        throw TypeError("a link or None is needed, got " + v.typeName());
    }
    BaseQuery& query(std::size_t i) const {
        const Value v = (*this)(i);
        if (v.isObject())
            if (auto* q = dynamic_cast<BaseQuery*>(v.asObject().get())) return *q;
        throw TypeError("a query object is needed, got " + v.typeName());
    }

private:
    const List& list_;
};

Value object(std::shared_ptr<Object> object) { return object ? Value(std::move(object)) : Value(); }

struct Operation {
    std::size_t min, max;                   // how many positional arguments it takes
    bool own;                               // the manager's own (no driver is needed first)
    Value (*run)(DBManager&, const Args&);  // nullptr: no by-name form
};

const std::unordered_map<std::string_view, Operation>& operations() {
    using M = DBManager&;
    using A = const Args&;
    static const std::unordered_map<std::string_view, Operation> table = {
        // The manager's own operations.
        {"connect", {0, 2, true, [](M m, A a) { return object(m.connect(a(0), a.flag(1, false))); }}},
        {"close", {0, 1, true, [](M m, A a) { m.close(a(0)); return Value(); }}},
        {"table", {1, 1, true, [](M m, A a) { return object(m.table(a(0))); }}},
        {"name", {1, 1, true, [](M m, A a) { return object(m.name(a(0))); }}},
        {"Raw", {1, 2, true, [](M m, A a) { return object(m.Raw(a(0), a(1))); }}},
        {"query", {1, 3, true, [](M m, A a) { return m.query(a(0), a(1), a.flag(2, false)); }}},
        {"execute", {1, 2, true, [](M m, A a) { return m.execute(a(0), a(1)); }}},
        {"statement", {1, 2, true, [](M m, A a) { m.statement(a(0), a(1)); return Value(); }}},
        {"getLastSql", {0, 0, true, [](M m, A) { return m.getLastSql(); }}},
        {"getRealSql", {1, 2, true, [](M m, A a) { return m.getRealSql(a(0), a(1)); }}},
        {"dbType", {0, 0, true, [](M m, A) { return m.dbType(); }}},
        {"getVersion", {0, 0, true, [](M m, A) { return m.getVersion(); }}},
        {"getDatabases", {0, 1, true, [](M m, A a) { return m.getDatabases(a.flag(0, true)); }}},
        {"getDbUsage", {0, 2, true, [](M m, A a) { return m.getDbUsage(a(0), a(1, true)); }}},
        {"getTables", {0, 2, true, [](M m, A a) { return m.getTables(a(0), a(1)); }}},
        {"getTablesUsage", {0, 4, true,
                            [](M m, A a) { return m.getTablesUsage(a(0), a(1), a(2, true), a.flag(3, true)); }}},
        {"getFields", {1, 2, true, [](M m, A a) { return m.getFields(a(0), a.flag(1, false)); }}},
        {"getTableFieldsInfo", {1, 2, true, [](M m, A a) { return m.getTableFieldsInfo(a(0), a.flag(1, false)); }}},
        {"getSchemaInfo", {1, 2, true, [](M m, A a) { return m.getSchemaInfo(a(0), a.flag(1, false)); }}},
        {"getTableInfo", {1, 2, true, [](M m, A a) { return m.getTableInfo(a(0), a(1)); }}},
        {"getPk", {1, 1, true, [](M m, A a) { return m.getPk(a(0)); }}},
        {"getAutoInc", {1, 1, true, [](M m, A a) { return m.getAutoInc(a(0)); }}},
        {"getFieldsDefaultVal", {1, 2, true, [](M m, A a) { return m.getFieldsDefaultVal(a(0), a(1)); }}},
        {"getFieldType", {1, 1, true, [](M m, A a) { return Value(m.getFieldType(a(0))); }}},
        {"toFieldType", {2, 2, true, [](M m, A a) { return m.toFieldType(a(0), a(1)); }}},
        {"getFieldBindType",
         {1, 1, true, [](M m, A a) { return Value(Value::kindName(m.getFieldBindType(a(0)))); }}},
        {"transaction", {0, 2, true, nullptr}},
        {"startTrans", {0, 0, true, [](M m, A) { m.startTrans(); return Value(); }}},
        {"commit", {0, 0, true, [](M m, A) { m.commit(); return Value(); }}},
        {"rollback", {0, 0, true, [](M m, A) { m.rollback(); return Value(); }}},
        // The driver's operations.
        {"fetchall", {1, 3, false, [](M m, A a) { return m.fetchall(a(0), a(1), a.flag(2, false)); }}},
        {"fetchone", {1, 3, false, [](M m, A a) { return m.fetchone(a(0), a(1), a.flag(2, false)); }}},
        {"value", {2, 3, false, [](M m, A a) { return m.value(a(0), a(1), a(2)); }}},
        {"column", {2, 3, false, [](M m, A a) { return m.column(a(0), a(1), a(2, "")); }}},
        {"select", {1, 1, false, [](M m, A a) { return m.select(a.query(0)); }}},
        {"newQuery", {0, 0, false, [](M m, A) { return object(m.newQuery()); }}},
        {"getConfig", {0, 2, false, [](M m, A a) { return m.getConfig(a(0), a(1)); }}},
        {"getConnection", {0, 1, false, [](M m, A a) { return object(m.getConnection(a.flag(0, false))); }}},
        {"ping", {0, 2, false, [](M m, A a) { return Value(m.ping(a.link(0), a.flag(1, false))); }}},
        {"multiConnect", {0, 1, false, [](M m, A a) { return object(m.multiConnect(a.flag(0, false))); }}},
        {"getQueryClass", {0, 0, false, nullptr}},
        {"getBuilderClass", {0, 0, false, nullptr}},
        {"getBuilder", {0, 0, false, nullptr}},
        {"prepareSQL",
         {2, 2, false,
          [](M m, A a) {
              PreparedSql p = m.prepareSQL(a(0), a(1));
              return Value(Tuple{Value(std::move(p.sql)), std::move(p.bind)});
          }}},
        {"getLastError", {0, 0, false, [](M m, A) { return m.getLastError(); }}},
        {"escape_string", {1, 1, false, [](M m, A a) { return Value(m.escape_string(a(0))); }}},
        {"supportSavepoint", {0, 0, false, [](M m, A) { return Value(m.supportSavepoint()); }}},
        {"parseSavepoint", {1, 1, false, [](M m, A a) { return Value(m.parseSavepoint(a(0))); }}},
        {"parseSavepointRollBack", {1, 1, false, [](M m, A a) { return Value(m.parseSavepointRollBack(a(0))); }}},
        {"startTransXa", {1, 1, false, [](M m, A a) { m.startTransXa(a(0)); return Value(); }}},
        {"prepareXa", {1, 1, false, [](M m, A a) { m.prepareXa(a(0)); return Value(); }}},
        {"commitXa", {1, 1, false, [](M m, A a) { m.commitXa(a(0)); return Value(); }}},
        {"rollbackXa", {1, 1, false, [](M m, A a) { m.rollbackXa(a(0)); return Value(); }}},
    };
    return table;
}

}  // namespace

Value DBManager::call(std::string_view operation, const List& args) {
    const auto& table = operations();
    const auto it = table.find(operation);
    if (it == table.end()) {
        // What the driver lacks fails only once the driver is there.
        auto driver = connect();
        noAttribute(driver->typeName(), operation);
    }
    const Operation& op = it->second;
    const std::string name(operation);
    if (!op.own) connect();
    if (!op.run)
        throw TypeError(name + "() gives no Value; call DBManager::" + name + "() itself");
    if (args.size() < op.min || args.size() > op.max) {
        const std::string range =
            op.min == op.max ? std::to_string(op.min) : "from " + std::to_string(op.min) + " to " + std::to_string(op.max);
        throw TypeError(name + "() takes " + range + " positional arguments but " + std::to_string(args.size()) +
                        (args.size() == 1 ? " was given" : " were given"));
    }
    return op.run(*this, Args(args));
}

}  // namespace Quendrix
