#include "Quendrix/database/driver/detail/sqlite_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/engine_library.h"

namespace Quendrix::detail::sqlite {

namespace {

constexpr const char* kCipherLibrary = "libsqlcipher.so.0";
constexpr const char* kPlainLibrary = "libsqlite3.so.0";

std::string libraryPath(const char* name) {
    const char* dir = std::getenv("QUENDRIX_SQLITE_LIBRARY_PATH");
    if (dir == nullptr || *dir == '\0') return name;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    return path + name;
}

// Another copy of SQLite in the global symbol scope would share its symbol names with the
// one bound here; refuse rather than risk the two copies meeting.
void refuseVisibleCopy() {
    void* symbol = ::dlsym(RTLD_DEFAULT, "sqlite3_libversion");
    if (symbol == nullptr) return;
    Dl_info info{};
    std::string owner = ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
    throw ImportError("an SQLite library is already loaded process-wide (sqlite3_libversion from " + owner +
                      "); Quendrix binds SQLCipher or SQLite itself and cannot share the process with "
                      "another copy: do not link -lsqlite3 or -lsqlcipher");
}

const Api& bindEngine() {
    refuseVisibleCopy();

    auto bound = std::make_unique<Api>();
    bound->library = libraryPath(kCipherLibrary);
    bound->encryption = true;
    engine::Loaded loaded = engine::load(bound->library);
    std::string notice;
    if (!loaded.library) {
        const std::string reason = loaded.error;
        if (!loaded.absent) throw ImportError("SQLCipher could not be loaded: " + reason);
        bound->library = libraryPath(kPlainLibrary);
        bound->encryption = false;
        loaded = engine::load(bound->library);
        if (!loaded.library)
            throw ImportError("neither SQLCipher nor SQLite could be loaded: " + reason + "; " + loaded.error);
        notice = "Warning: " + reason +
                 " - SQLite encryption support is missing, so databases with a password cannot be opened; "
                 "install SQLCipher to add it (apt-get install libsqlcipher0)\n";
    }

    std::string missing;
#define QUENDRIX_SQLITE_RESOLVE(name) engine::resolve(loaded.library, "sqlite3_" #name, bound->name, missing);
    QUENDRIX_SQLITE_FUNCTIONS(QUENDRIX_SQLITE_RESOLVE)
#undef QUENDRIX_SQLITE_RESOLVE
    if (!missing.empty()) throw ImportError(bound->library + " lacks functions Quendrix needs:" + missing);

    engine::keep(std::move(loaded.library));
    if (!notice.empty()) {
        std::fwrite(notice.data(), 1, notice.size(), stdout);
        std::fflush(stdout);
    }
    return *bound.release();
}

}  // namespace

const Api& api() { return engine::bound<Api, bindEngine>(); }

}  // namespace Quendrix::detail::sqlite
