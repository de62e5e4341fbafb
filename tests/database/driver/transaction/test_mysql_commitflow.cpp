// Mysql_Commitflow on a MySQL driver: nested levels and XA branches, as the test server
// sees them (its general log and XA RECOVER), and the scopes over a server that stops
// answering.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "Quendrix/database/driver/transaction/transaction.h"
#include "Quendrix/database/driver/transaction/xa_commitflow.h"
#include "tests/database/driver/mysql_driver.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/watchdog.h"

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
    // What the session sent since the last call, leaving out the tests' own questions and the
    // driver's question who the session is.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        const auto log = db.admin().generalLog(session);
        for (std::size_t i = seen_; i < log.size(); ++i)
            if (log[i] != "SELECT CONNECTION_ID() AS id" && log[i] != Quendrix::detail::mysql::kIdentityQuery)
                out.push_back(log[i]);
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

// A scope over a server that freezes (it accepts connections and never answers) returns
// within its bounds: read_timeout for what was sent, connect_timeout (10 s by default) for
// every new session. A commit or rollback with nothing left to send opens no session.
TEST(MysqlCommitflow, AScopeOverAServerThatNeverAnswersReturns) {
    TestDatabase db;
    db.admin().exec("CREATE TABLE `" + db.name() + "`.t (id INT) ENGINE=InnoDB");
    struct Case {
        const char* what;
        Map settings;
        // Runs the scope on `d`, freezing the server through `freeze`.
        std::function<void(const std::shared_ptr<BaseDriver>& d, const std::function<void()>& freeze)> scope;
        const char* raises;  // the kind of the failure that ends it
        bool opensSessions;  // whether it may try new sessions (each within its bound)
    };
    const Map readTimeout{{"read_timeout", 1}};
    const Map bothTimeouts{{"read_timeout", 1}, {"connect_timeout", 1}};
    const Case cases[] = {
        {"a Transaction whose COMMIT gets no answer", readTimeout,
         [](const auto& d, const auto& freeze) {
             Transaction(d).run([&] {
                 d->execute("INSERT INTO t VALUES (1)");
                 freeze();
             });
         },
         "TransactionInDoubtError", false},
        {"a Transaction whose ROLLBACK gets no answer", readTimeout,
         [](const auto& d, const auto& freeze) {
             Transaction(d).run([&] {
                 d->execute("INSERT INTO t VALUES (1)");
                 freeze();
                 throw std::runtime_error("block failed");
             });
         },
         "ConnectionLostError", false},
        {"a Transaction entered on it", Map{},
         [](const auto& d, const auto& freeze) {
             d->close();
             freeze();
             Transaction(d).run([] {});
         },
         "DatabaseError", true},
        {"a TransactionXa whose XA PREPARE gets no answer", bothTimeouts,
         [](const auto& d, const auto& freeze) {
             TransactionXa({d}).run([&] {
                 d->execute("INSERT INTO t VALUES (1)");
                 freeze();
             });
         },
         "TransactionInDoubtError", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingProxy proxy(mariadb().host, mariadb().port);
        Map settings = c.settings;
        settings.set("host", "127.0.0.1");
        settings.set("port", proxy.port());
        auto d = openDriver(mysqlConfig(db.name(), settings));
        asMysql(*d).setSleep([](std::int64_t) {});
        int accepted = 0;
        const auto freeze = [&] {
            accepted = proxy.accepted();
            proxy.freeze();
        };
        std::string raised = "nothing";
        {
            const Watchdog watchdog(std::chrono::seconds(180), c.what);
            capture([&] {
                try {
                    c.scope(d, freeze);
                } catch (const Error& e) {
                    raised = e.kind();
                }
            });
        }
        EXPECT_EQ(raised, c.raises);
        if (!c.opensSessions) {
            EXPECT_EQ(proxy.accepted(), accepted) << "a new session was tried";
        }
        EXPECT_FALSE(d->inTransaction());
    }
}

}  // namespace
