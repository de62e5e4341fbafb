// Uses helpers, a cache store and plug-ins of the installed package.
#include <iostream>

#include "Quendrix/core/loader.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "Quendrix/version.h"

// Prints one line that joins the package version, a value stored in the memory cache, a
// dotted-path lookup and class names that the loader finds in installed plug-in packages.
int main() {
    using namespace Quendrix;
    auto cache = MemoryDriver::create();
    cache->set("answer", Str::upper("quendrix"));
    // The keys here differ in case from the dotted path "union.TYPE" that is looked up below.
    Value opts = Map{{"Union", Map{{"type", "ALL"}}}};
    // name() gives the class's own name, so the line ends with Mysql_Composer and Query when both
    // lookups succeed.
    std::cout << QUENDRIX_VERSION << " " << cache->get("answer").str() << " "
              << Arr::getIgnoreCase(opts, "union.TYPE").str() << " " << Hash::md5("") << " "
              << Loader::findInPackage("Quendrix.database.builder", "Mysql_Composer")->name() << " "
              << Loader::findInPackage("Quendrix.database.query", "Query")->name() << "\n";
    return 0;
}
