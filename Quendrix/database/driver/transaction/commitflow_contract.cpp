#include "Quendrix/database/driver/transaction/commitflow_contract.h"

#include <exception>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"

namespace Quendrix {

Link::~Link() = default;

std::string Link::typeName() const { return "Link"; }

bool Link::closed() const noexcept { return false; }

bool Link::lost() const noexcept { return false; }

bool Link::answerLost(const std::exception_ptr& failure) const noexcept {
    return holdsError<ConnectionLostError>(failure);
}

bool Link::endLostSessions() { return false; }

void Link::identifySession() {}

namespace {

// Why the answer never came: the failure `lost` wraps (std::nested_exception), when it is a
// link's report of a transaction lost around that failure, else `lost` itself.
std::string reasonOf(const DatabaseError& lost) {
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&lost); nested && nested->nested_ptr()) {
        try {
            nested->rethrow_nested();
        } catch (const std::exception& cause) {
            return cause.what();
        } catch (...) {
        }
    }
    return lost.what();
}

}  // namespace

TransactionInDoubtError unanswered(const DatabaseError& lost, const std::string& what, const std::string& outcome,
                                   std::source_location where) {
    return TransactionInDoubtError("the connection to the server was lost before the answer to " + what + " came (" +
                                       reasonOf(lost) + "): " + outcome,
                                   lost.code(), lost.sqlstate(), lost.statement(), where);
}

TransactionInterface::~TransactionInterface() = default;

XaCommitflow::~XaCommitflow() = default;

std::shared_ptr<Link> TransactionInterface::heldWriteLink() { return nullptr; }

Link& TransactionInterface::needLink(const std::shared_ptr<Link>& link) {
    if (!link) throw DatabaseError("no link to the database could be opened");
    return *link;
}

void TransactionInterface::acknowledgeLoss(Link& link) noexcept {
    try {
        link.rollback();
    } catch (...) {
    }
    _transTimes = 0;
    _isTransactionBegin = false;
    _transactionXId = Value();
}

namespace {

[[noreturn]] void raiseLostLevels() {
    throw TransactionLostError(
        "the connection to the server was lost while a transaction was open: the server has rolled back the whole "
        "transaction, every level of it; roll back each open level");
}

}  // namespace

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
    std::shared_ptr<Link> link;
    try {
        link = getConnection(true);
        ++_transTimes;
        if (_transTimes == 1) {
            needLink(link).begin();
            _isTransactionBegin = true;
        } else if (supportSavepoint()) {
            needLink(link).run(parseSavepoint(savepointName(_transTimes)));
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        printTrace(failure);
        _transTimes = depth;
        _isTransactionBegin = begun;
        // A transaction the driver did not begin (SQL text, autocommit off) went with the
        // session: with no level open nothing else would ever acknowledge that, and every
        // later attempt would fail the same way.
        if (depth == 0 && _transactionXId.isNone() && link && holdsError<TransactionLostError>(failure))
            acknowledgeLoss(*link);
        throw;
    }
}

void NestedCommitflow::commit() {
    // With no level open there is nothing to close or send, and no link is taken. Under an
    // open level taking the write link checks it, and never opens a new session there.
    if (_transTimes < 1) return;
    std::shared_ptr<Link> link = getConnection(true);
    if (link && link->lost()) raiseLostLevels();
    if (_transTimes == 1 && _isTransactionBegin) {
        Link& connection = needLink(link);
        try {
            connection.commit();
        } catch (const TransactionLostError&) {
            throw;  // lost before the COMMIT went out: nothing was committed
        } catch (const ConnectionLostError& e) {
            // The COMMIT went out and its answer never came: committed or not, the
            // transaction is over and the session with it.
            acknowledgeLoss(connection);
            throw unanswered(e, "COMMIT",
                             "the outcome of the transaction is unknown, it may have been committed or rolled back");
        }
        _isTransactionBegin = false;
    }
    --_transTimes;
}

void NestedCommitflow::rollback() {
    if (_transTimes < 1) {
        // No level open: nothing to send, and no session is opened. A lost transaction begun
        // by SQL text, on the link held now, is acknowledged.
        const std::shared_ptr<Link> held = heldWriteLink();
        if (_transactionXId.isNone() && held && held->lost()) acknowledgeLoss(*held);
        return;
    }
    std::shared_ptr<Link> connection = getConnection(true);
    if (!_isTransactionBegin) {
        --_transTimes;
        return;
    }
    Link& link = needLink(connection);
    if (_transTimes == 1) {
        if (link.lost()) {
            // The server ended the transaction with the session: nothing to undo.
            acknowledgeLoss(link);
            return;
        }
        try {
            link.rollback();
        } catch (const ConnectionLostError&) {
            // No answer: the link let go of its session, which the server rolls back as it
            // ends it.
            acknowledgeLoss(link);
            throw;
        }
        _isTransactionBegin = false;
    } else if (!link.lost()) {
        // A lost session took the level's work with it; otherwise undo it.
        try {
            link.run(parseSavepointRollBack(savepointName(_transTimes)));
        } catch (const ConnectionLostError&) {
            --_transTimes;  // the session went with this level; the outer ones report it
            throw;
        }
    }
    --_transTimes;
}

}  // namespace Quendrix
