// Sqlite_Schema: the SQLite schema readers and usage reports of the SQLite driver.
//
// A mixin of Sqlite_Link: every operation runs on the driver and sends its statements
// through the driver's SQL interface. Names that a statement uses as identifiers are
// quoted (a backtick, the name with every backtick doubled, a backtick).
//
//   getVersion()      "SELECT SQLITE_VERSION() as version"
//   getDatabases()    the rows of "PRAGMA database_list", as they come
//   getTables()       the tables of the main and the temporary schema, in name order,
//                     without "sqlite_sequence" (whatever the arguments)
//   getFields(t)      "PRAGMA table_info ( `t` )" as FieldInfo records, cached per table
//                     name (found ignoring the case of ASCII letters, as SQLite compares
//                     names) in `_fieldInfos`
//   getDbUsage()      per database: its tables, their summed row counts, and page size
//                     times page count as data usage
//   getTablesUsage()  per table: its row count, and 164 bytes a row as data usage
// The engine keeps no index or free-space figures: both are always 0. Sizes are shown in
// human-readable units (Human::diskUsage) unless `unit` is false.
#pragma once

#include "Quendrix/core/value.h"
#include "Quendrix/database/driver/meta/schema_contract.h"

namespace Quendrix {

class Sqlite_Schema : public virtual MetaDataInterface {
public:
    ~Sqlite_Schema() override;

    Value getVersion() override;
    Value getDatabases(bool exclude = true) override;
    // `dbName`: none gives the main database; true or false every database the engine
    // lists; a list, tuple or set those names. Other values choose nothing: none.
    Value getDbUsage(const Value& dbName = Value(), const Value& unit = true) override;
    Value getTables(const Value& dbName = Value(), const Value& prefix = Value(), bool exclude = true) override;
    // `tableName`: one name as text (the row itself is returned), names joined by commas,
    // or a list, tuple or set of names; none gives every table. A name without a point
    // lies in `dbName` (default "main"); "db.table" names its database. A name with two
    // points raises ValueError.
    Value getTablesUsage(const Value& tableName = Value(), const Value& dbName = Value(), const Value& unit = true,
                         bool exclude = true) override;
    Value getFields(const Value& tableName, bool force = false) override;

    // What the usage reports and the table list need of the driver beyond
    // MetaDataInterface (Sqlite_Link supplies them from BaseDriver): the column `field` of
    // the first row, or `default_`; the column `column` of every row.
    virtual Value value(const Value& query, const Value& field, const Value& default_ = Value()) = 0;
    virtual Value column(const Value& query, const Value& column, const Value& key = "") = 0;
};

}  // namespace Quendrix
