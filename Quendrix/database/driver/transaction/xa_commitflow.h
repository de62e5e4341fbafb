// TransactionXa: one two-phase (XA) transaction over several MySQL drivers.
//
// The scope makes one XA id, "`transXa" followed by the 32 hexadecimal digits of a random
// version 4 UUID and a closing "`" (41 characters), and every branch works under it.
// Entering starts a branch on every driver, in order (XA START); leaving ends and prepares
// every branch (XA END, XA PREPARE), then commits every branch when the block ended
// normally or rolls every branch back when it failed. The block's failure always goes on
// to the caller; a failure raised while leaving reaches the caller in its place.
//
//     TransactionXa xa({manager.connect("orders"), manager.connect("stock")});
//     xa.run([&] { ... statements through the two drivers ... });
//
// The drivers must offer the XA operations (XaCommitflow, which MySQL drivers have); a
// driver without them fails the pass that reaches it with AttributeError.
//
// When starting or preparing fails part-way, the branches already started are ended and
// rolled back as far as their servers allow, and their XA ids cleared, before the failure
// goes on: a branch left open would hold its locks on the server, and its driver would
// count as inside a transaction for ever, its writes never committed. A failure during
// that clean-up is printed as a trace, except one that leaves a branch's outcome unknown
// (TransactionInDoubtError: the branch may still end up prepared), which reaches the caller
// in place of the failure that started the clean-up: the scope never lets an outcome in
// doubt pass for a rollback. Nor the other way round: a prepare whose outcome was unknown
// (TransactionInDoubtError), followed by a clean-up that rolled back every branch without a
// failure, that branch included, is reported as what then holds: TransactionLostError,
// nothing of the transaction committed. A failure in the commit or rollback pass is left
// alone: branches already committed cannot be undone, so the prepared ones stay for the
// application to resolve (XA RECOVER).
//
// The scope takes no locks; its drivers belong to the calling thread.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quendrix/database/driver/transaction/commitflow_contract.h"
#include "Quendrix/database/driver/transaction/detail/scope_run.h"

namespace Quendrix {

class TransactionXa {
public:
    using Connects = std::vector<std::shared_ptr<TransactionInterface>>;

    explicit TransactionXa(Connects connects);
    virtual ~TransactionXa();
    TransactionXa(const TransactionXa&) = delete;
    TransactionXa& operator=(const TransactionXa&) = delete;

    // The drivers taking part, in the order every pass visits them.
    const Connects connects;
    // The XA id shared by all branches; made once by the constructor.
    const std::string xid;

    // Starts a branch on every driver; returns the scope.
    TransactionXa& enter();
    // Ends and prepares every branch, then commits them all (`failure` null) or rolls
    // them all back.
    void leave(std::exception_ptr failure = nullptr);

    // Enters, runs `block` (called with the scope, or with nothing), leaves and hands back
    // the block's result; the block's failure is rethrown after the rollbacks.
    template <class Block>
    auto run(Block&& block) {
        return detail::runScope(*this, std::forward<Block>(block));
    }

private:
    // Ends and rolls back the first `started` branches after `failure`, a failed start or
    // prepare; the first `prepared` of them are already ended and prepared, and the branch at
    // index `prepared` is the one whose prepare failed (when started > prepared). Returns
    // what the caller raises: the first TransactionInDoubtError of the clean-up (a branch
    // whose outcome it left unknown); else, when `failure` left a prepare's outcome unknown
    // and the clean-up rolled back every branch without a failure, a TransactionLostError
    // saying so; else `failure`. Prints the other failures of the clean-up.
    std::exception_ptr abandon(std::size_t started, std::size_t prepared, bool preparePassFailed,
                               std::exception_ptr failure) noexcept;
};

}  // namespace Quendrix
