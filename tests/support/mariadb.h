// The MariaDB server of the MySQL tests (started by the CTest fixture, see
// mariadb_server.sh) and a plain Connector/C session to inspect it, independent of the
// code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;

namespace Quendrix::test {

struct MariaDbServer {
    std::string host;
    int port = 0;
    std::string socket;
    std::string user;
    std::string password;
};

// The server's address. The values QUENDRIX_MARIADB_HOST, _PORT, _SOCKET, _USER and
// _PASSWORD are taken from the environment when QUENDRIX_MARIADB_PORT is set there;
// otherwise from the file that QUENDRIX_TEST_MARIADB names (the fixture's server.env).
// Raises std::runtime_error saying what is missing when neither is there.
const MariaDbServer& mariadb();

// A file of the TLS certificates the fixture made for its servers at its start
// (tls_certificates.sh): "ca.pem", the CA that signed every server's certificate (for
// localhost and 127.0.0.1), "other-ca.pem", "server.pem", ...
std::string tlsFile(const std::string& name);

// A server's address from a state file that mariadb_server.sh wrote. Raises
// std::runtime_error when the file cannot be read or is incomplete.
MariaDbServer readServerFile(const std::string& path);

// The bytes of `text` in hexadecimal, as the server's HEX() writes them.
inline std::string serverHex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

// A session of its own on the test server, through Connector/C directly.
class AdminSession {
public:
    using Row = std::vector<std::optional<std::string>>;

    AdminSession();
    // A session of its own on `server`, with that server's test account.
    explicit AdminSession(const MariaDbServer& server);
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    // Runs a statement; raises std::runtime_error with the server's message on failure.
    void exec(const std::string& sql);
    // Runs a query and returns its rows as texts (nullopt for NULL).
    std::vector<Row> rows(const std::string& sql);
    // The first column of the first row, or nullopt.
    std::optional<std::string> scalar(const std::string& sql);
    // The statements the server's general log holds for one session, oldest first.
    std::vector<std::string> generalLog(std::uint64_t threadId);
    // The statements the server's general log holds for every session that connected
    // with `database` as its default database, oldest first.
    std::vector<std::string> databaseLog(const std::string& database);
    st_mysql* handle() const noexcept { return mysql_; }

private:
    st_mysql* mysql_;
};

// A database of its own for one test: dropped if it exists, created empty with utf8mb4,
// dropped again at the end. Its name comes from the running test's name, in lower case,
// so tests that run in parallel never share one.
class TestDatabase {
public:
    TestDatabase();
    explicit TestDatabase(std::string suffix);
    // The same on `server` (a primary: replication carries the database to its replicas).
    explicit TestDatabase(const MariaDbServer& server, std::string suffix = {});
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    const std::string& name() const noexcept { return name_; }
    AdminSession& admin() noexcept { return admin_; }

private:
    AdminSession admin_;
    std::string name_;
};

}  // namespace Quendrix::test
