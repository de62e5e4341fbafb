// A driver written for the tests: the query-host operations of the driver base, with a
// configuration map, the SQL builder of its type and the default query class, both found
// by name through the loader.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"

namespace Quendrix::test {

class TestHost : public QueryHost, public std::enable_shared_from_this<TestHost> {
public:
    explicit TestHost(Map config, std::string builder = "Mysql_Composer") : config_(std::move(config)) {
        auto cls = Loader::findInPackage<ComposerClass>("Quendrix.database.builder", builder);
        builder_ = (*cls)(*this);
    }
    static std::shared_ptr<TestHost> create(Map config = {}, std::string builder = "Mysql_Composer") {
        return std::make_shared<TestHost>(std::move(config), std::move(builder));
    }

    Value getConfig(const Value& key = Value(), const Value& default_ = Value()) override {
        checkArg(key, "key", Value::Kind::Text);
        if (Str::empty(key)) return config_;
        return Arr::getIgnoreCase(config_, key, default_);
    }
    Value select(BaseQuery& query) override {
        ++selects;
        printLine("执行查询操作： " + builder_->select(query));
        return answer;
    }
    std::shared_ptr<const QueryClass> getQueryClass() override {
        return Loader::findInPackage<QueryClass>("Quendrix.database.query", "Query");
    }

    std::shared_ptr<BaseQuery> newQuery() { return (*getQueryClass())(shared_from_this()); }
    Sql_Composer& builder() { return *builder_; }

    Value answer;    // what select() hands back
    int selects = 0;

private:
    Value config_;
    std::shared_ptr<Sql_Composer> builder_;
};

}  // namespace Quendrix::test
