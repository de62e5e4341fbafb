// Mysql_Composer: the SQL builder of Mysql connections; Sql_Composer as it is.
#include "Quendrix/core/loader.h"
#include "Quendrix/database/builder/sql_composer.h"

namespace Quendrix {
namespace {

class Mysql_Composer final : public Sql_Composer {
public:
    using Sql_Composer::Sql_Composer;
};

}  // namespace
}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    registrar.add<Sql_Composer, QueryHost&>(
        "Mysql_Composer", [](QueryHost& driver) { return std::make_shared<Mysql_Composer>(driver); });
}
