// Transaction: a scope that guards a block of work with a transaction level on one driver.
//
// Entering calls the driver's startTrans (depth 1 begins the transaction, a deeper level
// sets the savepoint "trans<depth>"); leaving commits the level when the block ended
// normally and rolls it back when it failed, and the block's failure always goes on to
// the caller. Scopes on one driver nest: the manager hands every scope of one thread and
// connection the same driver.
//
//     auto scope = manager.transaction();
//     scope->run([&](Transaction& t) { t.execute("INSERT INTO t (a) VALUES (?)", List{1}); });
//
// run() enters, runs the block, leaves with the block's failure (if any) and rethrows it;
// enter() and leave() are the same steps for callers that need them apart. A failure
// raised while leaving reaches the caller in place of the block's own failure.
//
// When the commit of a normally ended block fails, the scope rolls the level back before
// the commit's failure goes on: otherwise the driver, which outlives the scope in the
// manager's registry, would stay inside a begun transaction and every later scope would
// nest in it and never commit. A failure of that rollback is printed as a trace.
//
// The scope holds its driver strongly but does not own its links: it never closes it.
// It takes no locks; use it on the thread that obtained its driver. On an SQLite driver
// shared by threads, the thread whose scope is open holds the driver's levels, and another
// thread's scope waits for them to close (at most the driver's `timeout`).
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/transaction/detail/scope_run.h"

namespace Quendrix {

class Transaction {
public:
    // The scope on `connect`. A null driver is accepted; entering then fails.
    explicit Transaction(std::shared_ptr<BaseDriver> connect);
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The driver the scope works on; never changed.
    const std::shared_ptr<BaseDriver> connect;

    // Opens a transaction level on the driver; returns the scope. A driver whose level
    // cannot be opened raises, and the block must not run.
    Transaction& enter();
    // Closes the level: commit when `failure` is null, else rollback. Never swallows the
    // block's failure (the caller rethrows it); raises the failure of the commit or the
    // rollback itself.
    void leave(std::exception_ptr failure = nullptr);

    // Enters, runs `block` (called with the scope, or with nothing), leaves and hands back
    // the block's result; the block's failure is rethrown after the rollback.
    template <class Block>
    auto run(Block&& block) {
        return detail::runScope(*this, std::forward<Block>(block));
    }

    // The driver's query: all rows as a list of Rows, or none. `sql` is text or none.
    Value query(const Value& sql, const Value& bind = Value(), bool master = false);
    // The driver's execute, its result unchanged (a write's affected-row count).
    Value execute(const Value& sql, const Value& bind = Value());

private:
    BaseDriver& driver(const char* operation) const;
};

}  // namespace Quendrix
