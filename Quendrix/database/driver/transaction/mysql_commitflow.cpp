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

}  // namespace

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
    Link& link = writeLink(*this);
    const bool lostBefore = link.lost();
    try {
        link.run("XA COMMIT %s", boundId(xid));
    } catch (const ConnectionLostError& e) {
        if (lostBefore) throw;  // nothing was sent
        // The XA COMMIT went out and its answer never came: the branch may be committed or
        // still prepared. Either way this session is over.
        acknowledgeLoss(link);
        throw TransactionInDoubtError("the connection to the server was lost before the answer to XA COMMIT of the "
                                      "branch " + xid.repr() + " came (" + e.what() +
                                          "): the outcome is unknown; XA RECOVER lists the branch while it is "
                                          "still prepared",
                                      e.code(), e.sqlstate(), e.statement());
    }
    _transactionXId = Value();
}

void Mysql_Commitflow::rollbackXa(const Value& xid) {
    checkArg(xid, "xid", Value::Kind::Text);
    Link& link = writeLink(*this);
    try {
        link.run("XA ROLLBACK %s", boundId(xid));
    } catch (const TransactionLostError&) {
        // The session went, and the branch with it unless it was prepared: acknowledge the
        // loss as a plain rollback does (the next statement reconnects), which forgets the
        // id, and report the loss.
        acknowledgeLoss(link);
        throw TransactionLostError("the connection to the server was lost while the XA branch " + xid.repr() +
                                   " was open: the server has ended the branch unless it was prepared (a "
                                   "prepared one is listed by XA RECOVER)");
    }
    _transactionXId = Value();
}

}  // namespace Quendrix
