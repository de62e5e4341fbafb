/*
 * Tests the nesting protocol of NestedCommitflow with no database behind it. Flow hands out a
 * single RecordingLink that logs each begin, commit, rollback and statement, and throws
 * DatabaseError on the one named in failOn. Flow also lets a test preset the depth and begun flag,
 * and it counts link requests. StateTable runs one operation per row from a preset state. It then
 * compares the link's log, the resulting state, whether an Error escaped, the number of link
 * requests and whether a traceback reached stderr. The other tests walk longer sequences and check
 * savepoint text and inTransaction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/transaction/commitflow_contract.h"
#include "tests/support/capture.h"

using namespace Quendrix;

namespace {

// A link that writes down what it is asked to do and fails on request.
class RecordingLink : public Link {
public:
    // Every call is appended in order, close included, so a test can compare the whole
    // conversation as one joined string.
    std::vector<std::string> sent;
    std::string failOn;  // "begin", "commit", "rollback" or a statement

    void close() override { sent.push_back("close"); }
    void begin() override { step("begin"); }
    void commit() override { step("commit"); }
    void rollback() override { step("rollback"); }
    void run(const std::string& sql, const Value&) override { step(sql); }

private:
    // The call is logged before it may throw, which is why failing rows still expect the refused
    // statement in their sent column.
    void step(const std::string& what) {
        sent.push_back(what);
        // Only an exact match fails. The markers "link" and "nolink" equal no call text, so in
        // those rows the link itself never refuses anything.
        if (what == failOn) throw DatabaseError(what + " failed");
    }
};

class Flow : public NestedCommitflow {
public:
    // One link is shared by every getConnection call of a Flow, so sent accumulates across all
    // levels of a test.
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    // noLink makes getConnection return nullptr, and linkFails makes it throw ValueError instead
    // of returning.
    bool noLink = false, linkFails = false;
    // Counted before the throw or null return, so a failed request still counts as one.
    int connections = 0;

    bool supportSavepoint() override { return true; }
    std::shared_ptr<Link> getConnection(bool master) override {
        ++connections;
        EXPECT_TRUE(master) << "the protocol always asks for the write link";
        if (linkFails) throw ValueError("empty range for the server draw");
        return noLink ? nullptr : link;
    }
    // Writes the protected counters directly, letting a row start mid-nesting without issuing the
    // startTrans calls that would log to the link.
    void set(std::int64_t depth, bool begun) {
        _transTimes = depth;
        _isTransactionBegin = begun;
    }
    void setXid(const Value& xid) { _transactionXId = xid; }
};

enum class Op { Start, Commit, Rollback };

struct Row {
    const char* what;
    Op op;
    std::int64_t depth;
    bool begun;
    const char* failOn;  // "" or what the link refuses; "link" when getting it raises, "nolink" when none opens
    const char* sent;    // what the link saw, joined by "|"
    std::int64_t depthAfter;
    bool begunAfter;
    bool raises;
};

// Joins with "|" only between items: {"begin","commit"} gives "begin|commit", and an empty vector
// gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : "|") + s;
    return out;
}

TEST(NestingProtocol, StateTable) {
    // The savepoint name is the depth after increment. Starting at depth 2 sends SAVEPOINT trans3,
    // and rolling back at depth 3 targets trans3 and leaves depth 2. Every failing row keeps depth
    // and begun unchanged.
    const Row rows[] = {
        {"start at 0 begins", Op::Start, 0, false, "", "begin", 1, true, false},
        {"start nested takes the savepoint of the new depth", Op::Start, 2, true, "", "SAVEPOINT trans3", 3, true, false},
        {"commit at 1 commits", Op::Commit, 1, true, "", "commit", 0, false, false},
        {"commit at 1 without a begun transaction", Op::Commit, 1, false, "", "", 0, false, false},
        {"commit nested sends nothing", Op::Commit, 3, true, "", "", 2, true, false},
        {"commit at 0", Op::Commit, 0, false, "", "", 0, false, false},
        {"rollback at 1 rolls back", Op::Rollback, 1, true, "", "rollback", 0, false, false},
        {"rollback nested goes to the level's savepoint", Op::Rollback, 3, true, "", "ROLLBACK TO SAVEPOINT trans3", 2, true, false},
        {"rollback without a begun transaction", Op::Rollback, 2, false, "", "", 1, false, false},
        {"rollback at 0", Op::Rollback, 0, false, "", "", 0, false, false},
        // A level that cannot be opened raises with the state as it was.
        {"start, getting the link fails", Op::Start, 1, true, "link", "", 1, true, true},
        {"start, begin fails", Op::Start, 0, false, "begin", "begin", 0, false, true},
        {"start, no link", Op::Start, 0, false, "nolink", "", 0, false, true},
        {"start, savepoint fails", Op::Start, 1, true, "SAVEPOINT trans2", "SAVEPOINT trans2", 1, true, true},
        {"commit fails", Op::Commit, 1, true, "commit", "commit", 1, true, true},
        {"rollback fails", Op::Rollback, 2, true, "ROLLBACK TO SAVEPOINT trans2", "ROLLBACK TO SAVEPOINT trans2", 2, true, true},
        {"commit, getting the link fails", Op::Commit, 1, true, "link", "", 1, true, true},
        {"commit at 1 with no link", Op::Commit, 1, true, "nolink", "", 1, true, true},
    };
    // A fresh Flow per row keeps sent and connections from leaking between rows.
    for (const Row& row : rows) {
        Flow flow;
        flow.set(row.depth, row.begun);
        const std::string fail = row.failOn;
        // The failOn column drives three switches: "link" and "nolink" set the Flow flags, and any
        // other text is handed to the link to refuse.
        flow.linkFails = fail == "link";
        flow.noLink = fail == "nolink";
        flow.link->failOn = fail;
        bool raised = false;
        // Captures stdout and stderr so the trace and silence checks below can inspect them.
        const auto out = test::capture([&] {
            try {
                if (row.op == Op::Start) flow.startTrans();
                else if (row.op == Op::Commit) flow.commit();
                else flow.rollback();
            } catch (const Error&) {
                // Any Error subclass counts: ValueError from getConnection as well as
                // DatabaseError from the link.
                raised = true;
            }
        });
        EXPECT_EQ(joined(flow.link->sent), row.sent) << row.what;
        EXPECT_EQ(flow.transTimes(), row.depthAfter) << row.what;
        EXPECT_EQ(flow.isTransactionBegin(), row.begunAfter) << row.what;
        EXPECT_EQ(raised, row.raises) << row.what;
        // With no level open, commit and rollback take no link (they would open a session).
        EXPECT_EQ(flow.connections, row.op != Op::Start && row.depth == 0 ? 0 : 1) << row.what;
        // startTrans prints the trace of its failure; commit and rollback leave that to the caller.
        const bool traced = out.err.find("Traceback") != std::string::npos;
        // A failing startTrans must write a Traceback to stderr, while a failing commit or
        // rollback must not.
        EXPECT_EQ(traced, row.raises && row.op == Op::Start) << row.what << out.err;
        EXPECT_EQ(out.out, "") << row.what;
    }
}

// Trace: three starts give depths 1, 2 and 3. The rollback gives 2, the restart gives 3 again, and
// two commits give 1. The next commit sends commit and gives 0. The last commit at 0 sends and
// changes nothing.
TEST(NestingProtocol, ThreeLevelsWithAnInnerRollback) {
    Flow flow;
    std::vector<std::int64_t> depths;
    flow.startTrans();
    depths.push_back(flow.transTimes());
    flow.startTrans();
    depths.push_back(flow.transTimes());
    flow.startTrans();
    depths.push_back(flow.transTimes());
    flow.rollback();  // the innermost level's work is undone
    depths.push_back(flow.transTimes());
    flow.startTrans();  // the same depth takes the same savepoint name again
    flow.commit();
    flow.commit();
    depths.push_back(flow.transTimes());
    flow.commit();
    depths.push_back(flow.transTimes());
    flow.commit();  // beyond the open levels: absorbed
    EXPECT_EQ(joined(flow.link->sent),
              "begin|SAVEPOINT trans2|SAVEPOINT trans3|ROLLBACK TO SAVEPOINT trans3|SAVEPOINT trans3|commit");
    EXPECT_EQ(depths, (std::vector<std::int64_t>{1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(flow.transTimes(), 0);
    EXPECT_FALSE(flow.isTransactionBegin());
}

// A failed commit at depth 1 leaves the level open, so inTransaction stays true and a later
// rollback still reaches the link.
TEST(NestingProtocol, AFailedCommitCanBeRolledBack) {
    Flow flow;
    flow.startTrans();
    flow.link->failOn = "commit";
    EXPECT_THROW(flow.commit(), DatabaseError);
    EXPECT_TRUE(flow.inTransaction());
    flow.link->failOn.clear();
    flow.rollback();
    EXPECT_EQ(joined(flow.link->sent), "begin|commit|rollback");
    EXPECT_FALSE(flow.inTransaction());
}

// parseSavepoint accepts text or None and formats either into the statement, but rejects an
// integer with TypeError.
TEST(NestingProtocol, SavepointStatementsAndTheTransactionTest) {
    Flow flow;
    EXPECT_EQ(flow.parseSavepoint("a"), "SAVEPOINT a");
    EXPECT_EQ(flow.parseSavepoint(Value()), "SAVEPOINT None");
    EXPECT_EQ(flow.parseSavepointRollBack("trans2"), "ROLLBACK TO SAVEPOINT trans2");
    EXPECT_THROW(flow.parseSavepoint(2), TypeError);

    EXPECT_FALSE(flow.inTransaction());
    // inTransaction needs depth above zero together with a begun transaction; depth alone is not
    // enough.
    flow.set(1, false);
    EXPECT_FALSE(flow.inTransaction()) << "a level whose transaction never began";
    flow.set(1, true);
    EXPECT_TRUE(flow.inTransaction());
    // An XA id set on its own makes inTransaction true even at depth 0.
    flow.set(0, false);
    flow.setXid("x1");
    EXPECT_TRUE(flow.inTransaction()) << "an open XA branch";
}

}  // namespace
