/*
 * Finds the MariaDB test server's address once per process, from the environment or from the
 * fixture's state file, and gives tests plain Connector/C sessions and throwaway databases on it.
 * loadServer picks the source, readStateFile parses its KEY=VALUE lines and serverOf checks the
 * result; mariadb() keeps that result in a function-local static that every caller shares.
 * AdminSession holds one connection from construction to destruction, and both its exec and rows
 * throw on any server error. TestDatabase names its database after the running gtest test, then
 * drops and creates it through an AdminSession of its own.
 */
#include "tests/support/mariadb.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

namespace Quendrix::test {

namespace {

using Values = std::map<std::string, std::string>;

// Lines without '=' are skipped, a repeated key keeps its last value, and only the first '='
// splits, so "A=b=c" gives A the value "b=c".
Values readStateFile(const std::string& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("no MariaDB test server: cannot read " + file + " (did its fixture fail to start?)");
    Values values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The map is taken non-const because operator[] inserts empty values for missing keys. atoi gives
// 0 for a missing or non-numeric port, which is rejected, as is an empty user; host, socket and
// password may stay empty.
MariaDbServer serverOf(Values& values) {
    MariaDbServer s;
    s.host = values["QUENDRIX_MARIADB_HOST"];
    s.port = std::atoi(values["QUENDRIX_MARIADB_PORT"].c_str());
    s.socket = values["QUENDRIX_MARIADB_SOCKET"];
    s.user = values["QUENDRIX_MARIADB_USER"];
    s.password = values["QUENDRIX_MARIADB_PASSWORD"];
    if (s.port == 0 || s.user.empty()) throw std::runtime_error("the MariaDB test server's address is incomplete");
    return s;
}

MariaDbServer loadServer() {
    Values values;
    const char* names[] = {"QUENDRIX_MARIADB_HOST", "QUENDRIX_MARIADB_PORT", "QUENDRIX_MARIADB_SOCKET",
                           "QUENDRIX_MARIADB_USER", "QUENDRIX_MARIADB_PASSWORD"};
    // Once QUENDRIX_MARIADB_PORT is set, the state file is not read at all, even for names that
    // the environment lacks.
    if (std::getenv("QUENDRIX_MARIADB_PORT")) {
        for (const char* n : names)
            if (const char* v = std::getenv(n)) values[n] = v;
    } else {
        const char* file = std::getenv("QUENDRIX_TEST_MARIADB");
        if (!file)
            throw std::runtime_error(
                "no MariaDB test server: QUENDRIX_TEST_MARIADB (set by ctest's mariadb fixture) and "
                "QUENDRIX_MARIADB_PORT are both unset; run the MySQL tests through ctest");
        values = readStateFile(file);
    }
    return serverOf(values);
}

// Marked noreturn so callers can use it after a failed query without a path that falls through.
[[noreturn]] void fail(st_mysql* m, const std::string& sql) {
    throw std::runtime_error("admin session: " + std::string(mysql_error(m)) + " in: " + sql);
}

}  // namespace

const MariaDbServer& mariadb() {
    // The language makes this initialization thread-safe, and if loadServer throws, the next call
    // tries again.
    static const MariaDbServer server = loadServer();
    return server;
}

std::string tlsFile(const std::string& name) { return std::string(QUENDRIX_TEST_TLS) + "/" + name; }

MariaDbServer readServerFile(const std::string& path) {
    Values values = readStateFile(path);
    return serverOf(values);
}

AdminSession::AdminSession() : AdminSession(mariadb()) {}

AdminSession::AdminSession(const MariaDbServer& s) : mysql_(mysql_init(nullptr)) {
    // No default database is selected, and only host and port are passed, so the socket field
    // plays no part here.
    if (!mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr,
                            static_cast<unsigned>(s.port), nullptr, 0)) {
        // The message is copied before mysql_close because it is read from the handle, and the
        // handle is closed here because the destructor does not run when a constructor throws.
        std::string why = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error("admin session: cannot connect to the MariaDB test server: " + why);
    }
    mysql_set_character_set(mysql_, "utf8mb4");
}

AdminSession::~AdminSession() { mysql_close(mysql_); }

void AdminSession::exec(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(mysql_, sql);
    // A result set must be fetched and freed before the next query on this connection; statements
    // without one return nullptr here.
    if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
}

std::vector<AdminSession::Row> AdminSession::rows(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(mysql_, sql);
    MYSQL_RES* r = mysql_store_result(mysql_);
    std::vector<Row> out;
    // A statement without a result set, such as an UPDATE, gives an empty vector, just as a query
    // that matches no rows does.
    if (!r) return out;
    const unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        Row values;
        for (unsigned i = 0; i < n; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], len[i])) : std::nullopt);
        out.push_back(std::move(values));
    }
    mysql_free_result(r);
    return out;
}

std::optional<std::string> AdminSession::scalar(const std::string& sql) {
    auto r = rows(sql);
    // Also nullopt when the first cell is NULL, since r[0][0] is then itself nullopt.
    if (r.empty() || r[0].empty()) return std::nullopt;
    return r[0][0];
}

std::vector<std::string> AdminSession::generalLog(std::uint64_t threadId) {
    std::vector<std::string> out;
    for (auto& row : rows("SELECT argument FROM mysql.general_log WHERE thread_id = " + std::to_string(threadId) +
                          " AND command_type IN ('Query', 'Execute')"))
        out.push_back(row[0].value_or(""));
    return out;
}

std::vector<std::string> AdminSession::databaseLog(const std::string& database) {
    // The escape function can write up to 2n+1 bytes and returns the length it wrote, which trims
    // the buffer.
    std::string quoted(database.size() * 2 + 1, '\0');
    quoted.resize(mysql_real_escape_string(mysql_, quoted.data(), database.data(), database.size()));
    std::vector<std::string> out;
    // Picks the sessions whose Connect entry reads "... on <database> using ...", that is, those
    // that connected with that default database.
    for (auto& row : rows("SELECT argument FROM mysql.general_log WHERE command_type IN ('Query', 'Execute')"
                          " AND thread_id IN (SELECT thread_id FROM mysql.general_log WHERE command_type = 'Connect'"
                          " AND argument LIKE '% on " + quoted + " using %')"))
        out.push_back(row[0].value_or(""));
    return out;
}

namespace {

// For suite "Pool", test "Reuse" and suffix "a" this gives "qx_pool_reuse_a"; outside a running
// test it gives just "qx" and the suffix. Every character that is not alphanumeric becomes '_'.
std::string databaseName(const std::string& suffix) {
    std::string name = "qx";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name += std::string("_") + info->test_suite_name() + "_" + info->name();
    if (!suffix.empty()) name += "_" + suffix;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
    // Identifiers are at most 64 characters; keep the end, which tells tests apart.
    if (name.size() > 64) name = "qx" + name.substr(name.size() - 62);
    return name;
}

}  // namespace

TestDatabase::TestDatabase() : TestDatabase(std::string()) {}

TestDatabase::TestDatabase(std::string suffix) : TestDatabase(mariadb(), std::move(suffix)) {}

TestDatabase::TestDatabase(const MariaDbServer& server, std::string suffix)
    : admin_(server), name_(databaseName(suffix)) {
    // Dropping first lets an earlier run of the same test leave its database behind without CREATE
    // failing.
    admin_.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    admin_.exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
}

TestDatabase::~TestDatabase() {
    try {
        admin_.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (const std::exception&) {
        // The database goes with the server at the end of the run anyway.
    }
}

}  // namespace Quendrix::test
