// Mysql_Commitflow: the transaction operations of the MySQL driver.
//
// Nesting follows the protocol every engine shares (NestedCommitflow): the outermost level
// is a transaction of the write link, every deeper level the savepoint "trans<depth>".
// On top of it come the statements of one branch of an XA (two-phase) transaction:
// startTransXa sends "XA START", prepareXa "XA END" and "XA PREPARE", commitXa
// "XA COMMIT" and rollbackXa "XA ROLLBACK", each on the write link and each with the XA id
// as a bound text value (so a quote in an id cannot end its literal). startTransXa records
// the id in the driver; commitXa and rollbackXa clear it; a failed statement raises and
// leaves the id as it was, except where the session is gone:
// - a prepareXa whose XA END or XA PREPARE got no answer raises TransactionInDoubtError:
//   the branch's session may live on on the server (a network split keeps it) and carry
//   the statement out, so the branch may end up prepared or rolled back. The id stays, for
//   commitXa or rollbackXa to finish the branch;
// - commitXa and rollbackXa on a driver whose session was lost acknowledge the loss (which
//   forgets the id), open a new session and send their statement there: a prepared branch
//   outlives its session, and any session can finish it. The server answers that it does
//   not know the id (XAER_NOTA) also while the lost session still lives and holds the
//   branch, so that answer counts only for the branch that was open on the lost session,
//   and only once that session is seen to be over: the link makes sure of it from the new
//   session (Link::endLostSessions: a session of a run of the server that has ended since
//   is over; one of the same run is sent KILL, then waited for within a bound, only when
//   the server lists it with its own client address and user) and the statement is sent
//   again. If the server still does not know the id, the branch was not prepared and the
//   server rolled it back with its session: rollbackXa succeeds, commitXa raises
//   TransactionLostError saying the branch is gone. A lost session that cannot be told
//   (another server behind the address, another session under its id) or ended, or is
//   still listed after the wait, makes either raise TransactionInDoubtError naming the
//   branch and the session, with nothing sent to end it; calling it again tries again. For
//   any other id the server's answer is raised as it is;
// - a commitXa or rollbackXa whose statement got no answer raises TransactionInDoubtError
//   (the branch may be finished or still prepared), with the session ended and the id
//   forgotten; a rollbackXa may be called again to finish the branch;
// - a startTransXa that finds lost a transaction begun by SQL text acknowledges that before
//   it raises, so a retry works.
// While the id is set the driver counts as inside a transaction.
//
// It is a base of Mysql_Link and is never used alone: it reaches the driver's links
// through getConnection of its virtual base TransactionInterface. The XA operations are
// those of XaCommitflow, through which the XA scope and the manager reach them.
#pragma once

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/transaction/commitflow_contract.h"

namespace Quendrix {

class Mysql_Commitflow : public NestedCommitflow, public XaCommitflow {
public:
    ~Mysql_Commitflow() override;

    // MySQL nests through savepoints.
    bool supportSavepoint() override;

    // Starts the XA branch `xid` (text) and remembers its id. An id of none is refused with
    // ValueError before anything is sent: the branch could never be ended by its id.
    void startTransXa(const Value& xid) override;
    // Ends and prepares the branch `xid`; the id stays set.
    void prepareXa(const Value& xid) override;
    // Commits, or rolls back, the branch `xid` and forgets the id (see above for a lost
    // session).
    void commitXa(const Value& xid) override;
    void rollbackXa(const Value& xid) override;

private:
    // The write link for finishing a branch: one whose session was lost is acknowledged and
    // opened again, and the branch open on that session (if any) noted as lost with it.
    Link& finishingLink();
    // XA COMMIT (`commit`) or XA ROLLBACK of the branch `xid`, as the file comment says.
    void finishXa(const Value& xid, bool commit);

    // The branch whose session this driver lost (an answer that never came, a session found
    // closed) and has not finished since: only for it does the server's "no such id" (once
    // that session is seen to end) mean that the server rolled the branch back. Any other id
    // gets the server's answer as it is.
    Value lostBranch_;
};

}  // namespace Quendrix
