// The builder plug-in "Quendrix.database.builder.plain_composer" that the plain engine of
// plain_link.cpp finds by its type, as a third-party engine ships one: Sql_Composer as it is.
#include "Quendrix/core/loader.h"
#include "Quendrix/database/builder/sql_composer.h"

namespace Quendrix::test {
namespace {

class Plain_Composer final : public Sql_Composer {
public:
    using Sql_Composer::Sql_Composer;
};

}  // namespace
}  // namespace Quendrix::test

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    registrar.add<Sql_Composer, QueryHost&>(
        "Plain_Composer", [](QueryHost& driver) { return std::make_shared<test::Plain_Composer>(driver); });
}
