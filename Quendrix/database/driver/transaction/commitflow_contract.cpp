#include "Quendrix/database/driver/transaction/commitflow_contract.h"

#include <exception>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"

namespace Quendrix {

Link::~Link() = default;

std::string Link::typeName() const { return "Link"; }

TransactionInterface::~TransactionInterface() = default;

XaCommitflow::~XaCommitflow() = default;

Link& TransactionInterface::needLink(const std::shared_ptr<Link>& link) {
    if (!link) throw DatabaseError("no link to the database could be opened");
    return *link;
}

void acknowledgeLoss(Link& link) noexcept {
    try {
        link.rollback();
    } catch (...) {
    }
}

std::string NestedCommitflow::savepointName(std::int64_t depth) { return "trans" + std::to_string(depth); }

std::string NestedCommitflow::parseSavepoint(const Value& name) {
    checkArg(name, "name", Value::Kind::Text);
    return "SAVEPOINT " + name.str();
}

std::string NestedCommitflow::parseSavepointRollBack(const Value& name) {
    checkArg(name, "name", Value::Kind::Text);
    return "ROLLBACK TO SAVEPOINT " + name.str();
}

void NestedCommitflow::startTrans() {
    const std::int64_t depth = _transTimes;
    const bool begun = _isTransactionBegin;
    try {
        std::shared_ptr<Link> link = getConnection(true);
        ++_transTimes;
        if (_transTimes == 1) {
            needLink(link).begin();
            _isTransactionBegin = true;
        } else if (supportSavepoint()) {
            needLink(link).run(parseSavepoint(savepointName(_transTimes)));
        }
    } catch (...) {
        printTrace(std::current_exception());
        _transTimes = depth;
        _isTransactionBegin = begun;
        throw;
    }
}

void NestedCommitflow::commit() {
    std::shared_ptr<Link> link = getConnection(true);
    if (_transTimes == 1 && _isTransactionBegin) {
        needLink(link).commit();
        _isTransactionBegin = false;
    }
    if (_transTimes > 0) --_transTimes;
}

void NestedCommitflow::rollback() {
    std::shared_ptr<Link> connection = getConnection(true);
    if (_isTransactionBegin) {
        Link& link = needLink(connection);
        if (_transTimes == 1) {
            // A lost session has nothing to undo: the link's rollback acknowledges it.
            link.rollback();
            _isTransactionBegin = false;
        } else {
            try {
                link.run(parseSavepointRollBack(savepointName(_transTimes)));
            } catch (const TransactionLostError&) {
                // The server ended the whole transaction with the session: end every level.
                acknowledgeLoss(link);
                _transTimes = 0;
                _isTransactionBegin = false;
                throw TransactionLostError(
                    "the connection to the server was lost while a transaction was open: the server has rolled "
                    "back the whole transaction, every level of it");
            }
        }
    }
    if (_transTimes > 0) --_transTimes;
}

}  // namespace Quendrix
