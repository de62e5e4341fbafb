// QueryHost: what a query object and an SQL builder need of the driver that made them.
//
// query_core sits below the drivers, so it cannot call a driver class; it declares this
// interface instead, and the driver base implements it. A query holds its driver strongly
// (std::shared_ptr<QueryHost>); a builder, which its driver owns, holds it by reference.
#pragma once

#include <memory>

#include "Quendrix/core/loader.h"
#include "Quendrix/core/value.h"

namespace Quendrix {

class BaseQuery;
class QueryHost;

// The class of a driver's query objects: builds a query bound to the given driver.
// A module registers one with registrar.add<BaseQuery, std::shared_ptr<QueryHost>>(...).
using QueryClass = ClassOf<BaseQuery, std::shared_ptr<QueryHost>>;

class QueryHost {
public:
    virtual ~QueryHost();

    // The connection setting `key`, its case ignored (a dotted key reaches into nested
    // maps), or `default_` when it is not set; for a blank or none key the whole
    // configuration map (the live object). A key that is neither text nor none raises
    // TypeError. A query asks for getConfig("prefix", "") when it is made.
    virtual Value getConfig(const Value& key = Value(), const Value& default_ = Value()) = 0;

    // Has the driver's SQL builder render the query as a SELECT statement and prints
    // "执行查询操作： <sql>". Called by BaseQuery::select(); what it returns is ignored.
    virtual Value select(BaseQuery& query) = 0;

    // The class the driver makes its query objects with; BaseQuery::newQuery() builds a
    // fresh query of it on the same driver.
    virtual std::shared_ptr<const QueryClass> getQueryClass() = 0;

protected:
    QueryHost() = default;
    QueryHost(const QueryHost&) = default;
    QueryHost& operator=(const QueryHost&) = default;
};

}  // namespace Quendrix
