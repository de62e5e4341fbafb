// The options of a MySQL connection: the keyword options the driver's allow-list lets
// through (optionNames(), mysql_client.h) read into settings, checked by kind and range,
// and applied to a Connector/C session when it connects. Internal to the client layer.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::mysql {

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
};

// The settings of a map of options. An unknown name or a value of the wrong kind raises
// TypeError, a value out of range or an option this client does not support turned on
// ValueError.
Settings readSettings(const Map& options);

// Connects `m` (fresh from mysql_init) with `s`: sets the session's options (never
// reconnecting by itself; local infile off unless asked for), connects, sets autocommit
// and the SQL mode. ValueError when Connector/C refuses an option, DatabaseError (or
// ConnectionLostError) when the connection or a setting fails.
void connectSession(MYSQL* m, const Settings& s);

}  // namespace Quendrix::detail::mysql
