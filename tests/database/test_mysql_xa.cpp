// The XA scope over MariaDB connections that the manager hands out, on two servers of their
// own (the fixtures "mariadb" and "mariadb_pair"), as the servers see them: the statements
// in order with one id, the ids cleared afterwards, and the clean-up after a branch that
// fails while it is started or prepared.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/conn_hub.h"
#include "Quendrix/database/driver/transaction/xa_commitflow.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/mysql_driver.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
using namespace Quendrix::test;

namespace {

// The second server's address, from the state file its fixture wrote.
MariaDbServer secondServer() {
    std::ifstream in(QUENDRIX_TEST_MARIADB_SECOND);
    if (!in) throw std::runtime_error("no second MariaDB test server: run the XA tests through ctest");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    MariaDbServer s;
    s.host = values["QUENDRIX_MARIADB_HOST"];
    s.port = std::stoi(values["QUENDRIX_MARIADB_PORT"]);
    s.user = values["QUENDRIX_MARIADB_USER"];
    s.password = values["QUENDRIX_MARIADB_PASSWORD"];
    return s;
}

// A plain Connector/C session on the second server, to prepare and inspect it.
class SecondSession {
public:
    SecondSession() : server_(secondServer()), mysql_(mysql_init(nullptr)) {
        if (!mysql_real_connect(mysql_, server_.host.c_str(), server_.user.c_str(), server_.password.c_str(), nullptr,
                                static_cast<unsigned>(server_.port), nullptr, 0))
            throw std::runtime_error(std::string("cannot reach the second server: ") + mysql_error(mysql_));
    }
    ~SecondSession() { mysql_close(mysql_); }
    SecondSession(const SecondSession&) = delete;
    SecondSession& operator=(const SecondSession&) = delete;

    const MariaDbServer& server() const { return server_; }
    void exec(const std::string& sql) {
        if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0)
            throw std::runtime_error(std::string(mysql_error(mysql_)) + " in: " + sql);
        if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
    }
    std::vector<AdminSession::Row> rows(const std::string& sql) {
        if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0)
            throw std::runtime_error(std::string(mysql_error(mysql_)) + " in: " + sql);
        std::vector<AdminSession::Row> out;
        MYSQL_RES* r = mysql_store_result(mysql_);
        if (!r) return out;
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            AdminSession::Row values;
            for (unsigned i = 0; i < mysql_num_fields(r); ++i)
                values.push_back(row[i] ? std::optional<std::string>(row[i]) : std::nullopt);
            out.push_back(std::move(values));
        }
        mysql_free_result(r);
        return out;
    }

private:
    MariaDbServer server_;
    MYSQL* mysql_;
};

using Sent = std::vector<std::pair<std::string, std::string>>;  // connection, statement

class MysqlXa : public ::testing::Test {
protected:
    void SetUp() override {
        a.admin().exec("CREATE TABLE `" + a.name() + "`.t (id INT) ENGINE=InnoDB");
        second.exec("DROP DATABASE IF EXISTS `" + a.name() + "`");
        second.exec("CREATE DATABASE `" + a.name() + "`");
        second.exec("CREATE TABLE `" + a.name() + "`.t (id INT) ENGINE=InnoDB");
        // "one" has no type: a connection without one is MySQL. "two" is the same database
        // on the second server.
        Value one = mysqlConfig(a.name(), Map{{"trigger_sql", false}});
        Value two = mysqlConfig(a.name(), Map{{"trigger_sql", false},
                                              {"host", second.server().host},
                                              {"port", second.server().port},
                                              {"username", second.server().user},
                                              {"password", second.server().password}});
        Value lite = Map{{"type", "sqlite"}, {"database", (dir.path() / "x.db").string()}, {"trigger_sql", false}};
        Config::load(Map{{"database", Map{{"default", "one"},
                                          {"connections", Map{{"one", one}, {"two", two}, {"lite", lite}}}}}});
        capture([&] {
            d1 = db.connect("one");
            d2 = db.connect("two");
        });
        session1 = sessionId(*d1);
        session2 = sessionId(*d2);
        sent();
    }
    void TearDown() override {
        capture([&] {
            for (const char* name : {"one", "two", "lite"}) db.close(name);
        });
        Config::clear();
        second.exec("DROP DATABASE IF EXISTS `" + a.name() + "`");
    }

    // Everything the two sessions sent, in the order the servers' clocks give (the two
    // servers run on this machine).
    Sent logged() {
        std::vector<std::tuple<std::string, std::string, std::string>> all;  // time, connection, statement
        const std::string query = "SELECT event_time, argument FROM mysql.general_log"
                                  " WHERE command_type IN ('Query', 'Execute') AND thread_id = ";
        for (const auto& row : a.admin().rows(query + std::to_string(session1)))
            all.emplace_back(*row[0], "one", *row[1]);
        for (const auto& row : second.rows(query + std::to_string(session2))) all.emplace_back(*row[0], "two", *row[1]);
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
        Sent out;
        for (auto& [time, connection, statement] : all)
            if (statement != "SELECT CONNECTION_ID() AS id") out.emplace_back(connection, statement);
        return out;
    }
    // What the two sessions sent since the last call.
    Sent sent() {
        Sent all = logged();
        Sent out(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
        mark_ = all.size();
        return out;
    }
    std::string rowsOne() {
        return *a.admin().scalar("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM `" + a.name() + "`.t");
    }
    std::string rowsTwo() {
        return *second.rows("SELECT IFNULL(GROUP_CONCAT(id ORDER BY id), '') FROM `" + a.name() + "`.t")[0][0];
    }
    // Whether either server holds a prepared branch of `xid`.
    bool recovered(const std::string& xid) {
        for (const auto& row : a.admin().rows("XA RECOVER"))
            if (row[3] == xid) return true;
        for (const auto& row : second.rows("XA RECOVER"))
            if (row[3] == xid) return true;
        return false;
    }

    TestDatabase a;
    SecondSession second;
    TempDir dir;
    DBManager db;
    std::shared_ptr<BaseDriver> d1, d2;
    std::uint64_t session1 = 0, session2 = 0;

private:
    std::size_t mark_ = 0;
};

TEST_F(MysqlXa, BothBranchesCommitUnderOneId) {
    EXPECT_EQ(d1->typeName(), "Mysql_Link");
    TransactionXa xa({d1, d2});
    const std::string q = "'" + xa.xid + "'";
    capture([&] {
        EXPECT_EQ(xa.run([&] {
            d1->execute("INSERT INTO t VALUES (1)");
            d2->execute("INSERT INTO t VALUES (2)");
            EXPECT_EQ(d2->transactionXId(), Value(xa.xid));
            return 3;
        }),
                  3);
    });
    EXPECT_EQ(sent(), (Sent{{"one", "XA START " + q},
                            {"two", "XA START " + q},
                            {"one", "INSERT INTO t VALUES (1)"},
                            {"two", "INSERT INTO t VALUES (2)"},
                            {"one", "XA END " + q},
                            {"one", "XA PREPARE " + q},
                            {"two", "XA END " + q},
                            {"two", "XA PREPARE " + q},
                            {"one", "XA COMMIT " + q},
                            {"two", "XA COMMIT " + q}}));
    EXPECT_EQ(rowsOne(), "1");
    EXPECT_EQ(rowsTwo(), "2");
    EXPECT_TRUE(d1->transactionXId().isNone());
    EXPECT_TRUE(d2->transactionXId().isNone());
    EXPECT_FALSE(recovered(xa.xid));
}

TEST_F(MysqlXa, AFailingBlockRollsBothBranchesBack) {
    TransactionXa xa({d1, d2});
    const std::string q = "'" + xa.xid + "'";
    capture([&] {
        EXPECT_THROW(xa.run([&] {
            d1->execute("INSERT INTO t VALUES (1)");
            d2->execute("INSERT INTO t VALUES (2)");
            throw std::runtime_error("block failed");
        }),
                     std::runtime_error);
    });
    const Sent log = sent();
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[8], (std::pair<std::string, std::string>{"one", "XA ROLLBACK " + q}));
    EXPECT_EQ(log[9], (std::pair<std::string, std::string>{"two", "XA ROLLBACK " + q}));
    EXPECT_EQ(rowsOne(), "");
    EXPECT_EQ(rowsTwo(), "");
    EXPECT_TRUE(d1->transactionXId().isNone());
    EXPECT_TRUE(d2->transactionXId().isNone());
}

TEST_F(MysqlXa, ABranchThatCannotStartLeavesNoOtherOpen) {
    // A driver without XA operations.
    std::shared_ptr<BaseDriver> lite;
    capture([&] { lite = db.connect("lite"); });
    TransactionXa mixed({d1, lite, d2});
    const std::string q = "'" + mixed.xid + "'";
    bool ran = false;
    capture([&] {
        try {
            mixed.run([&] { ran = true; });
            ADD_FAILURE() << "an SQLite driver has no XA operations";
        } catch (const AttributeError& e) {
            EXPECT_STREQ(e.what(), "'Sqlite_Link' object has no attribute 'startTransXa'");
        }
    });
    EXPECT_FALSE(ran);
    // The branch started on the first driver is ended and rolled back; the third driver
    // is never touched.
    EXPECT_EQ(sent(), (Sent{{"one", "XA START " + q},
                            {"one", "XA END " + q},
                            {"one", "XA PREPARE " + q},
                            {"one", "XA ROLLBACK " + q}}));
    EXPECT_TRUE(d1->transactionXId().isNone());

    // A server that refuses the branch: the id is already in use there.
    TransactionXa refused({d1, d2});
    second.exec("XA START '" + refused.xid + "'");
    capture([&] {
        try {
            refused.enter();
            ADD_FAILURE() << "the second server must refuse the id";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("XAER_DUPID"), std::string::npos) << e.what();
        }
    });
    second.exec("XA END '" + refused.xid + "'");
    second.exec("XA ROLLBACK '" + refused.xid + "'");
    EXPECT_TRUE(d1->transactionXId().isNone());
    EXPECT_TRUE(d2->transactionXId().isNone());
    EXPECT_FALSE(recovered(refused.xid));
    // Outside a transaction again, the first driver's writes are committed one by one.
    capture([&] { d1->execute("INSERT INTO t VALUES (7)"); });
    EXPECT_EQ(rowsOne(), "7");
}

TEST_F(MysqlXa, ABranchLostWhilePreparingTakesTheOtherDownWithIt) {
    TransactionXa xa({d1, d2});
    capture([&] {
        try {
            xa.run([&] {
                d1->execute("INSERT INTO t VALUES (1)");
                d2->execute("INSERT INTO t VALUES (2)");
                second.exec("KILL CONNECTION " + std::to_string(session2));
            });
            ADD_FAILURE() << "the second branch cannot be prepared";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << e.what();
        }
    });
    // The first branch was prepared, then rolled back; the lost one went with its
    // session. Neither driver keeps the id, so neither stays inside a transaction.
    const std::string q = "'" + xa.xid + "'";
    const Sent log = sent();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), (std::pair<std::string, std::string>{"one", "XA ROLLBACK " + q}));
    EXPECT_TRUE(d1->transactionXId().isNone());
    EXPECT_TRUE(d2->transactionXId().isNone());
    EXPECT_FALSE(recovered(xa.xid));
    EXPECT_EQ(rowsOne(), "");
    EXPECT_EQ(rowsTwo(), "");
    capture([&] { d1->execute("INSERT INTO t VALUES (8)"); });
    EXPECT_EQ(rowsOne(), "8");
    // The lost branch's rollback acknowledged the loss: the next statement on its driver
    // opens a new session and works the first time.
    capture([&] { EXPECT_EQ(d2->execute("INSERT INTO t VALUES (9)"), Value(1)); });
    EXPECT_EQ(d2->getLastError(), Value(""));
    EXPECT_EQ(rowsTwo(), "9");
}

// A branch whose session is lost after it was prepared stays prepared on its server, with
// its locks, until someone finishes it: its own driver does, in a new session. A branch
// lost before it was prepared is gone, rolled back by the server with its session.
TEST_F(MysqlXa, ABranchWhoseSessionWasLostIsFinishedThroughItsDriver) {
    int row = 0;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        const std::string id = "`lost-prepared-" + std::string(commit ? "commit" : "rollback") + "`";
        const std::uint64_t session = sessionId(*d2);
        ++row;
        capture([&] {
            for (const auto& d : {d1, d2}) {
                xa(*d).startTransXa(id);
                d->execute("INSERT INTO t VALUES (" + std::to_string(row) + ")");
            }
            xa(*d1).prepareXa(id);
            xa(*d2).prepareXa(id);
        });
        second.exec("KILL CONNECTION " + std::to_string(session));
        EXPECT_TRUE(recovered(id)) << "the prepared branch outlives its session";
        capture([&] {
            if (commit) {
                xa(*d1).commitXa(id);
                EXPECT_NO_THROW(xa(*d2).commitXa(id));
            } else {
                xa(*d1).rollbackXa(id);
                EXPECT_NO_THROW(xa(*d2).rollbackXa(id));
            }
        });
        EXPECT_TRUE(d2->transactionXId().isNone());
        EXPECT_FALSE(recovered(id));
        EXPECT_NE(sessionId(*d2), session);
    }
    EXPECT_EQ(rowsOne(), "1");
    EXPECT_EQ(rowsTwo(), "1");

    // Lost before it was prepared: rolling it back finds nothing left to do, committing it
    // says it is gone. Either way the id is forgotten and the driver works outside XA.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const std::string id = "`lost-started-" + std::string(commit ? "commit" : "rollback") + "`";
        const std::uint64_t session = sessionId(*d2);
        capture([&] {
            xa(*d2).startTransXa(id);
            d2->execute("INSERT INTO t VALUES (9)");
        });
        second.exec("KILL CONNECTION " + std::to_string(session));
        capture([&] {
            if (!commit) {
                EXPECT_NO_THROW(xa(*d2).rollbackXa(id));
                return;
            }
            try {
                xa(*d2).commitXa(id);
                ADD_FAILURE() << "a branch that is gone was reported committed";
            } catch (const TransactionLostError& e) {
                EXPECT_NE(std::string(e.what()).find("is gone"), std::string::npos) << e.what();
            }
        });
        EXPECT_TRUE(d2->transactionXId().isNone());
        EXPECT_FALSE(recovered(id));
        capture([&] { EXPECT_EQ(d2->execute("INSERT INTO t VALUES (3)"), Value(1)); });
    }
    EXPECT_EQ(rowsTwo(), "1,3,3");
}

// The clean-up after a branch that cannot start rolls back the branches already started.
// When a rollback's answer never comes, that branch may still be prepared: the scope says
// its outcome is unknown instead of the failure that started the clean-up, which would pass
// for "all rolled back".
TEST_F(MysqlXa, ACleanUpThatLeavesABranchInDoubtSaysSo) {
    HoldingProxy proxy(mariadb().host, mariadb().port);
    std::shared_ptr<BaseDriver> held, lite;
    capture([&] {
        held = openDriver(mysqlConfig(a.name(), Map{{"trigger_sql", false},
                                                      {"host", "127.0.0.1"},
                                                      {"port", proxy.port()},
                                                      {"read_timeout", 1}}));
        lite = db.connect("lite");
    });
    TransactionXa scope({held, lite});
    capture([&] {
        // The answers to the first XA START, and to the clean-up's XA END and XA PREPARE,
        // come; the one to its XA ROLLBACK does not.
        proxy.split(std::chrono::seconds(2), 3);
        try {
            scope.run([] {});
            ADD_FAILURE() << "an SQLite driver has no XA operations";
        } catch (const TransactionInDoubtError& e) {
            EXPECT_NE(std::string(e.what()).find("XA ROLLBACK"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("unknown"), std::string::npos) << e.what();
        }
    });
    EXPECT_TRUE(held->transactionXId().isNone());
    // Finishing it again settles it (the split session carried the rollback out, or this does).
    capture([&] { xa(*held).rollbackXa(scope.xid); });
    EXPECT_FALSE(recovered(scope.xid));
}

TEST_F(MysqlXa, TheManagerForwardsTheXaOperationsToItsDefaultDriver) {
    const Value id = "`manager`";
    capture([&] {
        db.startTransXa(id);
        db.execute("INSERT INTO t VALUES (5)");
        db.call("prepareXa", List{id});
    });
    EXPECT_TRUE(recovered("`manager`"));
    capture([&] { db.call("commitXa", List{id}); });
    EXPECT_EQ(rowsOne(), "5");
    EXPECT_TRUE(d1->transactionXId().isNone());
}

}  // namespace
