// Mysql_Schema: the MySQL schema readers and usage reports of a driver.
//
// Every operation runs on the MySQL driver (Mysql_Schema is one of its bases) and reaches
// the server only through the driver's SQL interface (fetchone, fetchall, query) and its
// configuration (getConfig "database"):
// - getVersion: "SELECT VERSION() as version" on the write link;
// - getDatabases: "SHOW DATABASES" on the write link, without the system schemas sys,
//   information_schema, mysql and performance_schema unless `exclude` is false;
// - getTables: "SHOW TABLES FROM `db`" for each chosen database (true: all but the system
//   schemas; a list, tuple or set: those; a non-blank text: that one; anything else: the
//   configured one), names prefixed "db." when several were asked for or `prefix` says so;
// - getFields: "SHOW FULL COLUMNS FROM `db`.`table`", as FieldInfo maps, cached per driver
//   under that table reference and read again when `force` is true;
// - the caches (this field cache and the schema records') key table names exactly as given:
//   a server with lower_case_table_names 0 (Linux's default) holds `MixedCase` and
//   `mixedcase` as two tables, and a cache found ignoring case would answer for the other;
// - getDbUsage and getTablesUsage: the space usage of databases and tables from
//   INFORMATION_SCHEMA.TABLES on the write link, sizes written with Human::diskUsage in the
//   caller's `unit` (false: the server's numbers). A size the catalogue does not know (a
//   view's) stays none.
//
// Names used as identifiers are quoted (backticks, a backtick in a name doubled); names
// compared with catalogue values travel as bound values, never inside the SQL text.
// A statement that fails outside a transaction reaches these readers as none (the driver
// has recorded it): getDatabases and getTables then give an empty list, getFields an empty
// map, the reports none, and getVersion a TypeError.
#pragma once

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/meta/schema_contract.h"

namespace Quendrix {

class Mysql_Schema : public virtual MetaDataInterface {
public:
    ~Mysql_Schema() override;

    Value getVersion() override;
    Value getDatabases(bool exclude = true) override;
    Value getDbUsage(const Value& dbName = Value(), const Value& unit = true) override;
    Value getTables(const Value& dbName = Value(), const Value& prefix = Value(), bool exclude = true) override;
    Value getTablesUsage(const Value& tableName = Value(), const Value& dbName = Value(), const Value& unit = true,
                         bool exclude = true) override;
    Value getFields(const Value& tableName, bool force = false) override;

protected:
    bool tableNamesIgnoreCase() const override;
};

}  // namespace Quendrix
