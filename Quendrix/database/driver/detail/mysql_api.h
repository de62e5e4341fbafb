// MariaDB Connector/C, bound at run time: the client layer's table of its functions, and
// the session helpers every part of the layer shares (errors, escaping). Internal to the
// client layer (mysql_client.h is its face).
//
// Connector/C is opened with dlopen (engine_library.h) when first needed, so a program (or
// the mysql_link plug-in) loads without it and reports its absence instead of failing to
// load.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "Quendrix/core/handle.h"

namespace Quendrix::detail::mysql {

inline constexpr const char* kClientLibrary = "libmariadb.so.3";

#define QUENDRIX_MYSQL_API(X)                                                                    \
    X(mysql_server_init) X(mysql_init) X(mysql_close) X(mysql_optionsv) X(mysql_ssl_set)          \
    X(mysql_real_query) X(mysql_error) X(mysql_errno) X(mysql_sqlstate) X(mysql_field_count)      \
    X(mysql_affected_rows) X(mysql_insert_id) X(mysql_use_result) X(mysql_num_fields)             \
    X(mysql_fetch_fields) X(mysql_fetch_row) X(mysql_fetch_lengths) X(mysql_free_result)          \
    X(mysql_more_results) X(mysql_next_result) X(mysql_real_escape_string) X(mysql_commit)        \
    X(mysql_rollback) X(mysql_ping) X(mysql_thread_id) X(mysql_get_host_info) X(mariadb_get_infov) \
    X(mysql_get_socket) X(mysql_get_ssl_cipher) X(mariadb_get_charset_by_name)                    \
    X(mysql_real_connect_start) X(mysql_real_connect_cont) X(mysql_autocommit_start)              \
    X(mysql_autocommit_cont) X(mysql_real_query_start) X(mysql_real_query_cont)                   \
    X(mysql_set_character_set_start) X(mysql_set_character_set_cont) X(mysql_get_timeout_value_ms) \
    X(mysql_set_character_set) X(mysql_character_set_name) X(mariadb_get_charset_by_nr)          \
    X(mysql_session_track_get_first) X(mysql_session_track_get_next)

// What Connector/C calls after each read (`mode` 0) and write (1) of any session's
// connection, with what went through it (ma_pvio.h, whose other declarations this client
// does not need).
using IoCallback = void (*)(int mode, MYSQL* mysql, const unsigned char* data, std::size_t length);

// The functions of Connector/C this client calls, by their own names.
struct Api {
#define QUENDRIX_MYSQL_MEMBER(name) decltype(&::name) name = nullptr;
    QUENDRIX_MYSQL_API(QUENDRIX_MYSQL_MEMBER)
#undef QUENDRIX_MYSQL_MEMBER
    // Adds (or with `add` false removes) a callback of every session's reads and writes.
    int (*ma_pvio_register_callback)(my_bool add, IoCallback callback) = nullptr;
};

// The bound client library. The first call that succeeds loads and initialises
// libmariadb.so.3 and keeps it for the life of the process. ImportError when it is not
// installed or cannot be loaded; the next call then tries again.
const Api& api();

struct ResultTraits {
    using type = MYSQL_RES*;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type r) noexcept { api().mysql_free_result(r); }
};
using ResultHandle = UniqueHandle<ResultTraits>;

class SessionText;

// Where a session is: connecting (until Connector/C's connect call returns), or up.
enum class Stage { connecting, up };

// The session's last error, for `statement` (the text before its values were filled in).
// A session the server has ended, or whose connection broke, is a ConnectionLostError; so
// is a failure of the TLS layer (Connector/C's 2026) once the session is up: a read that
// timed out, a reset, an end of stream inside a record (Connector/C has closed the
// connection then). While connecting, that failure is a refusal (no TLS offered, a
// certificate that does not check out), a DatabaseError. The server writes its message in
// the session's character set, which `text` (when given) converts.
std::exception_ptr errorOf(MYSQL* m, std::string_view statement, SessionText* text = nullptr, Stage stage = Stage::up);
[[noreturn]] void raiseFrom(MYSQL* m, std::string_view statement, SessionText* text = nullptr,
                            Stage stage = Stage::up);

// Appends `text` escaped for use between single quotes (mysql_real_escape_string: by the
// session's character set, and doubling quotes instead of backslashes under the SQL mode
// NO_BACKSLASH_ESCAPES).
void escapeInto(MYSQL* m, std::string& out, std::string_view text);

}  // namespace Quendrix::detail::mysql
