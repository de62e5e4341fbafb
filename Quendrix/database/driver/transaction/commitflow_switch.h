// Commitflow_Switch: the transaction face of the connection manager.
//
// DBManager derives from it. transaction() hands out a Transaction scope on the driver of
// a connection (the default one, a named one, or a driver given directly); startTrans,
// commit and rollback act on the calling thread's default driver, whatever connection a
// scope was taken on. The face reaches drivers only through connect(), which the manager
// supplies.
#pragma once

#include <memory>

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/transaction/transaction.h"

namespace Quendrix {

class Commitflow_Switch {
public:
    virtual ~Commitflow_Switch();

    // The driver of the connection `name` for the calling thread (the default connection
    // for none or blank text), made anew when `force` is true. DBManager supplies it.
    virtual std::shared_ptr<BaseDriver> connect(const Value& name = Value(), bool force = false) = 0;

    // A new scope on the driver of `name`: the default connection when `name` is empty
    // (none or blank), else the named one, passing `force` on to connect(); a driver object
    // held in `name` is used as it is, without the registry. Prints
    //   [Quendrix.database.driver.transaction.commitflow_switch -> transaction] OOOOO执行数据库事务 with闭包方法
    //   _connect type is <class 'Quendrix.database.driver.sqlite_link.Sqlite_Link'>
    // (the second line names the driver's class). `name` of another kind raises the
    // argument type error. Nothing is begun until the scope is entered.
    std::shared_ptr<Transaction> transaction(const Value& name = Value(), bool force = false);
    // The same on a driver the caller holds; `force` has no effect (a null driver counts
    // as none).
    std::shared_ptr<Transaction> transaction(std::shared_ptr<BaseDriver> driver, bool force = false);

    // startTrans, commit and rollback of the calling thread's default driver.
    void startTrans();
    void commit();
    void rollback();

protected:
    Commitflow_Switch() = default;
    Commitflow_Switch(const Commitflow_Switch&) = default;
    Commitflow_Switch& operator=(const Commitflow_Switch&) = default;
};

}  // namespace Quendrix
