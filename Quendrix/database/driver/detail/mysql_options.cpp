#include "Quendrix/database/driver/detail/mysql_options.h"

#include <errmsg.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/database/driver/detail/mysql_api.h"
#include "Quendrix/database/driver/detail/mysql_client.h"

namespace Quendrix::detail::mysql {

namespace {

class DictCursorClass final : public Object {
public:
    std::string typeName() const override { return "type"; }
    std::string repr() const override { return "<class 'Quendrix.database.driver.mysql_client.DictCursor'>"; }
};

std::string optionText(std::string_view name, const Value& v) {
    if (!v.isText())
        throw TypeError("connection option '" + std::string(name) + "' must be text, got " + v.typeName());
    return v.asText();
}

std::optional<std::string> optionalText(std::string_view name, const Value& v) {
    if (v.isNone()) return std::nullopt;
    return optionText(name, v);
}

std::optional<std::int64_t> optionalInt(std::string_view name, const Value& v) {
    if (v.isNone()) return std::nullopt;
    if (!v.isInt() && !v.isBool())
        throw TypeError("connection option '" + std::string(name) + "' must be an integer, got " + v.typeName());
    return v.asInt();
}

unsigned int seconds(std::string_view name, std::int64_t v) {
    if (v < 0 || v > 365 * 86400)
        throw ValueError("connection option '" + std::string(name) + "' is out of range: " + std::to_string(v));
    return static_cast<unsigned int>(v);
}

void unsupported(std::string_view name, const Value& v, std::string_view why) {
    if (v.truth())
        throw ValueError("connection option '" + std::string(name) + "' is not supported: " + std::string(why));
}

void readSsl(Settings& s, const Value& v) {
    if (v.isNone()) return;
    if (!v.isMap()) throw TypeError("connection option 'ssl' must be a map, got " + v.typeName());
    for (const auto& [key, value] : v.asMap()) {
        const std::string k = key.str();
        if (k == "ca") s.sslCa = optionalText("ssl.ca", value);
        else if (k == "cert") s.sslCert = optionalText("ssl.cert", value);
        else if (k == "key") s.sslKey = optionalText("ssl.key", value);
        else if (k == "capath") s.sslCapath = optionalText("ssl.capath", value);
        else if (k == "cipher") s.sslCipher = optionalText("ssl.cipher", value);
        else if (k == "check_hostname") s.sslVerifyIdentity = s.sslVerifyIdentity || value.truth();
        else throw ValueError("connection option 'ssl' has an unknown entry " + quoteForMessage(k));
    }
    s.ssl = true;
}

const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// The login methods that prove the password without sending it.
constexpr char kChallengeLogins[] = "mysql_native_password,client_ed25519";

template <class T>
void setOption(MYSQL* m, mysql_option option, const T* value, std::string_view name) {
    if (api().mysql_optionsv(m, option, value) != 0)
        throw ValueError("connection option '" + std::string(name) + "' was refused by the client library");
}

}  // namespace

const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = {
        "user", "password", "host", "database", "unix_socket", "port", "charset", "sql_mode",
        "read_default_file", "conv", "use_unicode", "client_flag", "cursorclass", "init_command",
        "connect_timeout", "read_default_group", "autocommit", "local_infile", "max_allowed_packet",
        "defer_connect", "auth_plugin_map", "read_timeout", "write_timeout", "bind_address",
        "binary_prefix", "program_name", "server_public_key", "ssl", "ssl_ca", "ssl_cert",
        "ssl_disabled", "ssl_key", "ssl_verify_cert", "ssl_verify_identity", "compress", "named_pipe",
        "passwd", "db"};
    return names;
}

const Value& dictCursorClass() {
    static const Value cls(std::make_shared<DictCursorClass>());
    return cls;
}

Settings readSettings(const Map& options) {
    Settings s;
    for (const auto& [key, v] : options) {
        if (!key.isText()) throw TypeError("connection option names must be text, got " + key.typeName());
        const std::string& k = key.asText();
        if (k == "user") s.user = optionalText(k, v);
        else if (k == "password") s.password = optionalText(k, v);
        else if (k == "passwd") s.passwd = optionalText(k, v);
        else if (k == "host") s.host = optionalText(k, v);
        else if (k == "database") s.database = optionalText(k, v);
        else if (k == "db") s.db = optionalText(k, v);
        else if (k == "unix_socket") s.socket = optionalText(k, v);
        else if (k == "port") {
            auto p = optionalInt(k, v);
            if (p && (*p < 0 || *p > 65535)) throw ValueError("connection option 'port' is out of range: " + v.str());
            s.port = p ? static_cast<unsigned int>(*p) : 0;
        } else if (k == "charset") s.charset = optionalText(k, v);
        else if (k == "sql_mode") s.sqlMode = optionalText(k, v);
        else if (k == "read_default_file") s.readDefaultFile = optionalText(k, v);
        else if (k == "conv") unsupported(k, v, "column types map to fixed value kinds");
        else if (k == "use_unicode") {
            if (!v.isNone() && !v.truth())
                throw ValueError("connection option 'use_unicode' is not supported off: text columns are read as text");
        } else if (k == "client_flag") {
            auto f = optionalInt(k, v);
            if (f && *f < 0) throw ValueError("connection option 'client_flag' is out of range: " + v.str());
            s.clientFlag = f ? static_cast<unsigned long>(*f) : 0;
        } else if (k == "cursorclass") {
            if (!v.isNone() && !v.sameObject(dictCursorClass()))
                throw TypeError("connection option 'cursorclass' must be the dictionary cursor class, got " +
                                v.typeName());
        } else if (k == "init_command") s.initCommand = optionalText(k, v);
        else if (k == "connect_timeout") {
            if (auto t = optionalInt(k, v)) s.connectTimeout = seconds(k, *t);
        } else if (k == "read_default_group") s.readDefaultGroup = optionalText(k, v);
        else if (k == "autocommit") s.autocommit = v.isNone() || v.truth();
        else if (k == "local_infile") s.localInfile = v.truth();
        else if (k == "max_allowed_packet") {
            if (auto n = optionalInt(k, v)) {
                if (*n < 1024 || *n > (std::int64_t{1} << 30))
                    throw ValueError("connection option 'max_allowed_packet' is out of range: " + v.str());
                s.maxAllowedPacket = static_cast<unsigned long>(*n);
            }
        } else if (k == "defer_connect") unsupported(k, v, "a connection opens when it is made");
        else if (k == "auth_plugin_map") unsupported(k, v, "authentication plug-ins are Connector/C's own");
        else if (k == "read_timeout") {
            if (auto t = optionalInt(k, v)) s.readTimeout = seconds(k, *t);
        } else if (k == "write_timeout") {
            if (auto t = optionalInt(k, v)) s.writeTimeout = seconds(k, *t);
        } else if (k == "bind_address") s.bindAddress = optionalText(k, v);
        else if (k == "binary_prefix") {
            // Bytes are always written as binary hexadecimal literals; nothing to set.
        } else if (k == "program_name") s.programName = optionalText(k, v);
        else if (k == "server_public_key") s.serverPublicKey = optionalText(k, v);
        else if (k == "ssl") readSsl(s, v);
        else if (k == "ssl_ca") { s.sslCa = optionalText(k, v); s.ssl = s.ssl || s.sslCa; }
        else if (k == "ssl_cert") { s.sslCert = optionalText(k, v); s.ssl = s.ssl || s.sslCert; }
        else if (k == "ssl_key") { s.sslKey = optionalText(k, v); s.ssl = s.ssl || s.sslKey; }
        else if (k == "ssl_disabled") s.sslDisabled = v.truth();
        else if (k == "ssl_verify_cert") {
            if (!v.isNone()) s.sslVerifyCert = v.truth();
            s.ssl = s.ssl || v.truth();
        } else if (k == "ssl_verify_identity") {
            s.sslVerifyIdentity = s.sslVerifyIdentity || v.truth();
            s.ssl = s.ssl || v.truth();
        }
        else if (k == "compress") s.compress = v.truth();
        else if (k == "named_pipe") unsupported(k, v, "named pipes are a Windows transport");
        else throw TypeError("unknown connection option " + quoteForMessage(k));
    }
    return s;
}

namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds from now to `end`, rounded up (so a wait never ends before it), at least
// 0 and at most what poll takes.
long long millisecondsTo(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return std::clamp<long long>(left, 0, std::numeric_limits<int>::max());
}

// The attempt whose call runs on this thread: its session, its end, and whether a wait of
// Connector/C's own ran into the end (waitForSocket).
struct Running {
    MYSQL* m = nullptr;
    Clock::time_point end;
    bool late = false;
};
thread_local Running* running = nullptr;

// The wait Connector/C makes by itself, outside the waits its non-blocking calls hand back
// (its TLS handshake waits so): until the socket is ready, the wait's own timeout
// (milliseconds, 0 for none) runs out, or the running attempt's end comes, when the socket
// is shut down so that the call fails. Answers as Connector/C's own wait: above 0 ready, 0
// out of time (errno ETIMEDOUT), below 0 failed.
int waitForSocket(my_socket fd, my_bool isRead, int timeout) {
    pollfd p{static_cast<int>(fd), static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
    for (;;) {
        int wait = timeout > 0 ? timeout : -1;
        bool ours = false;
        if (running) {
            const auto left = static_cast<int>(millisecondsTo(running->end));
            if (wait < 0 || left <= wait) {
                wait = left;
                ours = true;
            }
        }
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (ours && Clock::now() < running->end) continue;  // a wait cut to what poll takes
            if (ours) {
                running->late = true;
                ::shutdown(p.fd, SHUT_RDWR);
            }
            errno = ETIMEDOUT;
        }
        return ready;
    }
}

// Sets the session's socket, if it has one, non-blocking or blocking.
void setBlocking(MYSQL* m, bool blocking) noexcept {
    const int fd = static_cast<int>(api().mysql_get_socket(m));
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0) == blocking) return;
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Connector/C calls this after every read and write of every session's connection. While an
// attempt's call runs on this thread, its socket is made non-blocking again: Connector/C sets
// it blocking once TCP is up, and within the same call its TLS layer would read it so,
// beyond the reach of the attempt's end.
void afterIo(int, MYSQL* m, const unsigned char*, std::size_t) {
    if (running && running->m == m) setBlocking(m, false);
}

// Registers afterIo with Connector/C, once for the process.
void watchIo() {
    static const bool registered = [] {
        if (api().ma_pvio_register_callback(1, &afterIo) != 0)
            throw DatabaseError("out of memory while opening a MySQL connection");
        return true;
    }();
    static_cast<void>(registered);
}

}  // namespace

// One call of an attempt, from its _start function to its end. Its socket is non-blocking
// throughout (before every step into Connector/C, and again after its every read and write,
// afterIo), so that the TLS layer hands its waits back or waits in waitForSocket, which ends
// at the attempt's end. At the end the socket blocks again: Connector/C keeps its own note of
// the mode, so it would not set blocking mode again before a blocking call, and on a
// non-blocking socket its TLS read waits `read_timeout` as milliseconds, not seconds.
class ConnectAttempt::Step {
public:
    Step(MYSQL* m, const ConnectAttempt& attempt) : outer_(running) {
        watchIo();
        running_.m = m;
        running_.end = attempt.end_;
        running = &running_;
        hookWaits(true);
    }
    ~Step() {
        hookWaits(false);
        running = outer_;
        setBlocking(running_.m, true);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    // Calls `step` (into Connector/C) with the socket non-blocking.
    int operator()(const std::function<int()>& step) {
        setBlocking(running_.m, false);
        return step();
    }
    bool late() const noexcept { return running_.late; }

private:
    void hookWaits(bool on) noexcept {
        api().mysql_optionsv(running_.m, MARIADB_OPT_IO_WAIT,
                             on ? reinterpret_cast<void*>(&waitForSocket) : nullptr);
    }

    Running running_;
    Running* outer_;
};

ConnectAttempt::ConnectAttempt(const Settings& s)
    : end_(Clock::now() + std::chrono::seconds(s.connectSeconds())),
      seconds_(s.connectSeconds()),
      configured_(s.connectTimeout && *s.connectTimeout > 0) {}

void ConnectAttempt::finish(MYSQL* m, const std::function<int()>& start, const std::function<int(int)>& next) const {
    Step step(m, *this);
    int status = step(start);
    bool late = false;
    while (status != 0) {
        // Until the attempt's end, or the call's own timer when that runs out first. Once
        // late, the shut-down socket answers at once; the second only keeps a call that waits
        // for nothing but its timer going.
        const long long ours = late ? 1000 : millisecondsTo(end_);
        const bool timer = (status & MYSQL_WAIT_TIMEOUT) != 0;
        const long long its = timer ? static_cast<long long>(api().mysql_get_timeout_value_ms(m)) : 0;
        const bool itsFirst = timer && its < ours;
        pollfd p{static_cast<int>(api().mysql_get_socket(m)), 0, 0};
        if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
        const int ready = ::poll(&p, 1, static_cast<int>(itsFirst ? its : ours));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && !itsFirst && !late) {
            if (Clock::now() < end_) continue;  // a wait cut to what poll takes
            // Out of time: the call fails at its next step on the shut-down socket.
            late = true;
            if (p.fd >= 0) ::shutdown(p.fd, SHUT_RDWR);
            continue;
        }
        int events = 0;
        if (ready > 0) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) events |= MYSQL_WAIT_READ;
            if (p.revents & (POLLOUT | POLLHUP | POLLERR)) events |= MYSQL_WAIT_WRITE;
            if (p.revents & POLLPRI) events |= MYSQL_WAIT_EXCEPT;
            events &= status;
        }
        // Nothing came (or the descriptor cannot be waited on): the call's own timer ran out.
        if (events == 0) events = MYSQL_WAIT_TIMEOUT;
        status = step([&] { return next(events); });
    }
    if (late || step.late())
        throw ConnectionLostError("the server did not complete the connection within " + std::to_string(seconds_) +
                                      " s (" + (configured_ ? "connect_timeout" : "the default connect_timeout") + ")",
                                  CR_SERVER_LOST, "HY000");
}

void connectSession(MYSQL* m, const Settings& s, const ConnectAttempt& attempt) {
    const my_bool off = 0, on = 1;
    // The client never reconnects on its own: ping() decides when that is safe.
    setOption(m, MYSQL_OPT_RECONNECT, &off, "reconnect");
    // Connecting runs on the non-blocking calls, so that the attempt's bound covers every
    // wait in it; the session's later calls block as usual.
    setOption(m, MYSQL_OPT_NONBLOCK, static_cast<const void*>(nullptr), "connect_timeout");
    const unsigned int infile = s.localInfile ? 1 : 0;
    setOption(m, MYSQL_OPT_LOCAL_INFILE, &infile, "local_infile");
    if (s.charset && !s.charset->empty()) setOption(m, MYSQL_SET_CHARSET_NAME, s.charset->c_str(), "charset");
    if (s.readDefaultFile) setOption(m, MYSQL_READ_DEFAULT_FILE, s.readDefaultFile->c_str(), "read_default_file");
    if (s.readDefaultGroup) setOption(m, MYSQL_READ_DEFAULT_GROUP, s.readDefaultGroup->c_str(), "read_default_group");
    if (s.initCommand) setOption(m, MYSQL_INIT_COMMAND, s.initCommand->c_str(), "init_command");
    if (s.readTimeout) setOption(m, MYSQL_OPT_READ_TIMEOUT, &*s.readTimeout, "read_timeout");
    if (s.writeTimeout) setOption(m, MYSQL_OPT_WRITE_TIMEOUT, &*s.writeTimeout, "write_timeout");
    if (s.maxAllowedPacket) setOption(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &*s.maxAllowedPacket, "max_allowed_packet");
    if (s.bindAddress) setOption(m, MYSQL_OPT_BIND, s.bindAddress->c_str(), "bind_address");
    if (s.serverPublicKey) setOption(m, MYSQL_SERVER_PUBLIC_KEY, s.serverPublicKey->c_str(), "server_public_key");
    if (s.compress) setOption(m, MYSQL_OPT_COMPRESS, static_cast<const void*>(nullptr), "compress");
    if (s.programName &&
        api().mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", s.programName->c_str()) != 0)
        throw ValueError("connection option 'program_name' was refused by the client library");
    if (s.ssl && !s.sslDisabled) {
        // Without a CA the operating system's store is used.
        api().mysql_ssl_set(m, cstr(s.sslKey), cstr(s.sslCert), cstr(s.sslCa), cstr(s.sslCapath), cstr(s.sslCipher));
        // Verifying, Connector/C refuses before the login a server that offers no TLS or
        // whose certificate does not check out (its host name included).
        const bool verify = s.verifiesServer();
        setOption(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, verify ? &on : &off, "ssl_verify_cert");
        // Not verifying, whoever answers may be a man in the middle: no login method that
        // hands it the password (in the clear, or in the clear inside its own TLS).
        if (!verify) setOption(m, MARIADB_OPT_RESTRICTED_AUTH, kChallengeLogins, "ssl_verify_cert");
    }

    const std::optional<std::string>& password = s.password && !s.password->empty() ? s.password : s.passwd;
    const std::optional<std::string>& database = s.database && !s.database->empty() ? s.database : s.db;
    const char* host = s.host && !s.host->empty() ? s.host->c_str() : nullptr;
    const char* db = database && !database->empty() ? database->c_str() : nullptr;
    MYSQL* connected = nullptr;
    attempt.finish(
        m,
        [&] {
            return api().mysql_real_connect_start(&connected, m, host, cstr(s.user), cstr(password), db, s.port,
                                                  cstr(s.socket), s.clientFlag);
        },
        [&](int events) { return api().mysql_real_connect_cont(&connected, m, events); });
    // A TLS failure here is a refusal (no TLS offered, a certificate that does not check out).
    if (!connected) raiseFrom(m, {}, nullptr, Stage::connecting);
    // Not verifying, Connector/C goes on in the clear when the server offers no TLS: a
    // connection that asked for TLS is refused before any statement.
    if (s.ssl && !s.sslDisabled && !api().mysql_get_ssl_cipher(m))
        throw DatabaseError("TLS was asked for, but the server does not offer it", 2026, "HY000");
}

}  // namespace Quendrix::detail::mysql
