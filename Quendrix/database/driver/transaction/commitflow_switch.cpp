/*
 * Gives the connection manager its transaction face. Each transaction() overload resolves to a
 * BaseDriver, either directly or through connect(), prints a diagnostic line and the driver's
 * class, and wraps the driver in a new Transaction scope. startTrans, commit and rollback pass
 * straight on to the default driver that connect() returns.
 */
#include "Quendrix/database/driver/transaction/commitflow_switch.h"

#include <string>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

constexpr std::string_view kModule = "Quendrix.database.driver.transaction.commitflow_switch";

// The printed form of a driver's class: the module that defines it and its name.
std::string classText(const BaseDriver& driver) {
    // For example, typeName "Sqlite_Link" prints as <class
    // 'Quendrix.database.driver.sqlite_link.Sqlite_Link'>.
    const std::string name = driver.typeName();
    return "<class 'Quendrix.database.driver." + unicode::lower(name) + "." + name + "'>";
}

std::shared_ptr<Transaction> scopeOn(std::shared_ptr<BaseDriver> driver) {
    printLine("_connect type is " + classText(*driver));
    return std::make_shared<Transaction>(std::move(driver));
}

}  // namespace

Commitflow_Switch::~Commitflow_Switch() = default;

std::shared_ptr<Transaction> Commitflow_Switch::transaction(const Value& name, bool force) {
    // A BaseDriver held in `name` skips the registry. Any other object falls through to checkArg,
    // which raises the argument type error.
    if (name.isObject())
        if (auto driver = std::dynamic_pointer_cast<BaseDriver>(name.asObject()))
            return transaction(std::move(driver), force);
    checkArg(name, "name", Value::Kind::Text);
    diag(kModule, "transaction", "OOOOO执行数据库事务 with闭包方法");
    // Blank text is passed on as none, so it reaches the default connection.
    std::shared_ptr<BaseDriver> driver = Utils::empty(name) ? connect(Value(), force) : connect(name, force);
    return scopeOn(std::move(driver));
}

std::shared_ptr<Transaction> Commitflow_Switch::transaction(std::shared_ptr<BaseDriver> driver, bool force) {
    diag(kModule, "transaction", "OOOOO执行数据库事务 with闭包方法");
    // A null driver counts as none, and this is the only case where `force` is passed on.
    if (!driver) return scopeOn(connect(Value(), force));
    return scopeOn(std::move(driver));
}

void Commitflow_Switch::startTrans() { connect()->startTrans(); }

void Commitflow_Switch::commit() { connect()->commit(); }

void Commitflow_Switch::rollback() { connect()->rollback(); }

}  // namespace Quendrix
