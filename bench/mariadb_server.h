// The MariaDB server the MySQL benchmarks run against: the one the QUENDRIX_MARIADB_*
// environment values name, else a server of their own started with the tests' script
// (tests/support/mariadb_server.sh) and stopped when the program ends.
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
            if (std::system(command("start").c_str()) != 0)
                throw std::runtime_error("the benchmark's MariaDB server did not start");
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
    std::string command(const char* action) const {
        return std::string("bash '") + QUENDRIX_SOURCE_DIR + "/tests/support/mariadb_server.sh' " + action + " '" +
               state.string() + "' >&2";
    }
};
}  // namespace detail

inline const MariaDbServer& MariaDbServer::get() {
    static detail::MariaDbOwner owner;
    return owner.server;
}

}  // namespace Quendrix::bench
