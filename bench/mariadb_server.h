// The MariaDB server the MySQL benchmarks run against: the one the QUENDRIX_MARIADB_*
// environment values name, else a server of their own started with the tests' script
// (tests/support/mariadb_server.sh) and stopped when the program ends. A server of their
// own offers TLS, with certificates made by the tests' script (tests/support/tls_certificates.sh).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Quendrix::bench {

struct MariaDbServer {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string tlsCa;  // the CA of the server's certificate; empty when it is not known

    static const MariaDbServer& get();
};

namespace detail {
struct MariaDbOwner {
    MariaDbServer server;
    std::filesystem::path state;

    MariaDbOwner() {
        std::map<std::string, std::string> values;
        if (std::getenv("QUENDRIX_MARIADB_PORT")) {
            for (const char* n : {"QUENDRIX_MARIADB_HOST", "QUENDRIX_MARIADB_PORT", "QUENDRIX_MARIADB_USER",
                                  "QUENDRIX_MARIADB_PASSWORD"})
                if (const char* v = std::getenv(n)) values[n] = v;
        } else {
            state = std::filesystem::temp_directory_path() / ("quendrix-bench-" + std::to_string(getpid()));
            const std::filesystem::path tls = state / "tls";
            if (std::system(script("tls_certificates.sh", "'" + tls.string() + "'").c_str()) != 0)
                throw std::runtime_error("the benchmark's TLS certificates could not be made");
            if (std::system(command("start '--ssl-ca=" + (tls / "ca.pem").string() + "' '--ssl-cert=" +
                                    (tls / "server.pem").string() + "' '--ssl-key=" +
                                    (tls / "server-key.pem").string() + "'")
                                .c_str()) != 0)
                throw std::runtime_error("the benchmark's MariaDB server did not start");
            server.tlsCa = (tls / "ca.pem").string();
            std::ifstream in(state / "server.env");
            std::string line;
            while (std::getline(in, line))
                if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        server.host = values["QUENDRIX_MARIADB_HOST"];
        server.port = static_cast<unsigned>(std::atoi(values["QUENDRIX_MARIADB_PORT"].c_str()));
        server.user = values["QUENDRIX_MARIADB_USER"];
        server.password = values["QUENDRIX_MARIADB_PASSWORD"];
    }
    ~MariaDbOwner() {
        if (state.empty()) return;
        if (std::system(command("stop").c_str()) != 0) std::fputs("could not stop the MariaDB server\n", stderr);
        std::filesystem::remove_all(state);
    }
    std::string command(const std::string& action) const {
        const auto space = action.find(' ');
        return script("mariadb_server.sh", action.substr(0, space) + " '" + state.string() + "'" +
                                               (space == std::string::npos ? "" : action.substr(space)));
    }
    static std::string script(const char* name, const std::string& arguments) {
        return std::string("bash '") + QUENDRIX_SOURCE_DIR + "/tests/support/" + name + "' " + arguments + " >&2";
    }
};
}  // namespace detail

inline const MariaDbServer& MariaDbServer::get() {
    static detail::MariaDbOwner owner;
    return owner.server;
}

}  // namespace Quendrix::bench
