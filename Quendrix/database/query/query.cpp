// The default query class, Query: a BaseQuery that adds nothing. Drivers find it by name
// in the package "Quendrix.database.query".
#include "Quendrix/core/loader.h"
#include "Quendrix/database/query/query_core.h"

namespace Quendrix {
namespace {

class Query final : public BaseQuery {
public:
    using BaseQuery::BaseQuery;
    std::string typeName() const override { return "Query"; }
};

}  // namespace
}  // namespace Quendrix

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    registrar.add<BaseQuery, std::shared_ptr<QueryHost>>(
        "Query", [](std::shared_ptr<QueryHost> driver) { return std::make_shared<Query>(std::move(driver)); });
}
