// The options of a MySQL connection: the keyword options the driver's allow-list lets
// through (optionNames(), mysql_client.h) read into settings, checked by kind and range,
// and applied to a Connector/C session when it connects. Internal to the client layer.
#pragma once

#include <mysql.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::mysql {

// The bound on one connection attempt when `connect_timeout` sets none (or 0), in seconds.
inline constexpr unsigned kDefaultConnectTimeout = 10;

struct Settings {
    std::optional<std::string> user, password, passwd, host, database, db, socket, charset, sqlMode,
        initCommand, readDefaultFile, readDefaultGroup, bindAddress, programName, serverPublicKey;
    std::optional<std::string> sslCa, sslCert, sslKey, sslCapath, sslCipher;
    unsigned int port = 0;
    unsigned long clientFlag = 0;
    std::optional<unsigned int> connectTimeout, readTimeout, writeTimeout;
    std::optional<unsigned long> maxAllowedPacket;
    bool autocommit = true;
    bool localInfile = false;
    bool compress = false;
    bool sslDisabled = false;
    std::optional<bool> sslVerifyCert;  // as configured; only an explicit false turns verifying off
    bool sslVerifyIdentity = false;     // ssl_verify_identity or ssl.check_hostname asked for it
    bool ssl = false;                   // some setting asks for TLS

    // Whether the server must prove who it is before any credential is sent: always, when
    // TLS is asked for, unless ssl_verify_cert is false and nothing asks for the identity.
    bool verifiesServer() const { return sslVerifyCert.value_or(true) || sslVerifyIdentity; }
    // The seconds a connection attempt may take: `connect_timeout`, else the default.
    unsigned connectSeconds() const {
        return connectTimeout && *connectTimeout > 0 ? *connectTimeout : kDefaultConnectTimeout;
    }
};

// The time one connection attempt may take, from its start: everything it waits for (the
// TCP connection, the server's greeting, TLS, the login, the initial command and the
// session's settings) runs through finish(), on Connector/C's non-blocking calls, so no wait
// goes past the end. Connector/C's TLS layer does not always hand its waits back (it reads
// the socket itself, and blocks when the socket is in blocking mode): while a call runs, the
// socket is kept non-blocking, and the waits Connector/C makes itself end at the attempt's
// end too.
class ConnectAttempt {
public:
    explicit ConnectAttempt(const Settings& s);
    // Runs one non-blocking call to its end: `start` calls its _start function, `next(events)`
    // its _cont function with the events that came. When the attempt's time runs out first,
    // the session's socket is shut down, which ends the call, and ConnectionLostError says
    // that the server did not answer in time. Afterwards the socket blocks again.
    void finish(MYSQL* m, const std::function<int()>& start, const std::function<int(int)>& next) const;

private:
    class Step;
    std::chrono::steady_clock::time_point end_;
    unsigned seconds_;
    bool configured_;
};

// The settings of a map of options. An unknown name or a value of the wrong kind raises
// TypeError, a value out of range or an option this client does not support turned on
// ValueError.
Settings readSettings(const Map& options);

// Connects `m` (fresh from mysql_init) with `s` within `attempt`: sets the session's options
// (never reconnecting by itself; local infile off unless asked for; non-blocking calls on)
// and logs in, `init_command` included; the session's own settings (autocommit, the SQL
// mode, what the server reports) are the connection's (Connection::open). ValueError when
// Connector/C refuses an option, DatabaseError (or ConnectionLostError) when the connection
// fails or the attempt's time runs out.
void connectSession(MYSQL* m, const Settings& s, const ConnectAttempt& attempt);

}  // namespace Quendrix::detail::mysql
