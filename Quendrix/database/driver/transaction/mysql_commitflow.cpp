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

Link& Mysql_Commitflow::finishingLink() {
    std::shared_ptr<Link> link = getConnection(true);
    if (link && link->lost()) {
        // A prepared branch outlives its session, and any session can finish it. The branch
        // open on the lost session (if any) is the one whose "no such id" may mean that the
        // server rolled it back with that session.
        if (!_transactionXId.isNone()) lostBranch_ = _transactionXId;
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
        Link& starting = needLink(link);
        // Should the session be lost, the branch is finished from another one, which must
        // then tell this session apart from any other under its id.
        starting.identifySession();
        starting.run("XA START %s", boundId(xid));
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
    std::string step = "XA END";
    try {
        link.run("XA END %s", boundId(xid));
        step = "XA PREPARE";
        link.run("XA PREPARE %s", boundId(xid));
    } catch (const ConnectionLostError& e) {
        if (!link.answerLost(std::current_exception())) throw;  // nothing went out
        // The branch's session may live on on the server and carry the statement out: the
        // branch may end up prepared, or rolled back with its session.
        lostBranch_ = xid;
        throw unanswered(e, step + " of the branch " + xid.repr(),
                         step == "XA END"
                             ? "the outcome is unknown: the branch may still be held by its session, which rolls it "
                               "back as it ends; rollbackXa with its id finishes it"
                             : "the outcome is unknown: the branch may end up prepared (XA RECOVER lists it) or "
                               "rolled back; commitXa or rollbackXa with its id finishes it");
    }
}

void Mysql_Commitflow::commitXa(const Value& xid) { finishXa(xid, true); }

void Mysql_Commitflow::rollbackXa(const Value& xid) { finishXa(xid, false); }

void Mysql_Commitflow::finishXa(const Value& xid, bool commit) {
    checkArg(xid, "xid", Value::Kind::Text);
    const std::string name = commit ? "XA COMMIT" : "XA ROLLBACK";
    const std::string branch = "the XA branch " + xid.repr();
    Link& link = finishingLink();
    for (bool sessionsEnded = false;;) {
        // Whether the branch was the one open on the driver's session, or the one whose
        // session it lost.
        const bool ours = _transactionXId == xid || lostBranch_ == xid;
        try {
            link.run(name + " %s", boundId(xid));
            break;
        } catch (const ConnectionLostError& e) {
            const bool wentOut = link.answerLost(std::current_exception());
            acknowledgeLoss(link);
            // The branch's session is gone from this side. Once an XA COMMIT of it may have
            // been carried out, the server not knowing its id no longer means rolled back.
            if (ours) lostBranch_ = commit && wentOut ? Value() : xid;
            if (!wentOut) throw;
            throw unanswered(e, name + " of " + branch,
                             commit ? "the outcome is unknown; XA RECOVER lists the branch while it is still prepared"
                                    : "the outcome is unknown, the branch may be rolled back or still prepared; XA "
                                      "RECOVER lists it while it is prepared, and rollbackXa with its id tries again");
        } catch (const DatabaseError& e) {
            // Only for the branch whose session was lost can "no such id" mean rolled back;
            // for any other it says what it says.
            if (e.code() != kUnknownXid || lostBranch_ != xid) throw;
            if (!sessionsEnded) {
                // While the lost session lives (a network split keeps it), the server counts
                // the branch as that session's and knows no such id here: end the session,
                // then ask again.
                bool ended = false;
                try {
                    ended = link.endLostSessions();
                } catch (const DatabaseError& why) {
                    throw TransactionInDoubtError(
                        branch + " may still be held by its session, lost from this side: " + why.what() +
                            "; the outcome of " + name + " is unknown, the branch may still be prepared or rolled "
                            "back; XA RECOVER lists it while it is prepared, and " +
                            (commit ? "commitXa" : "rollbackXa") + " with its id tries again",
                        why.code(), why.sqlstate(), why.statement());
                }
                if (!ended) throw;  // a link that knows of no lost session cannot tell more
                sessionsEnded = true;
                continue;
            }
            // Its session is over and the server knows no such branch: it was not prepared,
            // and the server rolled it back with its session.
            lostBranch_ = Value();
            _transactionXId = Value();
            if (!commit) return;
            throw TransactionLostError(branch +
                                           " is gone: its session was lost before the branch was prepared, and the "
                                           "server rolled it back; nothing of it was committed",
                                       e.code(), e.sqlstate(), e.statement());
        }
    }
    if (lostBranch_ == xid) lostBranch_ = Value();
    _transactionXId = Value();
}

}  // namespace Quendrix
