/*
 * Guards a block of work with one transaction level on a driver. enter opens the level through
 * startTrans, and leave commits or rolls it back. query and execute pass statements to the same
 * driver.
 */
#include "Quendrix/database/driver/transaction/transaction.h"

#include <string>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"

namespace Quendrix {

Transaction::Transaction(std::shared_ptr<BaseDriver> connect) : connect(std::move(connect)) {}

Transaction::~Transaction() = default;

// Every operation reaches the driver through here, so a scope built on a null driver raises
// AttributeError naming the operation, such as 'startTrans' on enter.
BaseDriver& Transaction::driver(const char* operation) const {
    if (!connect) throw AttributeError(std::string("'NoneType' object has no attribute '") + operation + "'");
    return *connect;
}

Transaction& Transaction::enter() {
    driver("startTrans").startTrans();
    return *this;
}

void Transaction::leave(std::exception_ptr failure) {
    if (failure) {
        driver("rollback").rollback();
        return;
    }
    BaseDriver& d = driver("commit");
    try {
        d.commit();
    } catch (...) {
        // The level is still open after a failed commit; close it so the driver does not
        // stay inside the transaction, then report the commit's failure.
        try {
            d.rollback();
        } catch (...) {
            // Only printed, so the commit's failure stays the one rethrown below.
            printHandledTrace();
        }
        throw;
    }
}

Value Transaction::query(const Value& sql, const Value& bind, bool master) {
    checkArg(sql, "sql", Value::Kind::Text);
    return checkResult(driver("query").query(sql, bind, master), Value::Kind::List);
}

Value Transaction::execute(const Value& sql, const Value& bind) {
    checkArg(sql, "sql", Value::Kind::Text);
    return driver("execute").execute(sql, bind);
}

}  // namespace Quendrix
