// The XA scope over MariaDB connections that the manager hands out, on two servers of their
// own (the fixtures "mariadb" and "mariadb_pair"), as the servers see them: the statements
// in order with one id, the ids cleared afterwards, and the clean-up after a branch that
// fails while it is started or prepared. Also how a branch whose session was lost is
// finished, on those servers and on a third one the test starts and restarts itself.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/conn_hub.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "Quendrix/database/driver/transaction/xa_commitflow.h"
#include "Quendrix/helper/services.h"
#include "tests/database/driver/mysql_driver.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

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

// A MariaDB server of the test's own, which it may restart (the fixtures' servers serve
// other tests at the same time): mariadb_server.sh with a state directory under the build
// tree, where a start first stops a server that an interrupted run left behind. Stopped
// when the object goes.
class OwnServer {
public:
    OwnServer() : state_(std::string(QUENDRIX_BUILD_DIR) + "/tests/mariadb-own-xa") {
        // It offers TLS, as the fixtures' servers do.
        script("start", {"--ssl-ca=" + tlsFile("ca.pem"), "--ssl-cert=" + tlsFile("server.pem"),
                         "--ssl-key=" + tlsFile("server-key.pem")});
        server_ = readServerFile(state_ + "/server.env");
    }
    ~OwnServer() {
        try {
            script("stop");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const MariaDbServer& server() const { return server_; }
    // Stops the server and starts it again on the same data directory, port and socket: a new
    // run, whose session ids start again from the bottom. Waits first until the present run
    // has been up 3 s, so that the two runs' starts are seconds apart.
    void restart() {
        {
            AdminSession admin(server_);
            const std::string up = "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                                   " WHERE VARIABLE_NAME = 'UPTIME'";
            while (std::stoll(admin.scalar(up).value_or("0")) < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        script("restart");
    }

private:
    void script(const std::string& action, const std::vector<std::string>& options = {}) {
        std::vector<std::string> command{"/bin/bash", std::string(QUENDRIX_SOURCE_DIR) + "/tests/support/mariadb_server.sh",
                                         action, state_};
        command.insert(command.end(), options.begin(), options.end());
        const ProcessResult r = runProcess(command);
        if (r.status != 0) throw std::runtime_error("mariadb_server.sh " + action + " failed: " + r.err);
    }

    std::string state_;
    MariaDbServer server_;
};

// What finishing a branch told: "done" when the call returned, "gone" for a branch reported
// gone with its session, "unknown" for an outcome in doubt, else the failure.
std::string outcome(const std::function<void()>& call) {
    try {
        capture(call);
        return "done";
    } catch (const TransactionInDoubtError&) {
        return "unknown";
    } catch (const TransactionLostError& e) {
        return std::string(e.what()).find(" is gone: ") != std::string::npos ? "gone" : std::string("lost: ") + e.what();
    } catch (const DatabaseError& e) {
        return "failed " + std::to_string(e.code()) + ": " + e.what();
    }
}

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
            if (statement != "SELECT CONNECTION_ID() AS id" && statement != Quendrix::detail::mysql::kIdentityQuery)
                out.emplace_back(connection, statement);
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
                EXPECT_EQ(std::string(e.what()).rfind("the XA branch " + Value(id).repr() + " is gone: ", 0), 0u)
                    << e.what();
            }
        });
        EXPECT_TRUE(d2->transactionXId().isNone());
        EXPECT_FALSE(recovered(id));
        capture([&] { EXPECT_EQ(d2->execute("INSERT INTO t VALUES (3)"), Value(1)); });
    }
    EXPECT_EQ(rowsTwo(), "1,3,3");
}

// The clean-up after a failed start or prepare rolls back the branches already started. It
// reports what it leaves: when a rollback's answer never comes, that branch may still be
// prepared, and the scope says its outcome is unknown in place of the failure that started
// the clean-up, which would pass for "all rolled back"; when a prepare's answer never came
// and the clean-up then rolled every branch back, the outcome is no longer unknown.
TEST_F(MysqlXa, ACleanUpReportsTheOutcomeItLeaves) {
    struct Case {
        const char* what;
        bool withLite;  // a driver without XA operations follows, so the scope fails to start
        int passing;    // answers that still come once the server's are held
        const char* raises;
        const char* says;
    };
    const Case cases[] = {
        // The answers to the session's question who it is and to the XA START, and to the
        // clean-up's XA END and XA PREPARE, come; the one to its XA ROLLBACK does not.
        {"the clean-up's XA ROLLBACK gets no answer", true, 4, "TransactionInDoubtError", "XA ROLLBACK"},
        // The answer to the XA END comes, the one to the XA PREPARE does not; the clean-up
        // ends the lost session and rolls the branch back in a new one.
        {"the XA PREPARE gets no answer", false, 1, "TransactionLostError", "was rolled back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingProxy proxy(mariadb().host, mariadb().port);
        std::shared_ptr<BaseDriver> held, lite;
        capture([&] {
            held = openDriver(mysqlConfig(a.name(), Map{{"trigger_sql", false},
                                                          {"host", "127.0.0.1"},
                                                          {"port", proxy.port()},
                                                          {"read_timeout", 1}}));
            lite = db.connect("lite");
        });
        TransactionXa scope(c.withLite ? TransactionXa::Connects{held, lite} : TransactionXa::Connects{held});
        std::string raised = "nothing";
        {
            const Watchdog watchdog(std::chrono::seconds(120), c.what);
            capture([&] {
                try {
                    if (c.withLite) proxy.split(std::chrono::seconds(2), c.passing);
                    scope.run([&] {  // runs only once every branch has started
                        held->execute("INSERT INTO t VALUES (1)");
                        proxy.split(std::chrono::seconds(2), c.passing);
                    });
                } catch (const Error& e) {
                    raised = e.kind();
                    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
                }
            });
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_TRUE(held->transactionXId().isNone());
        // Finishing a branch in doubt again settles it (the split session carried the rollback
        // out, or this does); a branch rolled back is settled already.
        if (raised == "TransactionInDoubtError") capture([&] { xa(*held).rollbackXa(scope.xid); });
        EXPECT_FALSE(recovered(scope.xid));
    }
    EXPECT_EQ(rowsOne(), "");
}

// Only the branch that was open on the lost session can have gone with it. For a branch that
// another client holds, the server's "no such id" is what it is: the driver reports it neither
// rolled back nor gone, and the branch stays with its owner.
TEST_F(MysqlXa, OnlyTheBranchOfTheLostSessionIsTakenForGoneWithIt) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commitXa" : "rollbackXa");
        const std::string mine = std::string("`mine-") + (commit ? "commit" : "rollback") + "`";
        const std::string theirs = std::string("`theirs-") + (commit ? "commit" : "rollback") + "`";
        const std::uint64_t session = sessionId(*d1);
        capture([&] {
            xa(*d1).startTransXa(mine);
            d1->execute("INSERT INTO t VALUES (1)");
        });
        a.admin().exec("KILL CONNECTION " + std::to_string(session));
        AdminSession owner;
        owner.exec("XA START '" + theirs + "'");
        owner.exec("INSERT INTO `" + a.name() + "`.t VALUES (2)");
        owner.exec("XA END '" + theirs + "'");
        owner.exec("XA PREPARE '" + theirs + "'");
        const auto finish = [&](const std::string& id) {
            return [&, id] { commit ? xa(*d1).commitXa(id) : xa(*d1).rollbackXa(id); };
        };
        EXPECT_EQ(outcome(finish(theirs)).substr(0, 12), "failed 1397:");
        EXPECT_TRUE(recovered(theirs));
        owner.exec("XA COMMIT '" + theirs + "'");
        EXPECT_EQ(outcome(finish(mine)), commit ? "gone" : "done");
    }
    EXPECT_EQ(rowsOne(), "2,2");
}

// A lost session is ended only where the server proves it the driver's own: the same run of
// the same server, listing its id with the session's client address and user. One of a run
// that has ended since is over, so the server's "no such id" for its branch holds; where the
// server cannot prove it (another server behind the address), the outcome stays unknown and
// nothing is ended. No other client's session is touched, whoever took the id. A session that
// set its own clock is told by its server's run all the same. The server the lost sessions
// were on is one of the test's own, which it restarts.
TEST_F(MysqlXa, ALostSessionIsEndedOnlyWhereTheServerProvesItTheDriversOwn) {
    OwnServer own;
    const std::string t = "`" + a.name() + "`.t";
    // Another user, whose session may take a lost session's id after a restart; and an account
    // that this server and the second one know alike, for a driver whose address leads to one,
    // then to the other.
    AdminSession ownAdmin(own.server());
    for (const std::string& sql : {"CREATE DATABASE `" + a.name() + "`", "CREATE TABLE " + t + " (id INT) ENGINE=InnoDB",
                                   std::string("CREATE USER 'bystander'@'127.0.0.1' IDENTIFIED BY 'bystander'"),
                                   "GRANT ALL ON `" + a.name() + "`.* TO 'bystander'@'127.0.0.1'"})
        ownAdmin.exec(sql);
    for (const std::string& sql : {std::string("CREATE OR REPLACE USER 'roamer'@'127.0.0.1' IDENTIFIED BY 'roamer'"),
                                   "GRANT ALL ON `" + a.name() + "`.* TO 'roamer'@'127.0.0.1'"}) {
        ownAdmin.exec(sql);
        second.exec(sql);
    }
    const auto preparedHere = [&](const std::string& xid) {
        AdminSession admin(own.server());
        for (const auto& row : admin.rows("XA RECOVER"))
            if (row[3] == xid) return true;
        return false;
    };
    const auto killsSent = [&](std::uint64_t session) {
        std::vector<std::string> kills;
        for (const auto& row : AdminSession(own.server())
                                   .rows("SELECT argument FROM mysql.general_log WHERE argument LIKE 'KILL%'"
                                         " AND thread_id = " +
                                         std::to_string(session)))
            kills.push_back(row[0].value_or(""));
        return kills;
    };
    enum class Loss { Restart, AnotherServer, Split };
    struct Case {
        const char* what;
        Loss loss;
        bool anotherUser;  // the session that takes the lost id after a restart is another user's
        bool commit;
        const char* told;
        const char* clock = nullptr;  // the lost session's own clock (SET timestamp)
        bool tls = false;
    };
    const Case cases[] = {
        {"a restart, the id now another session's of the same user", Loss::Restart, false, false, "done"},
        {"a restart, the id now another user's session", Loss::Restart, true, true, "gone"},
        {"another server behind the address", Loss::AnotherServer, false, false, "unknown"},
        // The session's clock moves the server's Uptime as well; the run is the same, and the
        // session that lives on across the split holds the prepared branch until it is ended.
        {"a split after XA PREPARE, the session's clock set back", Loss::Split, false, false, "done", "1000000000"},
        {"a split after XA PREPARE over TLS, the session's clock set back", Loss::Split, false, true, "done",
         "1000000000", true},
        {"a split after XA PREPARE, the session's clock set ahead", Loss::Split, false, true, "done", "2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "`identity-" + std::to_string(&c - cases) + "`";
        const int written = 100 + static_cast<int>(&c - cases);
        Map config{{"trigger_sql", false}};
        std::unique_ptr<HoldingProxy> proxy;
        if (c.loss == Loss::Split) {
            proxy = std::make_unique<HoldingProxy>(own.server().host, own.server().port);
            config.set("host", "127.0.0.1");
            config.set("port", proxy->port());
            config.set("username", own.server().user);
            config.set("password", own.server().password);
            config.set("read_timeout", 1);
            if (c.tls) config.set("ssl_ca", tlsFile("ca.pem"));
            std::shared_ptr<BaseDriver> d = openDriver(mysqlConfig(a.name(), config));
            const std::uint64_t lost = sessionId(*d);
            std::string prepared;
            {
                const Watchdog watchdog(std::chrono::seconds(120), c.what);
                capture([&] {
                    d->execute(std::string("SET timestamp = ") + c.clock);
                    xa(*d).startTransXa(id);
                    d->execute("INSERT INTO t VALUES (" + std::to_string(written) + ")");
                    // The answer to XA END comes, the one to XA PREPARE does not; the server's
                    // session lives on for a minute after the driver gives up on it.
                    proxy->split(std::chrono::seconds(60), 1);
                });
                prepared = outcome([&] { xa(*d).prepareXa(id); });
            }
            EXPECT_EQ(prepared, "unknown");
            EXPECT_TRUE(preparedHere(id));
            std::string told;
            {
                const Watchdog watchdog(std::chrono::seconds(120), c.what);
                told = outcome([&] { c.commit ? xa(*d).commitXa(id) : xa(*d).rollbackXa(id); });
            }
            EXPECT_EQ(told, c.told);
            // The driver ended its own session, and only that one, and then finished the branch.
            EXPECT_FALSE(preparedHere(id));
            EXPECT_EQ(killsSent(sessionId(*d)), std::vector<std::string>{"KILL CONNECTION " + std::to_string(lost)});
            EXPECT_EQ(AdminSession(own.server())
                          .scalar("SELECT COUNT(*) FROM " + t + " WHERE id = " + std::to_string(written))
                          .value_or(""),
                      c.commit ? "1" : "0");
            capture([&] { d->close(); });
            continue;
        }
        if (c.loss == Loss::Restart) {
            // Room below the driver's session id, for sessions of the next run to take it.
            std::vector<std::unique_ptr<AdminSession>> room;
            for (int i = 0; i < 8; ++i) room.push_back(std::make_unique<AdminSession>(own.server()));
            config.set("host", own.server().host);
            config.set("port", own.server().port);
            config.set("username", own.server().user);
            config.set("password", own.server().password);
        } else {
            proxy = std::make_unique<HoldingProxy>(own.server().host, own.server().port);
            config.set("host", "127.0.0.1");
            config.set("port", proxy->port());
            config.set("username", "roamer");
            config.set("password", "roamer");
        }
        std::shared_ptr<BaseDriver> d = openDriver(mysqlConfig(a.name(), config));
        const std::uint64_t lost = sessionId(*d);
        capture([&] {
            xa(*d).startTransXa(id);
            d->execute("INSERT INTO t VALUES (1)");
            if (c.loss == Loss::AnotherServer) xa(*d).prepareXa(id);
        });
        std::vector<std::unique_ptr<AdminSession>> bystanders;
        AdminSession* holder = nullptr;
        if (c.loss == Loss::Restart) {
            own.restart();
            // Sessions of the new run, each in a transaction, until one has the lost session's id.
            MariaDbServer as = own.server();
            if (c.anotherUser) as.user = as.password = "bystander";
            while (!holder) {
                auto session = std::make_unique<AdminSession>(as);
                const std::uint64_t taken = std::stoull(session->scalar("SELECT CONNECTION_ID()").value_or("0"));
                ASSERT_LE(taken, lost) << "the new run did not hand out the lost session's id again";
                session->exec("START TRANSACTION");
                session->exec("INSERT INTO " + t + " VALUES (" + std::to_string(taken) + ")");
                if (taken == lost) holder = session.get();
                bystanders.push_back(std::move(session));
            }
        } else {
            AdminSession(own.server()).exec("KILL CONNECTION " + std::to_string(lost));
            proxy->sync();
            // The server the address now leads to has handed out ids beyond the lost one, so
            // ids alone do not tell the sessions apart.
            for (std::uint64_t next = 0; next <= lost;)
                next = std::stoull(SecondSession().rows("SELECT CONNECTION_ID()")[0][0].value_or("0"));
            proxy->retarget(second.server().host, second.server().port);
        }
        std::string told;
        {
            const Watchdog watchdog(std::chrono::seconds(120), c.what);
            told = outcome([&] { c.commit ? xa(*d).commitXa(id) : xa(*d).rollbackXa(id); });
        }
        EXPECT_EQ(told, c.told);
        if (holder) {
            // The session that took the id lives on, with its transaction.
            EXPECT_NO_THROW(holder->exec("COMMIT"));
            EXPECT_EQ(AdminSession(own.server())
                          .scalar("SELECT COUNT(*) FROM " + t + " WHERE id = " + std::to_string(lost))
                          .value_or(""),
                      "1");
        } else {
            // Nothing was sent to end a session on the server the address now leads to, and
            // the branch lives on on the server it was prepared on.
            EXPECT_TRUE(second.rows("SELECT argument FROM mysql.general_log WHERE argument LIKE 'KILL%' AND thread_id = " +
                                    std::to_string(sessionId(*d)))
                            .empty());
            EXPECT_TRUE(preparedHere(id));
            // Once the address leads back to that server, the branch is finished there.
            proxy->retarget(own.server().host, own.server().port);
            capture([&] { d->close(); });
            EXPECT_EQ(outcome([&] { xa(*d).rollbackXa(id); }), "done");
            EXPECT_FALSE(preparedHere(id));
        }
    }
    second.exec("DROP USER 'roamer'@'127.0.0.1'");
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
