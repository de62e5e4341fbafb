/*
 * Binds MariaDB Connector/C once per process through engine::bound and tells a missing library
 * (ClientAbsent) apart from any other load failure. It also holds the session helpers built on the
 * bound table: turning the client's error into an exception, escaping text and freeing handles.
 * loadClientLibrary and probeClientLibrary return the loader's reason when the library is absent
 * and let every other ImportError pass on.
 */
#include "Quendrix/database/driver/detail/mysql_api.h"

#include <errmsg.h>

#include <memory>
#include <optional>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/detail/engine_library.h"
#include "Quendrix/database/driver/detail/mysql_charset.h"
#include "Quendrix/database/driver/detail/mysql_client.h"

namespace Quendrix::detail::mysql {

namespace {

// Connector/C is not installed: the loader's message says so.
class ClientAbsent : public ImportError {
public:
    // Keeps the loader's bare reason so that callers can report it without this prefix.
    explicit ClientAbsent(std::string reason)
        : ImportError("the MySQL client library (MariaDB Connector/C, " + std::string(kClientLibrary) +
                      ") is not installed: " + reason),
          reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// Opens `soname` and looks up every function of the table into `api`. Raises ClientAbsent
// when no such library exists, ImportError for any other failure.
UniqueLibrary openLibrary(const char* soname, Api& api) {
    engine::Loaded loaded = engine::load(soname);
    if (!loaded.library) {
        if (loaded.absent) throw ClientAbsent(loaded.error);
        throw ImportError("cannot load the MySQL client library: " + loaded.error);
    }
    std::string missing;
// Every name is tried before failing, so one error lists all the missing functions, e.g. "
// mysql_ping mysql_commit".
#define QUENDRIX_MYSQL_RESOLVE(name) engine::resolve(loaded.library, #name, api.name, missing);
    QUENDRIX_MYSQL_API(QUENDRIX_MYSQL_RESOLVE)
    QUENDRIX_MYSQL_RESOLVE(ma_pvio_register_callback)
#undef QUENDRIX_MYSQL_RESOLVE
    if (!missing.empty()) throw ImportError(std::string("the MySQL client library ") + soname + " has no" + missing);
    return std::move(loaded.library);
}

const Api& bindClient() {
    auto table = std::make_unique<Api>();
    // Kept before it is initialised: an initialisation that started may leave parts of
    // itself behind, which must not outlive the code.
    engine::keep(openLibrary(kClientLibrary, *table));
    // On this throw the unique_ptr frees the table and bound keeps nothing, so the next api() call
    // opens and initialises again.
    if (table->mysql_server_init(0, nullptr, nullptr) != 0)
        throw ImportError("MariaDB Connector/C could not be initialised");
    return *table.release();
}

}  // namespace

const Api& api() { return engine::bound<Api, bindClient>(); }

std::optional<std::string> loadClientLibrary() {
    try {
        // Only absence is caught; a broken file, missing functions or a failed initialisation
        // still raise ImportError.
        api();
    } catch (const ClientAbsent& absent) {
        return absent.reason();
    }
    return std::nullopt;
}

std::optional<std::string> probeClientLibrary(const char* soname) {
    Api probe;
    try {
        // Loads into a local table that is dropped afterwards; the bound table from api() is not
        // touched.
        openLibrary(soname, probe);
    } catch (const ClientAbsent& absent) {
        return absent.reason();
    }
    return std::nullopt;
}

void MysqlTraits::close(type m) noexcept { api().mysql_close(m); }

std::exception_ptr errorOf(MYSQL* m, std::string_view statement, SessionText* text, Stage stage) {
    const Api& a = api();
    const unsigned int code = a.mysql_errno(m);
    std::string message = a.mysql_error(m), sqlstate = a.mysql_sqlstate(m);
    // The message is replaced only when a converter is given and succeeds; otherwise the server's
    // raw bytes are kept.
    if (std::string utf8; text && text->toUtf8(message, utf8)) message = std::move(utf8);
    // For example, code CR_SSL_CONNECTION_ERROR with Stage::connecting skips this branch and
    // becomes a DatabaseError.
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
        (code == CR_SSL_CONNECTION_ERROR && stage == Stage::up))
        return std::make_exception_ptr(ConnectionLostError(message, static_cast<int>(code), std::move(sqlstate),
                                                           std::string(statement)));
    return std::make_exception_ptr(
        DatabaseError(message, static_cast<int>(code), std::move(sqlstate), std::string(statement)));
}

void raiseFrom(MYSQL* m, std::string_view statement, SessionText* text, Stage stage) {
    std::rethrow_exception(errorOf(m, statement, text, stage));
}

void escapeInto(MYSQL* m, std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // The client may write up to twice the input plus a terminator, e.g. 3 bytes of text reserve 7
    // after the existing content; the result is then trimmed to the returned length.
    out.resize(start + text.size() * 2 + 1);
    const unsigned long n = api().mysql_real_escape_string(m, out.data() + start, text.data(), text.size());
    if (n == static_cast<unsigned long>(-1)) {
        // Restores `out` to its size before the call, so a failure appends nothing.
        out.resize(start);
        throw ValueError("text cannot be escaped in the connection's character set");
    }
    out.resize(start + n);
}

}  // namespace Quendrix::detail::mysql
