#include "Quendrix/database/driver/detail/sqlite_api.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/handle.h"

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

std::string lastDlError() {
    const char* message = ::dlerror();
    return message != nullptr ? message : "unknown dynamic loader error";
}

// Whether dlopen failed because the library itself does not exist. The loader then says
// "<what was asked for>: ...: <strerror(ENOENT)>"; a missing dependency names the
// dependency instead, and a broken file gives another reason.
bool isAbsent(std::string_view path, std::string_view reason) {
    const std::string_view missing = std::strerror(ENOENT);
    return reason.size() > path.size() + missing.size() && reason.substr(0, path.size()) == path &&
           reason.substr(path.size(), 2) == ": " && reason.substr(reason.size() - missing.size()) == missing;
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
    UniqueLibrary handle(::dlopen(bound->library.c_str(), RTLD_NOW | RTLD_LOCAL));
    std::string notice;
    if (!handle) {
        const std::string reason = lastDlError();
        if (!isAbsent(bound->library, reason)) throw ImportError("SQLCipher could not be loaded: " + reason);
        bound->library = libraryPath(kPlainLibrary);
        bound->encryption = false;
        handle.reset(::dlopen(bound->library.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle)
            throw ImportError("neither SQLCipher nor SQLite could be loaded: " + reason + "; " + lastDlError());
        notice = "Warning: " + reason +
                 " - SQLite encryption support is missing, so databases with a password cannot be opened; "
                 "install SQLCipher to add it (apt-get install libsqlcipher0)\n";
    }

    std::string missing;
#define QUENDRIX_SQLITE_RESOLVE(name)                                                         \
    bound->name = reinterpret_cast<decltype(bound->name)>(::dlsym(handle.get(), "sqlite3_" #name)); \
    if (bound->name == nullptr) missing += " sqlite3_" #name;
    QUENDRIX_SQLITE_FUNCTIONS(QUENDRIX_SQLITE_RESOLVE)
#undef QUENDRIX_SQLITE_RESOLVE
    if (!missing.empty()) throw ImportError(bound->library + " lacks functions Quendrix needs:" + missing);

    // The engine stays bound for the life of the process: the handle is never closed.
    static_cast<void>(handle.release());
    if (!notice.empty()) {
        std::fwrite(notice.data(), 1, notice.size(), stdout);
        std::fflush(stdout);
    }
    return *bound.release();
}

}  // namespace

const Api& api() {
    // A function-local static: bound once, by the first caller; a binding that throws is
    // tried again by the next call.
    static const Api& bound = bindEngine();
    return bound;
}

}  // namespace Quendrix::detail::sqlite
