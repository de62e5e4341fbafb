// MetaDataInterface: the base of everything that answers schema questions. Every SQL
// driver carries it (through BaseDriver and through its engine reader), and so does the
// connection manager.
//
// It holds the per-object metadata caches and the bind-type map, declares the six engine
// readers (getVersion, getDatabases, getDbUsage, getTables, getTablesUsage, getFields),
// normalises engine column types (getFieldType), converts column defaults to Values
// (toFieldType), names the value kind a column binds as (getFieldBindType), and builds the
// table-level records on top of getFields (getTableFieldsInfo, getSchemaInfo,
// getTableInfo, getPk, getAutoInc, getFieldsDefaultVal).
//
// Records. A FieldInfo is the map {name, type, notnull, default, primary, autoinc,
// comment} of one column; getFields gives a map from column name to FieldInfo, in column
// order. A SchemaInfo is the map {fields, type, bind, pk, autoinc} of one table, where
// "bind" maps each column to the name of its value kind (Value::kindName: "unicode",
// "int", "bool", "decimal.Decimal", "datetime.datetime", "datetime.date").
//
// Every operation is virtual and reaches its siblings through the object, so an override
// in an engine reader or a driver takes effect everywhere. The readers and the records
// reach the driver's SQL interface and configuration through the pure virtual query,
// fetchall, fetchone and getConfig, which BaseDriver supplies.
//
// Caches. `_schemaInfo` maps a schema key (the table name qualified with the configured
// database) to the table's SchemaInfo; `_fieldInfos` is each engine reader's cache of
// getFields results. Both find a table as its engine compares table names (cachedTable):
// SQLite ignoring the case of ASCII letters, MySQL exactly as given (a server may hold two
// tables whose names differ only in case), so a cache never answers for another table.
// Both are unbounded, live as long as their object and only change when a reader is forced
// to read again. Records are handed out as stored, not copied.
//
// Threads: an object and its caches belong to the thread that uses it; nothing is locked
// here. An SQLite driver shared by threads runs every one of these operations under its
// own lock (sqlite_link.cpp).
#pragma once

#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

class MetaDataInterface {
public:
    MetaDataInterface();
    virtual ~MetaDataInterface();
    MetaDataInterface(const MetaDataInterface&) = delete;
    MetaDataInterface& operator=(const MetaDataInterface&) = delete;

    // --- The engine readers (supplied by Mysql_Schema and Sqlite_Schema) ---
    // The server's version (text).
    virtual Value getVersion() = 0;
    // The databases the connection sees, without the engine's system databases when
    // `exclude` is true (a list).
    virtual Value getDatabases(bool exclude = true) = 0;
    // Space usage per database; `unit` is "KB", "MB", "GB", true (automatic) or false (raw).
    virtual Value getDbUsage(const Value& dbName = Value(), const Value& unit = true) = 0;
    // Table names of the chosen databases.
    virtual Value getTables(const Value& dbName = Value(), const Value& prefix = Value(), bool exclude = true) = 0;
    // Space usage per table of one database.
    virtual Value getTablesUsage(const Value& tableName = Value(), const Value& dbName = Value(),
                                 const Value& unit = true, bool exclude = true) = 0;
    // The map from column name to FieldInfo of one table (an empty map for a table without
    // columns, one that does not exist or a failed read), cached in `_fieldInfos` and read
    // again when `force` is true.
    virtual Value getFields(const Value& tableName, bool force = false) = 0;

    // --- Table records, built on getFields ---
    // A new map: each column's normalised type, then "_pk" (none, a name or a list of
    // names) and "_autoinc" (the last auto-increment column, or none).
    virtual Value getTableFieldsInfo(const Value& tableName, bool force = false);
    // The table's SchemaInfo from `_schemaInfo`, read (and cached) on a miss or when forced.
    virtual Value getSchemaInfo(const Value& tableName, bool force = false);
    // The whole SchemaInfo, or its entry `fetch` (found ignoring case; a dotted `fetch` is
    // a path such as "type.id"), none for an entry it does not have.
    virtual Value getTableInfo(const Value& tableName, const Value& fetch = Value());
    virtual Value getPk(const Value& tableName);
    virtual Value getAutoInc(const Value& tableName);
    // Column defaults: the whole map, the default of the text `field` (ignoring case), or
    // for a list, tuple or set of names a new map of the names that match a column.
    virtual Value getFieldsDefaultVal(const Value& tableName, const Value& field = Value());

    // --- Field types ---
    // One of "float", "int", "bool", "timestamp", "datetime", "date", "str". The number
    // patterns are searched anywhere in the text ignoring case (so "point" is "int"); the
    // date prefixes are compared case-sensitively.
    virtual std::string getFieldType(const Value& fieldType);
    // The column default `val` (the engine's text) as a Value of the column's type: none
    // stays none; a text holding any of _ < ' " ( - comes back unchanged; otherwise an
    // integer, decimal, boolean (non-empty text), date or date-time, and the text itself
    // whenever it does not convert.
    virtual Value toFieldType(const Value& fieldType, const Value& val);
    // The value kind a column of the type name binds as; Text for an unknown name.
    virtual Value::Kind getFieldBindType(const Value& fieldType);

    // The fourteen entries of the bind-type map, in order.
    const Value& bindTypes() const noexcept { return _bindType; }

    // --- What the records and readers need of their driver (BaseDriver supplies them) ---
    virtual Value getConfig(const Value& key = Value(), const Value& default_ = Value()) = 0;
    virtual Value query(const Value& sql, const Value& bind = Value(), bool master = false) = 0;
    virtual Value fetchall(const Value& sql, const Value& bind = Value(), bool master = false) = 0;
    virtual Value fetchone(const Value& sql, const Value& bind = Value(), bool master = false) = 0;

protected:
    // The schema key under which getSchemaInfo caches `tableName`.
    Value schemaKey(const Value& tableName);
    // The entry of `cache` (a map keyed by table names or schema keys) for the text `key`:
    // the one stored under `key` itself, else, where tableNamesIgnoreCase(), the first one
    // whose key equals it with ASCII letters folded; nullptr when there is none.
    const Value* cachedTable(const Value& cache, const Value& key) const;
    // Whether the engine compares table names ignoring the case of ASCII letters (and of
    // nothing else), as SQLite does: this base form. MySQL answers false, since a server
    // with lower_case_table_names 0 tells apart names that differ only in case.
    virtual bool tableNamesIgnoreCase() const;

    Value _schemaInfo;  // map: schema key -> SchemaInfo
    Value _fieldInfos;  // map: engine table key -> (map: column name -> FieldInfo)
    Value _bindType;    // map: type name -> value kind (as an int of Value::Kind); never changed
};

}  // namespace Quendrix
