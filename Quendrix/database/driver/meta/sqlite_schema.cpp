#include "Quendrix/database/driver/meta/sqlite_schema.h"

#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/identifier.h"
#include "Quendrix/core/split.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

using Kind = Value::Kind;

// Sizes for people unless `unit` is the boolean false itself.
bool convertsSizes(const Value& unit) { return !(unit.isBool() && !unit.asBool()); }

// For example, 40960 bytes with "KB" goes to Human::diskUsage(40960, "KB"), while false returns
// 40960 as is.
Value size(const Value& bytes, const Value& unit) {
    return convertsSizes(unit) ? Value(Human::diskUsage(bytes, unit)) : bytes;
}

Value usageRow(std::initializer_list<std::pair<Value, Value>> entries) { return Value(Map(entries)); }

std::string stripped(const Value& v) { return std::string(unicode::strip(v.str())); }

// Page size times page count: integers as the engine gives them.
Value product(const Value& a, const Value& b) {
    // Two ints keep an integer result, so 4096 times 3 gives 12288. Any other mix is multiplied as
    // floats.
    if (a.isInt() && b.isInt()) return a.asInt() * b.asInt();
    return a.asFloat() * b.asFloat();
}

}  // namespace

Sqlite_Schema::~Sqlite_Schema() = default;

Value Sqlite_Schema::getVersion() {
    // The version is read on the write link. A row that is not a map, such as none after a failed
    // statement, raises TypeError.
    const Value row = fetchone("SELECT SQLITE_VERSION() as version", Value(), true);
    if (!row.isMap()) throw TypeError("'" + row.typeName() + "' object is not subscriptable");
    return checkResult(row.asMap().get("version"), Kind::Text);
}

// `exclude` is ignored; every database_list row is returned whole, as a map, rather than as a bare
// name.
Value Sqlite_Schema::getDatabases(bool) {
    return checkResult(fetchall("PRAGMA database_list", Value(), true), Kind::List);
}

// All arguments are ignored, and the names come from main and temp together. Because of UNION ALL,
// a name that exists in both appears twice.
Value Sqlite_Schema::getTables(const Value&, const Value&, bool) {
    const Value names = column(
        "SELECT `name` FROM `sqlite_master` WHERE type='table' UNION ALL SELECT name FROM sqlite_temp_master "
        "WHERE type='table' ORDER BY name",
        "name");
    auto tables = std::make_shared<List>();
    for (const Value& name : names.items())
        if (!(name.isText() && name.asText() == "sqlite_sequence")) tables->push_back(name);
    return Value(std::move(tables));
}

Value Sqlite_Schema::getFields(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    // The lookup goes through cachedTable, so an unforced call for "USERS" can be answered by the
    // entry stored for "users".
    if (!force)
        if (const Value* cached = cachedTable(_fieldInfos, tableName)) return *cached;
    if (tableName.isNone()) throw AttributeError("'NoneType' object has no attribute 'replace'");

    const Value rows = query("PRAGMA table_info ( " + quoteIdentifier(tableName.asText()) + " )");
    // An empty answer, from a missing table or a failed statement, returns an empty map that is
    // not cached. The next call therefore queries again.
    if (Utils::empty(rows)) return Value(Map{});
    auto fields = std::make_shared<Map>();
    for (const Value& row : rows.asList()) {
        const Map& column = row.asMap();
        const Value type = column.get("type");
        // table_info numbers the columns of a primary key from 1. With PRIMARY KEY(a, b), a has pk
        // 1 and b has pk 2, so only a is marked primary. The autoinc flag copies this result.
        const bool pk = column.get("pk") == Value(1);
        fields->set(column.get("name"), Map{{"name", column.get("name")},
                                            {"type", type},
                                            {"notnull", column.get("notnull") == Value(1)},
                                            {"default", toFieldType(type, column.get("dflt_value"))},
                                            {"primary", pk},
                                            {"autoinc", pk},
                                            {"comment", ""}});
    }
    Value result(std::move(fields));
    // The result is stored under the caller's spelling of the table name, not under the engine's.
    _fieldInfos.asMap().set(tableName, result);
    return checkResult(result, Kind::Map);
}

Value Sqlite_Schema::getDbUsage(const Value& dbName, const Value& unit) {
    std::vector<Value> databases;
    // A list, tuple or set names the databases. None keeps only "main". A boolean keeps every
    // attached database. Any other value, including a text name, selects nothing and gives none.
    if (dbName.isSequence()) {
        databases = dbName.items();
    } else if (dbName.isNone() || dbName.isBool()) {
        const Value rows = getDatabases();
        if (!Utils::empty(rows)) {
            for (const Value& row : rows.asList()) {
                const Value name = row.asMap().get("name");
                if (dbName.isBool() || name == Value("main")) databases.push_back(name);
            }
        }
    }
    if (databases.empty()) return Value();

    auto report = std::make_shared<List>();
    for (const Value& database : databases) {
        const Value tables = getTables(database);
        // The records total sums one COUNT(*) per table, so it costs one statement for each table.
        Value records = 0;
        for (const Value& table : tables.asList())
            records = add(records, value("SELECT COUNT(*) as `records` FROM " + quoteIdentifier(table.str()),
                                         "records", 0));
        const std::string schema = "PRAGMA " + quoteIdentifier(database.str()) + ".";
        const Value pageSize = value(schema + "page_size", "page_size", 0);
        const Value pageCount = value(schema + "page_count", "page_count", 0);
        const Value data = product(pageSize, pageCount);
        report->push_back(usageRow({{"database", database},
                                    {"tables", static_cast<std::int64_t>(tables.asList().size())},
                                    {"records", records},
                                    {"data_usage", size(data, unit)},
                                    {"index_usage", size(0, unit)},
                                    {"free_usage", size(0, unit)}}));
    }
    return Value(std::move(report));
}

Value Sqlite_Schema::getTablesUsage(const Value& tableName, const Value& dbName, const Value& unit, bool exclude) {
    Value tables = Value(List{});
    bool single = false;
    if (tableName.isText()) {
        const std::string& text = tableName.asText();
        // "a, b" is split into several tables and produces a list. A single name sets `single`, so
        // a bare map comes back instead.
        if (text.find(',') != std::string::npos) {
            tables = Value(commaPieces(text));
        } else {
            tables.asList().push_back(tableName);
            single = true;
        }
    } else if (tableName.isSequence()) {
        const std::vector<Value> items = tableName.items();
        tables = Value(List(items.begin(), items.end()));
    }
    // When no table is named, every table from getTables is reported, with `exclude` passed on.
    if (tables.asList().empty()) tables = getTables(Value(), Value(), exclude);
    if (Utils::empty(tables)) return Value();

    const std::string database = Str::empty(dbName) ? std::string("main") : stripped(dbName);
    Value qualified = Value(List{});
    for (const Value& entry : tables.items()) {
        std::string name = stripped(entry);
        // An unqualified name gets the chosen database, so "users" becomes "main.users" by
        // default.
        if (name.find('.') == std::string::npos) name = database + "." + name;
        Arr::setIgnoreCase(qualified, trustedText(std::move(name)));
    }

    auto report = std::make_shared<List>();
    for (const Value& name : qualified.asList()) {
        const std::string& text = name.asText();
        const std::size_t point = text.find('.');
        // A name with a second point, such as "a.b.c", cannot be split into a database and a
        // table, so it raises ValueError.
        if (text.find('.', point + 1) != std::string::npos)
            throw ValueError("the table name " + quoteForMessage(text) +
                             " has more than one point: it cannot be split into a database and a table");
        const std::string db = text.substr(0, point), table = text.substr(point + 1);
        const std::string from = " FROM " + quoteIdentifier(db) + "." + quoteIdentifier(table);
        const Value count = value("SELECT COUNT(*) as `count`" + from, "count", 0);
        // The data size is not measured; it is the row count times a fixed per-row figure.
        const Value data = value("SELECT COUNT(*) * ( 24 + 12 + 128 ) as `data_usage`" + from, "data_usage", 0);
        report->push_back(usageRow({{"database", trustedText(db)},
                                    {"table", trustedText(table)},
                                    {"records", count},
                                    {"data_usage", data},
                                    {"index_usage", 0},
                                    {"free_usage", 0}}));
    }
    if (convertsSizes(unit)) {
        for (Value& row : *report) {
            Map& usage = row.asMap();
            const Value records = usage.get("records");
            // Only when sizes are converted are non-integer record counts truncated to integers.
            if (records.isNumber() && !records.isInt()) usage.set("records", static_cast<std::int64_t>(records.asFloat()));
            for (const char* key : {"data_usage", "index_usage", "free_usage"})
                usage.set(key, size(usage.get(key), unit));
        }
    }
    // A single table that gives no row returns none instead of an empty map.
    if (single) return report->empty() ? Value() : report->front();
    return Value(std::move(report));
}

}  // namespace Quendrix
