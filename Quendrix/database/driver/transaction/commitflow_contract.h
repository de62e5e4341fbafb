// The transaction protocol of every SQL driver.
//
// Link: one open connection to a database, as an engine hands it to its driver. The
// driver stores its links, hands them out and closes them; the transaction protocol
// begins, commits and rolls back on them and sends its savepoint statements through them.
// Each engine derives its connection class from Link.
//
// TransactionInterface: the four operations of the protocol (supportSavepoint,
// startTrans, commit, rollback) and the transaction fields of a driver: the depth
// `_transTimes`, the begun flag `_isTransactionBegin` and the XA id `_transactionXId`.
// It is a virtual base of BaseDriver and of the engine transaction classes, so a driver
// holds one set of these fields.
//
// NestedCommitflow: the nesting protocol, written once for every engine over the
// primitives of Link. The outermost level (depth 1) begins a real transaction on the write
// link; every level inside it sets the savepoint "trans<depth>". Closing a level lowers the
// depth by one, never below 0; an inner commit sends nothing, an inner rollback rolls back
// to the level's savepoint, and while the begun flag is false a rollback sends nothing.
// With no level open, commit and rollback take no link at all (taking one would open a
// session, with nothing to send on it); under an open level taking the write link checks it
// and never opens a new session.
//
// Failures: a level that cannot be opened (the write link cannot be had or opened, the
// BEGIN or the SAVEPOINT fails) prints its trace to standard error and raises the failure
// with the depth and the begun flag as they were, so a block never runs believing it is
// inside a transaction that does not exist. commit and rollback raise their failures with
// the depth and the flag unchanged, except where the session is gone:
// - Lost with its transaction (the link is lost(); TransactionLostError): the server has
//   rolled back the whole transaction. While any level is open, a commit, a savepoint, a
//   nested startTrans and every statement raise TransactionLostError and reach no server
//   (no statement reconnects under an open level). Each rollback closes one level without
//   sending anything, and the rollback of the outermost level acknowledges the loss
//   (acknowledgeLoss: depth 0, not begun, no XA id), after which the next statement
//   reconnects. A loss that startTrans finds with no level open (a transaction begun by
//   SQL text) is acknowledged before it is raised, so a retry works; so is one that a
//   rollback with no level open finds on the link the driver holds (heldWriteLink).
// - The answer to the outermost COMMIT never came (ConnectionLostError from the link's
//   commit): the server may have committed or not. commit raises TransactionInDoubtError,
//   whose message says the outcome is unknown, with every level closed.
// - The answer to a rollback never came: the link has let go of its session, so the
//   server rolls back as it ends it. The level is closed (at the outermost one the loss is
//   acknowledged) and the link's failure raised.
//
// A driver counts as inside a transaction (its statements are then neither committed one
// by one nor have their failures swallowed) while its XA id is set, or its depth is at
// least 1 and its begun flag is true: inTransaction().
//
// Threads: the fields belong to one driver, and a driver to one thread; nothing is locked
// here. A driver that threads may share (SQLite with `check_same_thread` false) overrides
// every public operation, these state readers included, to hold its own lock, and lets one
// thread at a time hold its levels.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <source_location>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/value.h"

namespace Quendrix {

class Link : public Object {
public:
    ~Link() override;
    std::string typeName() const override;

    // Closes the connection; a link is not used after it is closed.
    virtual void close() = 0;
    // Whether the link is closed for good: nothing runs on it again, and its driver opens a
    // new link in its place. A link that opens its session again by itself (MySQL's, when its
    // driver pings it) never is. This base form: never.
    virtual bool closed() const noexcept;
    // Transaction primitives: begin a transaction, commit it, roll it back.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Runs one statement whose rows are not wanted (savepoints, XA statements), with the
    // Bind values `bind` (none: no parameters).
    virtual void run(const std::string& sql, const Value& bind = Value()) = 0;
    // Whether the link's session was lost with a transaction open and the loss is not
    // acknowledged yet: every primitive but rollback then raises TransactionLostError without
    // reaching the server, and rollback acknowledges the loss. A primitive whose answer never
    // comes raises ConnectionLostError (TransactionLostError when a transaction was open and
    // it was not the COMMIT or ROLLBACK ending it) and leaves the link without a session.
    // This base form: never lost.
    virtual bool lost() const noexcept;
    // Whether `failure`, raised by a primitive or by a statement on this link, says that
    // what was sent went out and its answer never came, so the server may have carried it
    // out. This base form: any lost connection (ConnectionLostError) may have; an engine
    // whose client can tell a command that never went out says so.
    virtual bool answerLost(const std::exception_ptr& failure) const noexcept;
    // Makes sure that no session this link let go of with a transaction open, without seeing
    // it end, still lives on the server (where it could still carry out what it was sent,
    // as across a network split): ends each from the link's current session and waits,
    // within a bound, until it is gone. Returns whether there was any; raises, naming the
    // session, when one cannot be ended or does not go. This base form: none.
    virtual bool endLostSessions();
    // Learns what identifies the link's session on its server, so that endLostSessions can
    // tell it apart from another session under its id after a loss; called before a branch
    // that may have to be finished from another session (XA) begins. This base form: nothing.
    virtual void identifySession();
};

// The failure of a command whose answer never came (`lost`, a ConnectionLostError): the
// server may have carried it out or not. `what` names the command ("COMMIT", "the
// statement"), `outcome` says what that leaves unknown; the message says "the outcome ... is
// unknown" and quotes why the answer never came (the failure nested in `lost` when it holds
// one: a link's TransactionLostError around the failure that lost its session, whose own
// words about the transaction do not hold for a prepared XA branch), and the code, SQLSTATE
// and statement are `lost`'s.
TransactionInDoubtError unanswered(const DatabaseError& lost, const std::string& what, const std::string& outcome,
                                   std::source_location where = std::source_location::current());

class TransactionInterface {
public:
    TransactionInterface() = default;
    virtual ~TransactionInterface();
    TransactionInterface(const TransactionInterface&) = delete;
    TransactionInterface& operator=(const TransactionInterface&) = delete;

    // Whether nested levels take savepoints.
    virtual bool supportSavepoint() = 0;
    // Opens a transaction level.
    virtual void startTrans() = 0;
    // Closes the current level, keeping its work.
    virtual void commit() = 0;
    // Closes the current level, undoing its work.
    virtual void rollback() = 0;

    // What the protocol needs of its driver (BaseDriver supplies it): make the write link
    // (master true) or the read link current and return it; nullptr when no link can be
    // opened.
    virtual std::shared_ptr<Link> getConnection(bool master = false) = 0;

    // The write link the driver holds now, without opening or checking one (nullptr when it
    // holds none), for a step that has nothing to send: a commit or rollback that only closes
    // a level or acknowledges a loss opens no new session. This base form: none.
    virtual std::shared_ptr<Link> heldWriteLink();

    // `link` (as getConnection handed it out), or DatabaseError when no link could be
    // opened.
    static Link& needLink(const std::shared_ptr<Link>& link);

    // Acknowledges that `link`'s session is gone with whatever transaction it held: the
    // link's rollback (which sends nothing on a lost session and lets the next statement
    // reconnect; a failure of it is dropped, so it never hides the loss being reported),
    // then depth 0, not begun and no XA id.
    virtual void acknowledgeLoss(Link& link) noexcept;

    // The transaction state. Virtual, so that a driver shared by threads reads it under its
    // lock (the statement path, already under it, calls TransactionInterface::inTransaction).
    // XA id set, or depth at least 1 with the transaction begun.
    virtual bool inTransaction() const noexcept {
        return !_transactionXId.isNone() || (_transTimes >= 1 && _isTransactionBegin);
    }
    virtual std::int64_t transTimes() const noexcept { return _transTimes; }
    virtual bool isTransactionBegin() const noexcept { return _isTransactionBegin; }
    virtual Value transactionXId() const { return _transactionXId; }

protected:
    std::int64_t _transTimes = 0;      // depth: open levels, never below 0
    bool _isTransactionBegin = false;  // the outermost level began its transaction
    Value _transactionXId;             // id of the open XA branch, or none
};

class NestedCommitflow : public virtual TransactionInterface {
public:
    void startTrans() override;
    void commit() override;
    void rollback() override;

    // "SAVEPOINT <name>" and "ROLLBACK TO SAVEPOINT <name>"; `name` is text or none (which
    // stands as "None").
    virtual std::string parseSavepoint(const Value& name);
    virtual std::string parseSavepointRollBack(const Value& name);

    // "trans<depth>": the savepoint of the level at that depth.
    static std::string savepointName(std::int64_t depth);
};

// The XA operations of one branch, offered by drivers whose engine has XA transactions
// (MySQL). `xid` is text or none; the XA scope and the manager reach them through this.
class XaCommitflow : public virtual TransactionInterface {
public:
    ~XaCommitflow() override;            // key function in commitflow_contract.cpp
    virtual void startTransXa(const Value& xid) = 0;
    virtual void prepareXa(const Value& xid) = 0;
    virtual void commitXa(const Value& xid) = 0;
    virtual void rollbackXa(const Value& xid) = 0;
    // Forgets the XA id without sending anything. The XA scope's clean-up uses it for a
    // branch it could not roll back (its link lost), so the driver does not stay "inside a
    // transaction" for ever with its writes never committed.
    void forgetXa() noexcept { _transactionXId = Value(); }
};

}  // namespace Quendrix
