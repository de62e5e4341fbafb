#include "Quendrix/database/driver/transaction/mysql_commitflow.h"

#include <memory>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"

namespace Quendrix {

namespace {

// The write link, made current by getConnection; DatabaseError when none can be opened.
Link& writeLink(TransactionInterface& driver) { return TransactionInterface::needLink(driver.getConnection(true)); }

// The XA id as the statements bind it: its text, or "None" for none.
Value boundId(const Value& xid) { return Value(List{xid.isNone() ? Value("None") : xid}); }

// The server's answer to XA COMMIT or XA ROLLBACK of an id it does not know (ER_XAER_NOTA).
constexpr int kUnknownXid = 1397;

}  // namespace

Link& Mysql_Commitflow::finishingLink(bool& renewed) {
    std::shared_ptr<Link> link = getConnection(true);
    renewed = link && link->lost();
    if (renewed) {
        // A prepared branch outlives its session, and any session can finish it.
        acknowledgeLoss(*link);
        link = getConnection(true);
    }
    return needLink(link);
}

Mysql_Commitflow::~Mysql_Commitflow() = default;

bool Mysql_Commitflow::supportSavepoint() { return true; }

void Mysql_Commitflow::startTransXa(const Value& xid) {
    checkArg(xid, "xid", Value::Kind::Text);
    if (xid.isNone())
        throw ValueError("startTransXa needs an XA id: a branch started under none could never be ended by its id");
    std::shared_ptr<Link> link = getConnection(true);
    try {
        needLink(link).run("XA START %s", boundId(xid));
    } catch (const TransactionLostError&) {
        // A transaction begun by SQL text went with the session: with no level or branch of
        // the driver's open, acknowledge it so that a retry works.
        if (_transTimes == 0 && _transactionXId.isNone()) acknowledgeLoss(*link);
        throw;
    }
    _transactionXId = xid;
}

void Mysql_Commitflow::prepareXa(const Value& xid) {
    checkArg(xid, "xid", Value::Kind::Text);
    Link& link = writeLink(*this);
    link.run("XA END %s", boundId(xid));
    link.run("XA PREPARE %s", boundId(xid));
}

void Mysql_Commitflow::commitXa(const Value& xid) {
    checkArg(xid, "xid", Value::Kind::Text);
    bool renewed = false;
    Link& link = finishingLink(renewed);
    try {
        link.run("XA COMMIT %s", boundId(xid));
    } catch (const ConnectionLostError& e) {
        // The XA COMMIT went out and its answer never came: the branch may be committed or
        // still prepared. Either way this session is over.
        acknowledgeLoss(link);
        throw TransactionInDoubtError("the connection to the server was lost before the answer to XA COMMIT of the "
                                      "branch " + xid.repr() + " came (" + e.what() +
                                          "): the outcome is unknown; XA RECOVER lists the branch while it is "
                                          "still prepared",
                                      e.code(), e.sqlstate(), e.statement());
    } catch (const DatabaseError& e) {
        if (!renewed || e.code() != kUnknownXid) throw;
        // The branch was not prepared when its session went, so the server rolled it back.
        _transactionXId = Value();
        throw TransactionLostError("the XA branch " + xid.repr() +
                                       " is gone: its session was lost before the branch was prepared, and the "
                                       "server rolled it back; nothing of it was committed",
                                   e.code(), e.sqlstate(), e.statement());
    }
    _transactionXId = Value();
}

void Mysql_Commitflow::rollbackXa(const Value& xid) {
    checkArg(xid, "xid", Value::Kind::Text);
    bool renewed = false;
    Link& link = finishingLink(renewed);
    try {
        link.run("XA ROLLBACK %s", boundId(xid));
    } catch (const ConnectionLostError&) {
        // No answer: this session is over (a prepared branch stays for XA RECOVER).
        acknowledgeLoss(link);
        throw;
    } catch (const DatabaseError& e) {
        // A branch gone with its lost session was rolled back by the server already.
        if (!renewed || e.code() != kUnknownXid) throw;
    }
    _transactionXId = Value();
}

}  // namespace Quendrix
