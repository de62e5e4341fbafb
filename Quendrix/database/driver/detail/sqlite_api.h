// The SQLite engine, bound at run time.
//
// Quendrix never links SQLite or SQLCipher: both export the same symbol names, and two
// copies in one process corrupt each other's heap. The engine is opened with
// dlopen(RTLD_NOW | RTLD_LOCAL) instead (engine_library.h), once per process, into one table
// of function pointers: SQLCipher (libsqlcipher.so.0) when it is installed, else plain SQLite
// (libsqlite3.so.0) after a one-line notice on standard output. Only the API that both
// Debian 12 builds offer is used (SQLCipher there is SQLite 3.15).
//
// The environment value QUENDRIX_SQLITE_LIBRARY_PATH, when set, names the one directory in
// which both libraries are looked for.
#pragma once

#include <sqlite3.h>

#include <string>

namespace Quendrix::detail::sqlite {

// Every engine function Quendrix calls, by its name without the "sqlite3_" prefix.
#define QUENDRIX_SQLITE_FUNCTIONS(X) \
    X(libversion)                    \
    X(libversion_number)             \
    X(open_v2)                       \
    X(close_v2)                      \
    X(errmsg)                        \
    X(errstr)                        \
    X(extended_errcode)              \
    X(extended_result_codes)         \
    X(busy_timeout)                  \
    X(get_autocommit)                \
    X(changes)                       \
    X(last_insert_rowid)             \
    X(prepare_v2)                    \
    X(finalize)                      \
    X(reset)                         \
    X(clear_bindings)                \
    X(step)                          \
    X(sql)                           \
    X(expanded_sql)                  \
    X(free)                          \
    X(trace_v2)                      \
    X(bind_parameter_count)          \
    X(bind_parameter_name)           \
    X(bind_null)                     \
    X(bind_int64)                    \
    X(bind_double)                   \
    X(bind_text64)                   \
    X(bind_blob64)                   \
    X(column_count)                  \
    X(column_name)                   \
    X(column_decltype)               \
    X(column_type)                   \
    X(column_int64)                  \
    X(column_double)                 \
    X(column_text)                   \
    X(column_blob)                   \
    X(column_bytes)

struct Api {
#define QUENDRIX_SQLITE_POINTER(name) decltype(&::sqlite3_##name) name = nullptr;
    QUENDRIX_SQLITE_FUNCTIONS(QUENDRIX_SQLITE_POINTER)
#undef QUENDRIX_SQLITE_POINTER

    // The file that was opened ("libsqlcipher.so.0", or a path under the override).
    std::string library;
    // Whether the bound engine is SQLCipher, so that keys encrypt.
    bool encryption = false;
};

// The bound engine. The first call binds it (and prints the notice when it falls back to
// plain SQLite); later calls return the same table. A failed binding raises ImportError
// and is tried again by the next call:
//  - SQLCipher is installed but cannot be loaded, or neither library is installed;
//  - a library lacks one of the functions above;
//  - an sqlite3_* symbol is already visible process-wide (something linked SQLite).
const Api& api();

}  // namespace Quendrix::detail::sqlite
