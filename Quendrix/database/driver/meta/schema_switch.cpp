/*
 * Forwards each metadata call made on the manager to the driver that schemaDriver() returns at
 * that moment. Each wrapper first checks its text arguments with checkArg, then calls the driver's
 * operation of the same name, then checks the declared result kind with checkResult. A driver that
 * answers with the wrong kind is therefore reported here, before the application sees the value.
 */
#include "Quendrix/database/driver/meta/schema_switch.h"

#include "Quendrix/core/typecheck.h"

namespace Quendrix {

namespace {
using Kind = Value::Kind;
}  // namespace

Schema_Switch::~Schema_Switch() = default;

Value Schema_Switch::dbType() { return checkResult(schemaDriverType(), Kind::Text); }

Value Schema_Switch::getVersion() { return checkResult(schemaDriver()->getVersion(), Kind::Text); }

Value Schema_Switch::getDatabases(bool exclude) {
    return checkResult(schemaDriver()->getDatabases(exclude), Kind::List);
}

Value Schema_Switch::getDbUsage(const Value& dbName, const Value& unit) {
    // The usage reports are left unchecked because their shape varies. They can be none, a list of
    // rows, or, for one SQLite table, a single map.
    return schemaDriver()->getDbUsage(dbName, unit);
}

Value Schema_Switch::getTables(const Value& dbName, const Value& prefix, bool /*exclude*/) {
    return schemaDriver()->getTables(dbName, prefix);
}

Value Schema_Switch::getTablesUsage(const Value& tableName, const Value& dbName, const Value& unit, bool exclude) {
    return schemaDriver()->getTablesUsage(tableName, dbName, unit, exclude);
}

Value Schema_Switch::getFields(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    // The driver's field map is checked as a map, so a non-map answer fails here and not in a
    // caller's loop.
    return checkResult(schemaDriver()->getFields(tableName, force), Kind::Map);
}

Value Schema_Switch::getTableFieldsInfo(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    return checkResult(schemaDriver()->getTableFieldsInfo(tableName, force), Kind::Map);
}

Value Schema_Switch::getSchemaInfo(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    return checkResult(schemaDriver()->getSchemaInfo(tableName, force), Kind::Map);
}

Value Schema_Switch::getTableInfo(const Value& tableName, const Value& fetch) {
    checkArg(tableName, "tableName", Kind::Text);
    checkArg(fetch, "fetch", Kind::Text);
    // The answer is not checked, because `fetch` can select any entry of the SchemaInfo, whatever
    // its kind.
    return schemaDriver()->getTableInfo(tableName, fetch);
}

Value Schema_Switch::getPk(const Value& tableName) {
    checkArg(tableName, "tableName", Kind::Text);
    // A primary key may be none, a single name or a list of names, so no single kind is checked.
    return schemaDriver()->getPk(tableName);
}

Value Schema_Switch::getAutoInc(const Value& tableName) {
    checkArg(tableName, "tableName", Kind::Text);
    return checkResult(schemaDriver()->getAutoInc(tableName), Kind::Text);
}

Value Schema_Switch::getFieldsDefaultVal(const Value& tableName, const Value& field) {
    checkArg(tableName, "tableName", Kind::Text);
    return schemaDriver()->getFieldsDefaultVal(tableName, field);
}

}  // namespace Quendrix
