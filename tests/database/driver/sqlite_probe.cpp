// Binds the SQLite engine in a process of its own, so tests can try the binding under
// other library paths. Prints "bound <library> encryption=<0|1>" and exits 0, or prints
// "<kind>: <message>" and exits 1.
//   sqlite_probe                  bind only
//   sqlite_probe key <path> <key> also open <path> and apply <key>
#include <cstdio>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/sqlite_db.h"

using namespace Quendrix;
using namespace Quendrix::detail::sqlite;

int main(int argc, char** argv) {
    try {
        const Api& engine = api();
        std::printf("bound %s encryption=%d\n", engine.library.c_str(), engine.encryption ? 1 : 0);
        if (argc == 4 && std::string(argv[1]) == "key") {
            Options options;
            options.database = argv[2];
            Connection::open(options)->applyKey(argv[3]);
            std::printf("keyed\n");
        }
        return 0;
    } catch (const Error& e) {
        std::printf("%s: %s\n", e.kind(), e.what());
        return 1;
    }
}
