// A short tour of what Quendrix offers.
#include <cstdio>

#include "Quendrix/helper/helper.h"

using namespace Quendrix;

int main() {
    // Values: maps keep their order, numbers compare by value, containers are shared.
    Value options = Map{{"table", List{"users"}}, {"union", Map{{"type", "ALL"}}}, {1, "one"}};
    std::printf("options: %s\n", options.repr().c_str());
    std::printf("1.0 finds the key 1: %s\n", Arr::get(options, 1.0).str().c_str());

    // Lookups by dotted path, ignoring case when asked.
    std::printf("union.type: %s\n", Arr::get(options, "union.type").str().c_str());
    std::printf("UNION.TYPE ignoring case: %s\n", Arr::getIgnoreCase(options, "UNION.TYPE").str().c_str());
    std::printf("has 'Table' ignoring case: %s\n", Value(Arr::hasIgnoreCase(options, "Table")).str().c_str());

    // Writing in place, merging into a new map, de-duplicating ignoring case.
    Arr::setIgnoreCase(options, "UNION.sublist", List{"archive"});
    std::printf("after setIgnoreCase: %s\n", options.repr().c_str());
    Value merged = Arr::merge(options, Map{{"union", Map{{"type", "DISTINCT"}}}, {"limit", 10}});
    std::printf("merged: %s\n", merged.repr().c_str());
    std::printf("unique tables: %s\n", Arr::uniqueIgnoreCase(List{"users", "Users", "posts"}).repr().c_str());

    // Configuration by dotted key; maps come back as copies.
    Config::set("database.connections.local", Map{{"type", "sqlite"}, {"database", "app.db"}});
    Value conn = Config::get("database.connections.local");
    std::printf("configured connection: %s\n", conn.repr().c_str());
    std::printf("database.default (unset): %s\n", Config::get("database.default", "mysql").str().c_str());

    // JSON output of any value.
    std::printf("as JSON: %s\n", Json::dumps(options).c_str());
    return 0;
}
