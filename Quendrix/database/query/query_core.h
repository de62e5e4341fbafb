// BaseQuery: the fluent query object. Its setters record a statement's tables, names,
// aliases, fields, ordering, row data and clauses in the options map and return the
// query, so calls chain; select() hands the query to its driver, whose SQL builder renders
// the SELECT text.
//
// The options map holds what the setters store, not copies: a list or map that
// getOptions() hands out is the one inside the query, and a map given to data() becomes
// the stored entry, which inc(), dec() and exp() then change. Reads ignore the case of
// keys and follow dotted names ("union.type") into nested maps.
//
// Parameters that take text or a map accept exactly that kind or none and raise TypeError
// otherwise. A query belongs to the thread that owns its driver.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/value.h"
#include "Quendrix/database/query/query_host.h"

namespace Quendrix {

class BaseQuery : public Object {
public:
    explicit BaseQuery(std::shared_ptr<QueryHost> driver);
    ~BaseQuery() override;

    static std::shared_ptr<BaseQuery> create(std::shared_ptr<QueryHost> driver) {
        return std::make_shared<BaseQuery>(std::move(driver));
    }

    std::string typeName() const override;  // "BaseQuery"

    // The options map itself for a blank or none name, else the stored entry (case
    // ignored, dotted names followed), else `default_`.
    virtual Value getOptions(const Value& name = Value(), const Value& default_ = Value()) const;

    // Terminal operations. select() prints its diagnostic line and hands the query to the
    // driver's select(); the others are reserved and return none.
    virtual Value select(const Value& data = Value());
    virtual Value find(const Value& data = Value());
    virtual Value value(const Value& field, const Value& default_ = Value());
    virtual Value column(const Value& field, const Value& key = Value());
    virtual Value save(const Value& data = defaultList(), const Value& forceInsert = false);
    virtual Value upsert(const Value& data = Value());
    virtual Value insert(const Value& data = Value(), const Value& getLastInsID = false);
    virtual Value insertAll(const Value& dataSet, const Value& limit = 0);
    // What the query's own insert(data, true) returns.
    virtual Value insertGetId(const Value& data = Value());
    virtual Value update(const Value& data = defaultMap());
    virtual Value delete_(const Value& data = Value());

    const std::shared_ptr<QueryHost>& getDriver() const noexcept { return driver; }
    // A new, empty query of the driver's query class on the same driver.
    std::shared_ptr<BaseQuery> newQuery() const;

    // Tables, names and aliases.
    BaseQuery& table(const Value& table);
    BaseQuery& name(const Value& name);
    virtual BaseQuery& alias(const Value& alias = Value());
    virtual Value getTable(const Value& name = Value());

    // Clauses.
    BaseQuery& field(const Value& field);
    BaseQuery& withoutField(const Value& field);
    BaseQuery& strict(const Value& strict = true);
    BaseQuery& pk(const Value& pk);
    BaseQuery& data(const Value& data);
    BaseQuery& using_(const Value& using_);
    BaseQuery& group(const Value& group);
    BaseQuery& having(const Value& having);
    BaseQuery& limit(const Value& offset, const Value& length = Value());
    BaseQuery& page(const Value& page, const Value& size = Value());
    virtual BaseQuery& union_(const Value& union_, const Value& all = false);
    BaseQuery& unionAll(const Value& union_);
    BaseQuery& distinct(const Value& distinct = true);
    virtual BaseQuery& order(const Value& field, const Value& order = Value());
    BaseQuery& orderRand();
    BaseQuery& orderRaw(const Value& field, const Value& bind = defaultMap());
    BaseQuery& lock(const Value& lock = false);
    BaseQuery& force(const Value& force = true);
    BaseQuery& comment(const Value& comment);
    BaseQuery& inc(const Value& field, const Value& step = 1);
    BaseQuery& dec(const Value& field, const Value& step = 1);
    BaseQuery& replace(const Value& replace = true);
    BaseQuery& partition(const Value& partition);
    BaseQuery& duplicate(const Value& duplicate);
    BaseQuery& procedure(const Value& procedure = true);
    BaseQuery& extra(const Value& extra);
    BaseQuery& exp(const Value& field, const Value& value);
    Value getPk() const { return _pk; }
    BaseQuery& autoinc(const Value& autoinc);
    Value getAutoInc() const { return _autoinc; }
    virtual Value getLastSql();

    // The defaults of save(), update() and orderRaw(): one object each, shared by every
    // call that leaves the argument out. Nothing changes them.
    static const Value& defaultList();
    static const Value& defaultMap();

    // The driver the query was made for; never replaced.
    const std::shared_ptr<QueryHost> driver;

protected:
    Value _options;  // a map
    Value _pk;
    Value _autoinc;

public:
    // The table prefix: the driver's "prefix" setting when the query was made. The SQL
    // builder reads it directly.
    const Value _prefix;

private:
    BaseQuery& record(const char* key, const Value& value);
    BaseQuery& addTables(const char* key, const Value& spec, bool prefixed);
    BaseQuery& setData(const Value& field, const Value& entry);
};

}  // namespace Quendrix
