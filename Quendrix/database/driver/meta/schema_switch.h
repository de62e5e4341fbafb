// Schema_Switch: the metadata face of the connection manager.
//
// DBManager derives from it, so application code can ask the manager the schema questions
// it would ask a driver. Every reader and table record runs on the calling thread's
// default driver: the face asks the object it is part of for that driver (the manager's
// connect() without arguments) at each call, then calls the driver's operation of the same
// name. Declared text arguments are checked before any driver is obtained; declared text,
// list and map results are checked after the driver has answered.
//
// getFieldType, toFieldType and getFieldBindType are not replaced: on a manager they run
// on the manager itself, with its own bind-type map, and never need a driver.
//
// The face keeps no state, caches nothing, prints nothing and catches nothing.
#pragma once

#include <memory>

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/meta/schema_contract.h"

namespace Quendrix {

class Schema_Switch : public virtual MetaDataInterface {
public:
    ~Schema_Switch() override;

    // 返回数据库类型: the driver's engine type (text or none).
    Value dbType();
    // 查看数据库版本
    Value getVersion() override;
    // 获取所有数据库信息
    Value getDatabases(bool exclude = true) override;
    // 获取数据库使用容量大小
    Value getDbUsage(const Value& dbName = Value(), const Value& unit = true) override;
    // 获取数据库所有表名. The face offers no `exclude`: the driver always gets true.
    Value getTables(const Value& dbName = Value(), const Value& prefix = Value(), bool exclude = true) override;
    // 查看表容量大小，多表时只能查询同一数据库
    Value getTablesUsage(const Value& tableName = Value(), const Value& dbName = Value(),
                         const Value& unit = true, bool exclude = true) override;
    // 获取数据表原生字段信息，读取后缓存记录
    Value getFields(const Value& tableName, bool force = false) override;
    // 获取数据表的字段信息
    Value getTableFieldsInfo(const Value& tableName, bool force = false) override;
    // 获取表结构信息
    Value getSchemaInfo(const Value& tableName, bool force = false) override;
    // 从SchemaInfo中获取全部表结构信息
    Value getTableInfo(const Value& tableName, const Value& fetch = Value()) override;
    // 获取数据表的主键
    Value getPk(const Value& tableName) override;
    // 获取数据表的自增长字段
    Value getAutoInc(const Value& tableName) override;
    // 获取字段的默认值
    Value getFieldsDefaultVal(const Value& tableName, const Value& field = Value()) override;

protected:
    Schema_Switch() = default;

    // What the face needs of the object it is part of (DBManager supplies both, through
    // its connect()): the calling thread's default driver as a metadata reader, and that
    // driver's engine type (its dbType).
    virtual std::shared_ptr<MetaDataInterface> schemaDriver() = 0;
    virtual Value schemaDriverType() = 0;
};

}  // namespace Quendrix
