// What the driver tests read from drivers and their output, and the SQLite driver as the
// connection manager makes it.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_core.h"

namespace Quendrix::test {

// A driver made by the SQLite plug-in's class from `config`.
inline std::shared_ptr<BaseDriver> sqliteDriver(const Value& config) {
    static const auto cls = Loader::findClass<LinkClass>("Quendrix.database.driver.sqlite_link", "Sqlite_Link");
    return (*cls)(config);
}

// The kind and message of a driver's last error ("" when there is none).
inline std::string lastError(BaseDriver& driver) {
    const Value error = driver.getLastError();
    if (!error.isObject()) return error.str();
    const auto& stored = dynamic_cast<const StoredError&>(*error.asObject());
    return stored.kind() + ": " + stored.message();
}

// How often `needle` occurs in `text`, overlapping occurrences included.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace Quendrix::test
