// TLS of the MySQL client layer: a configuration that asks for TLS gives no credential to a
// server before TLS is up and the server's certificate checks out, and a TLS server that
// stops answering holds up a connection attempt no longer than over TCP. Against the
// fixture's MariaDB server (TLS with a certificate of the test CA,
// tests/support/tls_certificates.sh), directly or through a relay that stops its answers
// (tests/support/holding_proxy.h), and fake servers that only play the login and keep what
// they receive (tests/support/fake_mysql_server.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/mysql_client.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/mariadb.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/watchdog.h"

using namespace Quendrix;
using namespace Quendrix::detail::mysql;
using Quendrix::test::AdminSession;
using Quendrix::test::HoldingProxy;
using Quendrix::test::mariadb;
using Quendrix::test::tlsFile;

namespace {

// Connector/C's codes: a TLS failure, and a login method the session does not allow.
constexpr int kTlsError = 2026;
constexpr int kLoginMethodRefused = 5010;
constexpr int kAccessDenied = 1045;

Map withOptions(Map base, const Map& extra) {
    for (const auto& [k, v] : extra) base.set(k, v);
    return base;
}

// The error code of opening a connection with `options`, 0 when it opens.
int openError(const Map& options) {
    try {
        Connection::open(options);
        return 0;
    } catch (const DatabaseError& e) {
        return e.code();
    }
}

// A fake server, running until the object goes. Several start side by side: each is
// waited for at the first call of port().
class FakeServer {
public:
    explicit FakeServer(const std::vector<std::string>& options)
        : capture_((dir_.path() / "capture").string()), process_(argv(capture_, options)) {}

    int port() {
        if (port_ == 0) port_ = std::stoi(process_.readLine());
        return port_;
    }

    // What it received since the last call.
    std::string take() {
        std::ifstream in(capture_, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(capture_, std::ios::trunc);
        return got;
    }

private:
    static std::vector<std::string> argv(const std::string& capture, const std::vector<std::string>& options) {
        const std::string script = std::string(QUENDRIX_SOURCE_DIR) + "/tests/support/fake_mysql_server.py";
        std::vector<std::string> args{QUENDRIX_PYTHON3, script, capture};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    test::TempDir dir_;
    std::string capture_;
    test::Background process_;
    int port_ = 0;
};

TEST(MysqlTls, FakeServersGetNoPasswordUnlessTheyProveWhoTheyAre) {
    const std::string user = "qx_fake_login", secret = "qx-fake-secret-7f3a";
    FakeServer noTls({}), noTlsNative({"--plugin", "mysql_native_password", "--accept"}),
        tls({"--tls", tlsFile("server.pem"), tlsFile("server-key.pem")}),
        tlsSha2({"--tls", tlsFile("server.pem"), tlsFile("server-key.pem"), "--plugin", "caching_sha2_password"}),
        wrongHost({"--tls", tlsFile("wrong-host.pem"), tlsFile("wrong-host-key.pem")});
    const Map unverified{{"ssl", Map{}}, {"ssl_verify_cert", false}};
    const Value ca = tlsFile("ca.pem");

    struct Case {
        const char* what;
        FakeServer& server;
        Map tls;
        int error;
        bool loginSent, passwordSent;
    };
    const Case cases[] = {
        // The fake servers do ask for the password in the clear: a session without TLS hands
        // it over, and so does one whose server proved who it is.
        {"no TLS asked", noTls, {}, kAccessDenied, true, true},
        {"verified TLS", tls, {{"ssl_ca", ca}}, kAccessDenied, true, true},

        // A server that offers no TLS gets nothing of the login.
        {"ssl_ca", noTls, {{"ssl_ca", ca}}, kTlsError, false, false},
        {"ssl.ca", noTls, {{"ssl", Map{{"ca", ca}}}}, kTlsError, false, false},
        {"ssl_verify_cert", noTls, {{"ssl_verify_cert", true}}, kTlsError, false, false},
        {"ssl_verify_identity", noTls, {{"ssl_verify_identity", true}}, kTlsError, false, false},
        {"ssl_cert", noTls, {{"ssl_cert", tlsFile("server.pem")}, {"ssl_key", tlsFile("server-key.pem")}},
         kTlsError, false, false},
        {"no TLS offered, a relay's greeting", noTlsNative, {{"ssl_ca", ca}}, kTlsError, false, false},
        // Not verifying, no login method that sends the password is allowed, and a session
        // without TLS is still refused (after a login that proves the password without it).
        {"unverified, clear text asked", noTls, unverified, kLoginMethodRefused, false, false},
        {"unverified, no TLS offered", noTlsNative, unverified, kTlsError, true, false},
        {"unverified TLS, clear text asked", tls, unverified, kLoginMethodRefused, false, false},
        {"unverified TLS, caching_sha2_password", tlsSha2, unverified, kLoginMethodRefused, false, false},

        // The host name is checked whenever the certificate is: turning it off does nothing.
        {"another host's certificate", wrongHost, {{"ssl_ca", ca}, {"ssl_verify_identity", false}}, kTlsError,
         false, false},
        {"another host's, check_hostname off", wrongHost, {{"ssl", Map{{"ca", ca}, {"check_hostname", false}}}},
         kTlsError, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Map options = withOptions(
            Map{{"host", "127.0.0.1"}, {"port", c.server.port()}, {"user", user}, {"password", secret}}, c.tls);
        EXPECT_EQ(openError(options), c.error);
        const std::string got = c.server.take();
        EXPECT_EQ(got.find(user) != std::string::npos, c.loginSent) << got;
        EXPECT_EQ(got.find(secret) != std::string::npos, c.passwordSent) << got;
    }
}

// The fixture's server, with an account of the test's own (its name holds the process id,
// as tests run side by side) that requires TLS, so that the general log tells its logins
// apart.
class RealServer : public ::testing::Test {
protected:
    const std::string user = "qx_tls_" + std::to_string(::getpid());
    const std::string password = "qx-tls-Secret-1";
    AdminSession admin;

    void SetUp() override {
        admin.exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
        admin.exec("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + password + "' REQUIRE SSL");
    }
    void TearDown() override { admin.exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'"); }

    Map account(const Map& tls) const {
        const auto& s = mariadb();
        return withOptions(Map{{"host", s.host}, {"port", s.port}, {"user", user}, {"password", password}}, tls);
    }
    // The logins the server has seen for the account, refused ones included.
    int logins() {
        return std::stoi(admin
                             .scalar("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Connect'"
                                     " AND argument LIKE '" + user + "@%'")
                             .value_or("-1"));
    }
    static std::string cipher(Connection& c) {
        Cursor cur = c.cursor();
        cur.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        return cur.fetchone().asMap().get("Value").str();
    }
};

TEST_F(RealServer, RefusesBeforeTheLoginWhenTheCertificateDoesNotCheckOut) {
    const Value otherCa = tlsFile("other-ca.pem");
    const Map refused[] = {
        {{"ssl_ca", otherCa}},
        {{"ssl", Map{{"ca", otherCa}}}},
        {{"ssl_ca", otherCa}, {"ssl_verify_identity", false}},
        // Without a CA the operating system's store decides, and it does not know the test CA.
        {{"ssl_verify_cert", true}},
        {{"ssl_verify_identity", true}},
        {{"ssl", Map{}}},
        {{"ssl_cert", tlsFile("server.pem")}, {"ssl_key", tlsFile("server-key.pem")}},
        // Not verifying, Connector/C still checks the chain against a CA that is given.
        {{"ssl_ca", otherCa}, {"ssl_verify_cert", false}},
    };
    const int before = logins();
    for (const Map& tls : refused) {
        SCOPED_TRACE(Value(tls).repr());
        EXPECT_EQ(openError(account(tls)), kTlsError);
        EXPECT_EQ(logins(), before);
    }
}

TEST_F(RealServer, ConnectsEncryptedWhenTheServerProvesWhoItIs) {
    const Value ca = tlsFile("ca.pem");
    const Map accepted[] = {
        {{"ssl_ca", ca}},
        {{"ssl", Map{{"ca", ca}, {"check_hostname", true}}}},
        {{"ssl_ca", ca}, {"ssl_verify_cert", true}, {"ssl_verify_identity", true}},
        // Encrypted without verifying, when that is asked for explicitly.
        {{"ssl", Map{}}, {"ssl_verify_cert", false}},
    };
    for (const Map& tls : accepted) {
        SCOPED_TRACE(Value(tls).repr());
        const int before = logins();
        auto c = Connection::open(account(tls));
        EXPECT_NE(cipher(*c), "");
        EXPECT_EQ(logins(), before + 1);
    }

    // The operating system's store serves when no CA is given.
    ::setenv("SSL_CERT_FILE", tlsFile("ca.pem").c_str(), 1);
    const int systemStore = openError(account({{"ssl_verify_cert", true}}));
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(systemStore, 0);

    // ssl_disabled wins over every other TLS setting: the session goes in the clear.
    const auto& s = mariadb();
    auto clear = Connection::open(Map{{"host", s.host}, {"port", s.port}, {"user", s.user}, {"password", s.password},
                                      {"ssl_ca", tlsFile("other-ca.pem")}, {"ssl_verify_cert", true},
                                      {"ssl_disabled", true}});
    EXPECT_EQ(cipher(*clear), "");
}

// How an attempt with `options` ended: "connected", "bounded" (ConnectionLostError for
// running out of connect_timeout, `seconds`), or what else it raised.
std::string attemptOutcome(const Map& options, int seconds) {
    try {
        Connection::open(options);
        return "connected";
    } catch (const ConnectionLostError& e) {
        const std::string bound = "within " + std::to_string(seconds) + " s (connect_timeout)";
        if (std::string(e.what()).find(bound) != std::string::npos) return "bounded";
        return "lost: " + std::string(e.what());
    } catch (const std::exception& e) {
        return "failed: " + std::string(e.what());
    }
}

// A TLS server that stops answering anywhere in the connection: right after the ClientHello,
// inside a record of its handshake, at the session tickets, the login, the initial command
// and each of the session's settings. A relay passes the server's greeting and its first
// `records` TLS records, and `bytes` bytes of the next one; every attempt ends by its own
// bound. Past the last record it connects.
TEST_F(RealServer, EveryAttemptEndsWithinItsBoundWhereverTheServerStops) {
    constexpr int kMostRecords = 24;
    struct Freeze {
        int records;
        std::size_t bytes;
        std::string outcome;
    };
    std::vector<Freeze> freezes;
    for (int records = 0; records < kMostRecords; ++records)
        for (const std::size_t bytes : {0, 7})  // at the end of a record, inside the next one
            freezes.push_back({records, bytes, {}});
    {
        const test::Watchdog watchdog(std::chrono::seconds(180), "connection attempts to TLS servers that stop");
        std::vector<std::thread> attempts;
        for (Freeze& freeze : freezes)
            attempts.emplace_back([this, &freeze] {
                HoldingProxy proxy(mariadb().host, mariadb().port);
                proxy.freezeTls(freeze.records, freeze.bytes);
                freeze.outcome = attemptOutcome(
                    withOptions(account({{"ssl_ca", tlsFile("ca.pem")}}),
                                {{"port", proxy.port()}, {"connect_timeout", 2}, {"init_command", "SET @qx_tls = 1"},
                                 {"sql_mode", "ANSI_QUOTES"}, {"charset", "latin1"}}),
                    2);
            });
        for (std::thread& attempt : attempts) attempt.join();
    }
    int whole = kMostRecords;  // the records of a whole attempt
    for (const Freeze& freeze : freezes)
        if (freeze.bytes == 0 && freeze.outcome == "connected") whole = std::min(whole, freeze.records);
    ASSERT_LT(whole, kMostRecords) << "no attempt connected";
    EXPECT_GE(whole, 6) << "the handshake, the login and the settings";
    for (const Freeze& freeze : freezes) {
        SCOPED_TRACE("cut after " + std::to_string(freeze.records) + " records and " + std::to_string(freeze.bytes) +
                     " bytes");
        EXPECT_EQ(freeze.outcome, freeze.records < whole ? "bounded" : "connected");
    }
}

// A server that answers one byte at a time, each soon enough for any single wait but all of
// it far slower than the bound: the attempt ends within connect_timeout all the same, over
// TLS (whose handshake reads the socket by itself) as in the clear.
TEST_F(RealServer, AnAttemptEndsWithinItsBoundWhenTheServerAnswersByTheByte) {
    const auto& s = mariadb();
    const Map cases[] = {
        account({{"ssl_ca", tlsFile("ca.pem")}}),
        {{"user", s.user}, {"password", s.password}},
    };
    for (const Map& options : cases) {
        SCOPED_TRACE(options.contains("ssl_ca") ? "TLS" : "in the clear");
        HoldingProxy proxy(s.host, s.port);
        proxy.drip(std::chrono::milliseconds(200));
        const test::Watchdog watchdog(std::chrono::seconds(120), "a connection attempt to a server that drips");
        EXPECT_EQ(attemptOutcome(withOptions(options, {{"host", "127.0.0.1"}, {"port", proxy.port()},
                                                       {"connect_timeout", 1}}),
                                 1),
                  "bounded");
    }
}

// The attempt's bound ends with it: a session that came up over TLS within a short
// connect_timeout waits for an answer as long as its read_timeout says.
TEST_F(RealServer, ASessionKeepsItsOwnTimeoutsOnceUp) {
    auto c = Connection::open(account({{"ssl_ca", tlsFile("ca.pem")}, {"connect_timeout", 1}, {"read_timeout", 6}}));
    Cursor cur = c->cursor();
    cur.execute("SELECT SLEEP(2) AS slept");
    EXPECT_EQ(cur.fetchone(), Value(Map{{"slept", 0}}));
}

}  // namespace
