// Binds the SQLite engine in a process of its own, so tests can try the binding under
// other library paths.
//   sqlite_probe
//       binds the engine: prints "bound <library> encryption=<0|1>" and exits 0, or prints
//       "<kind>: <message>" and exits 1;
//   sqlite_probe driver <database> <password>
//       loads the sqlite_link plug-in (which binds the engine), runs one statement on a
//       driver for <database> with <password>, and prints the driver's last error and
//       whether the database file exists.
#include <cstdio>
#include <filesystem>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/detail/sqlite_api.h"
#include "Quendrix/database/driver/link_core.h"

using namespace Quendrix;

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "driver") {
            auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
            auto driver = (*cls)(Map{{"database", argv[2]}, {"password", argv[3]}, {"trigger_sql", false}});
            driver->execute("CREATE TABLE t (x)");
            const Value error = driver->getLastError();
            std::printf("last error: %s\n", error.isObject() ? error.asObject()->repr().c_str() : "none");
            std::printf("file exists: %s\n", std::filesystem::exists(argv[2]) ? "yes" : "no");
            return 0;
        }
        const detail::sqlite::Api& engine = detail::sqlite::api();
        std::printf("bound %s encryption=%d\n", engine.library.c_str(), engine.encryption ? 1 : 0);
        return 0;
    } catch (const Error& e) {
        std::printf("%s: %s\n", e.kind(), e.what());
        return 1;
    }
}
