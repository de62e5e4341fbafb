#include "Quendrix/database/driver/transaction/xa_commitflow.h"

#include <uuid/uuid.h>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"

namespace Quendrix {

namespace {

std::string makeXid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "`transXa";
    id.reserve(41);
    for (unsigned char byte : uuid) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0f]);
    }
    id.push_back('`');
    return id;
}

// The XA operations of `driver`, or the failure of a driver that has none.
XaCommitflow& xaOf(const std::shared_ptr<TransactionInterface>& driver, const char* operation) {
    if (auto* xa = dynamic_cast<XaCommitflow*>(driver.get())) return *xa;
    std::string type = "NoneType";
    if (driver) {
        const auto* object = dynamic_cast<const Object*>(driver.get());
        type = object ? object->typeName() : "object";
    }
    throw AttributeError("'" + type + "' object has no attribute '" + operation + "'");
}

}  // namespace

TransactionXa::TransactionXa(Connects connects) : connects(std::move(connects)), xid(makeXid()) {}

TransactionXa::~TransactionXa() = default;

TransactionXa& TransactionXa::enter() {
    const Value id(xid);
    for (std::size_t i = 0; i < connects.size(); ++i) {
        try {
            xaOf(connects[i], "startTransXa").startTransXa(id);
        } catch (...) {
            std::rethrow_exception(abandon(i, 0, false, std::current_exception()));
        }
    }
    return *this;
}

void TransactionXa::leave(std::exception_ptr failure) {
    const Value id(xid);
    for (std::size_t i = 0; i < connects.size(); ++i) {
        try {
            xaOf(connects[i], "prepareXa").prepareXa(id);
        } catch (...) {
            std::rethrow_exception(abandon(connects.size(), i, true, std::current_exception()));
        }
    }
    for (const auto& driver : connects) {
        if (failure)
            xaOf(driver, "rollbackXa").rollbackXa(id);
        else
            xaOf(driver, "commitXa").commitXa(id);
    }
}

std::exception_ptr TransactionXa::abandon(std::size_t started, std::size_t prepared, bool preparePassFailed,
                                          std::exception_ptr failure) noexcept {
    const Value id(xid);
    std::exception_ptr doubt;
    bool clean = true;  // every step of the clean-up succeeded
    // A clean-up failure that leaves a branch's outcome unknown goes to the caller (the
    // first one); the others are printed.
    const auto failed = [&] {
        clean = false;
        const std::exception_ptr cleanUpFailure = std::current_exception();
        if (!doubt && holdsError<TransactionInDoubtError>(cleanUpFailure)) doubt = cleanUpFailure;
        else printHandledTrace();
    };
    for (std::size_t i = 0; i < started; ++i) {
        auto* xa = dynamic_cast<XaCommitflow*>(connects[i].get());
        if (!xa) continue;  // the failing driver itself, without XA operations
        // A branch must be ended before it can be rolled back; the only way to end one is
        // XA END with XA PREPARE. The branch whose prepare just failed is not tried again.
        const bool failedHere = preparePassFailed && i == prepared;
        if (i >= prepared && !failedHere) {
            try {
                xa->prepareXa(id);
            } catch (...) {
                failed();
            }
        }
        try {
            xa->rollbackXa(id);
        } catch (...) {
            failed();
        }
        if (!xa->transactionXId().isNone()) xa->forgetXa();
    }
    if (doubt) return doubt;
    // A prepare whose outcome was unknown, and a clean-up that then rolled back every branch
    // (that one included): the outcome is known now.
    if (clean && holdsError<TransactionInDoubtError>(failure)) {
        try {
            std::rethrow_exception(failure);
        } catch (const TransactionInDoubtError& e) {
            try {
                return std::make_exception_ptr(
                    TransactionLostError("the XA transaction " + Value(xid).repr() +
                                             " was rolled back: the connection to a server was lost before the "
                                             "answer to a branch's prepare came, and every branch has been rolled "
                                             "back since; nothing of it was committed",
                                         e.code(), e.sqlstate(), e.statement()));
            } catch (...) {
                return std::current_exception();
            }
        }
    }
    return failure;
}

}  // namespace Quendrix
