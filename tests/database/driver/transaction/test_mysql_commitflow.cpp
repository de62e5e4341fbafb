// Mysql_Commitflow on a MySQL driver: nested levels and XA branches, as the test server
// sees them (its general log and XA RECOVER).
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "tests/database/driver/mysql_driver.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

struct Fixture {
    TestDatabase db;
    std::shared_ptr<BaseDriver> d;
    std::uint64_t session = 0;

    Fixture() {
        db.admin().exec("CREATE TABLE `" + db.name() + "`.t (id INT) ENGINE=InnoDB");
        d = openDriver(mysqlConfig(db.name()));
        session = sessionId(*d);
    }
    std::string rows() {
        return *db.admin().scalar("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM `" + db.name() + "`.t");
    }
    // What the session sent since the last call, leaving out the tests' own questions.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        const auto log = db.admin().generalLog(session);
        for (std::size_t i = seen_; i < log.size(); ++i)
            if (log[i] != "SELECT CONNECTION_ID() AS id") out.push_back(log[i]);
        seen_ = log.size();
        return out;
    }

private:
    std::size_t seen_ = 0;
};

using Sent = std::vector<std::string>;

TEST(MysqlCommitflow, NestedLevelsTakeSavepoints) {
    Fixture f;
    f.sent();
    capture([&] {
        f.d->startTrans();
        f.d->execute("INSERT INTO t VALUES (1)");
        f.d->startTrans();
        f.d->execute("INSERT INTO t VALUES (2)");
        f.d->startTrans();
        f.d->execute("INSERT INTO t VALUES (3)");
        EXPECT_EQ(f.d->transTimes(), 3);
        f.d->rollback();
        f.d->startTrans();  // the same depth takes the same name again
        f.d->execute("INSERT INTO t VALUES (4)");
        f.d->commit();
        f.d->commit();
    });
    EXPECT_EQ(f.rows(), "");  // nothing is committed before the outermost level
    capture([&] { f.d->commit(); });
    EXPECT_EQ(f.sent(), (Sent{"START TRANSACTION", "INSERT INTO t VALUES (1)", "SAVEPOINT trans2",
                              "INSERT INTO t VALUES (2)", "SAVEPOINT trans3", "INSERT INTO t VALUES (3)",
                              "ROLLBACK TO SAVEPOINT trans3", "SAVEPOINT trans3", "INSERT INTO t VALUES (4)",
                              "COMMIT"}));
    EXPECT_EQ(f.rows(), "1,2,4");
    EXPECT_EQ(f.d->transTimes(), 0);
    EXPECT_FALSE(f.d->isTransactionBegin());

    // Closing levels that are not open sends nothing.
    capture([&] {
        f.d->commit();
        f.d->rollback();
    });
    EXPECT_EQ(f.sent(), Sent{});
    // An outer rollback undoes the inner levels that were committed.
    capture([&] {
        f.d->startTrans();
        f.d->execute("INSERT INTO t VALUES (5)");
        f.d->startTrans();
        f.d->execute("INSERT INTO t VALUES (6)");
        f.d->commit();
        f.d->rollback();
    });
    EXPECT_EQ(f.rows(), "1,2,4");
}

TEST(MysqlCommitflow, AnXaBranchFromStartToCommitOrRollback) {
    Fixture f;
    Mysql_Commitflow& x = xa(*f.d);
    const Value id = "qx-'branch'-" + std::to_string(f.session);  // XA ids are 64 bytes at most
    f.sent();
    capture([&] {
        x.startTransXa(id);
        EXPECT_EQ(f.d->transactionXId(), id);
        EXPECT_EQ(f.d->execute("INSERT INTO t VALUES (1)"), Value(1));  // not committed: the branch is open
        x.prepareXa(id);
    });
    EXPECT_EQ(f.d->transactionXId(), id);
    EXPECT_EQ(f.d->transTimes(), 0);
    EXPECT_FALSE(f.d->isTransactionBegin());
    // The prepared branch waits on the server under its id, quote included.
    bool found = false;
    for (const auto& row : f.db.admin().rows("XA RECOVER")) found = found || row[3] == id.asText();
    EXPECT_TRUE(found);
    EXPECT_EQ(f.rows(), "");
    capture([&] { x.commitXa(id); });
    EXPECT_TRUE(f.d->transactionXId().isNone());
    EXPECT_EQ(f.rows(), "1");
    const std::string literal = "'qx-\\'branch\\'-" + std::to_string(f.session) + "'";
    EXPECT_EQ(f.sent(), (Sent{"XA START " + literal, "INSERT INTO t VALUES (1)", "XA END " + literal,
                              "XA PREPARE " + literal, "XA COMMIT " + literal}));

    // Rolled back instead: nothing stays.
    const std::string second = "second-" + std::to_string(f.session);
    capture([&] {
        x.startTransXa(second);
        f.d->execute("INSERT INTO t VALUES (2)");
        x.prepareXa(second);
        x.rollbackXa(second);
    });
    EXPECT_TRUE(f.d->transactionXId().isNone());
    EXPECT_EQ(f.rows(), "1");
    const std::string quoted = "'" + second + "'";
    EXPECT_EQ(f.sent(), (Sent{"XA START " + quoted, "INSERT INTO t VALUES (2)", "XA END " + quoted,
                              "XA PREPARE " + quoted, "XA ROLLBACK " + quoted}));
    for (const auto& row : f.db.admin().rows("XA RECOVER")) EXPECT_NE(row[3], id.asText());
}

TEST(MysqlCommitflow, XaIdsAreCheckedAndKeptOnFailure) {
    Fixture f;
    Mysql_Commitflow& x = xa(*f.d);
    f.sent();
    // No id: refused before anything is sent, so no branch is left open behind the driver.
    EXPECT_THROW(x.startTransXa(Value()), ValueError);
    try {
        x.startTransXa(5);
        FAIL() << "an integer id was accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'xid' has incorrect type (expected unicode, got int)");
    }
    EXPECT_EQ(f.sent(), Sent{});
    EXPECT_TRUE(f.d->transactionXId().isNone());

    // A failed statement leaves the id as it was. (XA ids are server-wide: each test has
    // its own.)
    const Value kept = "kept-" + std::to_string(f.session);
    capture([&] {
        x.startTransXa(kept);
        EXPECT_THROW(x.commitXa(kept), DatabaseError);  // still active: the server refuses
        EXPECT_EQ(f.d->transactionXId(), kept);
        EXPECT_THROW(x.startTransXa("other-" + std::to_string(f.session)), DatabaseError);
        EXPECT_EQ(f.d->transactionXId(), kept);
        x.prepareXa(kept);
        x.rollbackXa(kept);
    });
    EXPECT_TRUE(f.d->transactionXId().isNone());
    // Closing the driver forgets an id it still had.
    capture([&] {
        x.startTransXa("closed-" + std::to_string(f.session));
        f.d->close();
    });
    EXPECT_TRUE(f.d->transactionXId().isNone());
}

}  // namespace
