// Sqlite_Composer: the SQL builder of Sqlite connections; Sql_Composer as it is.
#include "Quendrix/core/loader.h"
#include "Quendrix/database/builder/sql_composer.h"

namespace Quendrix {
namespace {

class Sqlite_Composer final : public Sql_Composer {
public:
    using Sql_Composer::Sql_Composer;
};

}  // namespace
}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    registrar.add<Sql_Composer, QueryHost&>(
        "Sqlite_Composer", [](QueryHost& driver) { return std::make_shared<Sqlite_Composer>(driver); });
}
