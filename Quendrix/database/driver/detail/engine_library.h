// Binding a database engine's C library at run time, the one way both engine layers use
// (SQLite and SQLCipher in sqlite_api.h, MariaDB Connector/C in mysql_api.h).
//
// A library is opened with dlopen(RTLD_NOW | RTLD_LOCAL), so its symbols never reach the
// global scope, and its functions are looked up by name into a table of pointers:
//
//   const Api& makeTable() {                   // raises on any failure
//       engine::Loaded loaded = engine::load(path);
//       if (!loaded.library) ... loaded.error, loaded.absent ...
//       auto table = std::make_unique<Api>();
//       std::string missing;
//       engine::resolve(loaded.library, "name", table->name, missing);  // for each function
//       engine::keep(std::move(loaded.library));
//       return *table.release();
//   }
//   const Api& api() { return engine::bound<Api, makeTable>(); }
//
// Absence: only the library itself missing counts as absent. A library that is there but
// needs one that is not, or a file that is no library, is a failure to load it.
//
// Lifetime: a table that was made is kept for the life of the process (the library is
// never closed). A binding that fails leaves nothing behind, so the next call binds again:
// a library installed later is used without a restart.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "Quendrix/core/handle.h"

namespace Quendrix::detail::engine {

// The outcome of opening a library file.
struct Loaded {
    UniqueLibrary library;  // empty when the load failed
    std::string error;      // the loader's message when it failed
    bool absent = false;    // it failed because the library itself does not exist
};

// Opens `path` (a file path, or a name the loader searches for) with
// dlopen(RTLD_NOW | RTLD_LOCAL).
Loaded load(const std::string& path);

// Whether the loader's message `reason` for a failed dlopen of `path` says that the file
// itself does not exist: it reads "<path>: ...: <strerror(ENOENT)>". A missing dependency
// names the dependency instead, and a broken file gives another reason.
bool isAbsent(std::string_view path, std::string_view reason) noexcept;

// Looks `name` up in `library` into `slot`; when the library lacks it, appends " <name>"
// to `missing` and leaves `slot` null.
template <class Function>
void resolve(const UniqueLibrary& library, const char* name, Function*& slot, std::string& missing) {
    slot = reinterpret_cast<Function*>(::dlsym(library.get(), name));
    if (slot == nullptr) missing.append(" ").append(name);
}

// Keeps `library` loaded for the life of the process: its table points into it.
inline void keep(UniqueLibrary library) noexcept { static_cast<void>(library.release()); }

// The table `Bind` makes, made by the first call that succeeds and returned by every later
// one. A call whose `Bind` raises passes the error on and leaves nothing behind, so the next
// call runs `Bind` again. Calls from several threads at once wait for the one binding
// (a function-local static: its initialisation runs once, and again after one that raised).
template <class Table, const Table& (*Bind)()>
const Table& bound() {
    static const Table& table = Bind();
    return table;
}

}  // namespace Quendrix::detail::engine
