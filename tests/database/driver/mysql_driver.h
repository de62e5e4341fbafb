// MySQL drivers for the tests: Mysql_Link from its plug-in, through the loader, configured
// for the MariaDB test server.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/mysql_link.h"
#include "tests/support/capture.h"
#include "tests/support/mariadb.h"

namespace Quendrix::test {

// The configuration of a connection to the test server and `database` (text, or none for
// no database), with the entries of `extra` laid over it.
inline Value mysqlConfig(const Value& database, const Map& extra = {}) {
    const MariaDbServer& s = mariadb();
    Value config = Map{{"host", s.host},         {"port", s.port},        {"username", s.user},
                       {"password", s.password}, {"database", database}, {"charset", "utf8mb4"}};
    for (const auto& [k, v] : extra) config.asMap().set(k, v);
    return config;
}

// A driver made by the plug-in's class, as the connection manager makes it.
inline std::shared_ptr<BaseDriver> mysqlDriver(const Value& config) {
    auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.mysql_link", "Mysql_Link");
    return (*cls)(config);
}

// A driver whose link is already open, so its statements print only the ping line.
inline std::shared_ptr<BaseDriver> openDriver(const Value& config) {
    std::shared_ptr<BaseDriver> d = mysqlDriver(config);
    capture([&] { d->getConnection(true); });
    return d;
}

// The driver's own class, for what only it offers (Mysql_Link is final, and its functions
// are reached through virtual calls or inline members only, so nothing here links the
// plug-in).
inline Mysql_Link& asMysql(BaseDriver& d) { return static_cast<Mysql_Link&>(d); }
inline Mysql_Commitflow& xa(BaseDriver& d) { return dynamic_cast<Mysql_Commitflow&>(d); }
inline Mysql_Schema& schema(BaseDriver& d) { return dynamic_cast<Mysql_Schema&>(d); }

// The server's id of the driver's current link.
inline std::uint64_t sessionId(BaseDriver& d) {
    Value row;
    capture([&] { row = d.fetchone("SELECT CONNECTION_ID() AS id", Value(), true); });
    return static_cast<std::uint64_t>(row.asMap().get("id").asInt());
}

}  // namespace Quendrix::test
