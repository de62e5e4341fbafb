/*
 * Implements MySQL schema lookups: it lists databases and tables with SHOW statements, describes a
 * table's columns with SHOW FULL COLUMNS, and reports disk usage from INFORMATION_SCHEMA.TABLES.
 * Database arguments may be true (the list from getDatabases), a sequence or a name; otherwise the
 * first configured database is used, through firstEntry. Column descriptions are cached in
 * _fieldInfos under the quoted table reference. Both usage queries bind one placeholder per name
 * and pass their rows through usageResult, which converts counts and sizes and, when a single
 * database or table was asked for, returns just that row.
 */
#include "Quendrix/database/driver/meta/mysql_schema.h"

#include <string>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/identifier.h"
#include "Quendrix/core/split.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_human.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"

namespace Quendrix {

namespace {

using Kind = Value::Kind;

// Names that getDatabases drops when exclude is set; the match is exact and case-sensitive.
constexpr std::string_view kSystemSchemas[] = {"sys", "information_schema", "mysql", "performance_schema"};

// A statement's result is empty when it is none (the statement failed) or has no rows.
bool emptyResult(const Value& v) { return !v.truth(); }

// The configured database, or the first entry of a configured list or tuple (an empty one
// raises IndexError).
Value firstEntry(const Value& configured) {
    if (configured.isList() || configured.isTuple()) {
        const std::vector<Value> items = configured.items();
        if (items.empty()) throw IndexError("list index out of range");
        return items.front();
    }
    return configured;
}

// "?, ?, ?": one placeholder per bound name.
std::string placeholders(std::size_t n) {
    std::string out;
    // For n = 3, i = 0 appends "?" and each later pass appends ", ?", giving "?, ?, ?".
    for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

// A usage row made readable: records as an integer (none as 0), sizes as Human::diskUsage
// text in `unit`. A size the server left none (a view's) stays none.
void convertUsage(Value& row, const Value& unit) {
    // Rows that are not maps are left unchanged.
    if (!row.isMap()) return;
    Map& map = row.asMap();
    if (Value* records = map.lookup(Value("records"))) {
        // SUM over TABLE_ROWS may come back as a decimal, so it is truncated to an integer; for
        // example, 1234 stays 1234.
        if (records->isNone()) *records = 0;
        else if (records->isDecimal()) *records = records->asDecimal().truncToInt64();
        else if (records->isFloat()) *records = static_cast<std::int64_t>(records->asFloat());
    }
    for (const char* key : {"data_usage", "index_usage", "free_usage"}) {
        Value* size = map.lookup(Value(key));
        if (size && !size->isNone()) *size = Human::diskUsage(*size, unit);
    }
}

// Only a boolean false counts here, so a none or empty unit still triggers conversion.
bool isFalse(const Value& v) { return v.isBool() && !v.asBool(); }

// A failed or empty query gives none; with single set, only the first row is returned rather than
// the list.
Value usageResult(Value rows, const Value& unit, bool single) {
    if (emptyResult(rows)) return Value();
    if (!isFalse(unit))
        for (Value& row : rows.asList()) convertUsage(row, unit);
    if (single) return rows.asList().front();
    return rows;
}

// Left open at "IN (" so the caller can append the placeholders and ") GROUP BY TABLE_SCHEMA".
const char* const kDbUsageSql =
    "SELECT TABLE_SCHEMA AS `database`, COUNT(TABLE_NAME) AS `tables`, SUM(TABLE_ROWS) AS `records`, "
    "SUM(DATA_LENGTH) AS `data_usage`, SUM(INDEX_LENGTH) AS `index_usage`, SUM(DATA_FREE) AS `free_usage` "
    "FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA IN (";

// The first bound value is the schema; the rest are the table names that fill the IN list.
const char* const kTablesUsageSql =
    "SELECT TABLE_SCHEMA AS `database`, TABLE_NAME AS `table`, TABLE_ROWS AS `records`, "
    "DATA_LENGTH AS `data_usage`, INDEX_LENGTH AS `index_usage`, DATA_FREE AS `free_usage` "
    "FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME IN (";

}  // namespace

Mysql_Schema::~Mysql_Schema() = default;

bool Mysql_Schema::tableNamesIgnoreCase() const { return false; }

Value Mysql_Schema::getVersion() {
    const Value row = fetchone("SELECT VERSION() as version", Value(), true);
    // A none or non-map row raises TypeError instead of being read.
    if (!row.isMap()) throw TypeError("'" + row.typeName() + "' object is not subscriptable");
    return checkResult(row.asMap().get("version"), Kind::Text);
}

Value Mysql_Schema::getDatabases(bool exclude) {
    const Value rows = fetchall("SHOW DATABASES", Value(), true);
    auto names = std::make_shared<List>();
    if (emptyResult(rows)) return Value(std::move(names));
    for (const Value& row : rows.asList()) {
        const Value name = row.asMap().get("Database");
        // Names that are not text are always kept, even when excluding.
        if (exclude && name.isText()) {
            bool system = false;
            for (std::string_view s : kSystemSchemas) system = system || name.asText() == s;
            if (system) continue;
        }
        names->push_back(name);
    }
    return Value(std::move(names));
}

Value Mysql_Schema::getTables(const Value& dbName, const Value& prefix, bool /*exclude*/) {
    // Three states: none lets the number of databases decide the prefixing; otherwise the truth of
    // prefix decides it.
    Value withPrefix = prefix.isNone() ? Value() : Value(prefix.truth());
    std::vector<Value> databases;
    bool several = false;
    // Boolean true lists every database from getDatabases; false, none and empty text fall through
    // to the configured database.
    if (dbName.isBool() && dbName.asBool()) {
        databases = getDatabases().items();
        several = true;
    } else if (dbName.isSequence()) {
        databases = dbName.items();
        several = true;
    } else if (dbName.isText() && !Str::empty(dbName)) {
        databases.push_back(dbName);
    } else {
        databases.push_back(firstEntry(getConfig("database")));
    }
    auto names = std::make_shared<List>();
    if (databases.empty()) return Value(std::move(names));
    // For example, dbName ["a", "b"] with prefix none yields "a.t1" and "b.t2", while dbName "a"
    // yields plain "t1".
    const bool prefixed = withPrefix.isNone() ? several : withPrefix.asBool();
    for (const Value& db : databases) {
        const Value rows = fetchall("SHOW TABLES FROM " + quoteIdentifier(db.str()));
        if (emptyResult(rows)) continue;
        for (const Value& row : rows.asList()) {
            const Map& columns = row.asMap();
            if (columns.empty()) continue;
            // The SHOW TABLES column name includes the database name, so the first column's value
            // is taken instead.
            const Value& table = columns.begin()->second;
            names->push_back(prefixed ? Value(db.str() + "." + table.str()) : table);
        }
    }
    return Value(std::move(names));
}

Value Mysql_Schema::getFields(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    if (tableName.isNone()) throw TypeError("argument of type 'NoneType' is not iterable");
    std::string name = tableName.asText();
    // An unqualified name gets the configured database as its qualifier, unless that database is
    // empty.
    if (name.find('.') == std::string::npos) {
        const Value db = firstEntry(getConfig("database"));
        if (!Str::empty(db)) name = db.str() + "." + name;
    }
    std::string reference;
    // Quotes each dot-separated part on its own: "shop.orders" becomes quoteIdentifier("shop") +
    // "." + quoteIdentifier("orders"). On the last part dot is npos, and substr clamps the length
    // to the end of the string.
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        if (start) reference += '.';
        reference += quoteIdentifier(std::string_view(name).substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Because the key is the quoted reference, "orders" and "shop.orders" share one cache entry
    // when shop is configured.
    const Value key(reference);
    if (!force)
        if (const Value* cached = cachedTable(_fieldInfos, key)) return *cached;

    const Value rows = query("SHOW FULL COLUMNS FROM " + reference);
    // An empty result is returned as an empty map and is not cached, so the next call queries
    // again.
    if (emptyResult(rows)) return Value(Map{});
    auto fields = std::make_shared<Map>();
    for (const Value& row : rows.asList()) {
        const Map& r = row.asMap();
        auto info = std::make_shared<Map>();
        info->reserve(7);
        info->set("name", r.get("Field"));
        info->set("type", r.get("Type"));
        info->set("notnull", r.get("Null") == Value("NO"));
        // The raw default is converted by toFieldType according to the column's declared type.
        info->set("default", toFieldType(r.get("Type"), r.get("Default")));
        info->set("primary", r.get("Key") == Value("PRI"));
        info->set("autoinc", r.get("Extra") == Value("auto_increment"));
        info->set("comment", r.get("Comment"));
        fields->set(r.get("Field"), Value(std::move(info)));
    }
    Value result(std::move(fields));
    _fieldInfos.asMap().set(key, result);
    return result;
}

Value Mysql_Schema::getDbUsage(const Value& dbName, const Value& unit) {
    std::vector<Value> databases;
    bool chosen = false;
    bool single = false;
    // The boolean is passed to getDatabases as exclude, so true drops the system schemas and false
    // keeps them.
    if (dbName.isBool()) {
        databases = getDatabases(dbName.asBool()).items();
        chosen = true;
    } else if (dbName.isSequence()) {
        databases = dbName.items();
        chosen = true;
    }
    // The configured database is used only when no list was chosen and dbName is empty; single
    // then makes the result one row map instead of a list.
    if (!chosen && Str::empty(dbName) && getConfig("database").truth()) {
        databases.push_back(firstEntry(getConfig("database")));
        single = true;
    }
    if (databases.empty()) return Value();

    auto bind = std::make_shared<List>();
    for (const Value& db : databases) bind->push_back(Value(db.str()));
    // With two databases this reads "... IN (?, ?) GROUP BY TABLE_SCHEMA".
    const std::string sql = kDbUsageSql + placeholders(databases.size()) + ") GROUP BY TABLE_SCHEMA";
    return usageResult(fetchall(sql, Value(std::move(bind)), true), unit, single);
}

Value Mysql_Schema::getTablesUsage(const Value& tableName, const Value& dbName, const Value& unit, bool exclude) {
    Value database = dbName;
    if (Str::empty(dbName) && getConfig("database").truth()) database = firstEntry(getConfig("database"));

    std::vector<Value> tables;
    bool single = false;
    if (tableName.isText()) {
        const std::string& text = tableName.asText();
        // "a, b" is split by commaPieces into several tables; only a lone name sets single.
        if (text.find(',') != std::string::npos) {
            const List pieces = commaPieces(text);
            tables.assign(pieces.begin(), pieces.end());
        } else {
            tables.push_back(tableName);
            single = true;
        }
    } else if (tableName.isSequence()) {
        tables = tableName.items();
    }
    // Falls back to getTables with the original dbName, which may return "db.table" names; those
    // are split below.
    if (tables.empty()) tables = getTables(dbName, Value(), exclude).items();
    if (tables.empty()) return Value();

    Value names(List{});
    for (const Value& entry : tables) {
        std::string name(unicode::strip(entry.str()));
        // "shop.orders" sets database to shop and keeps "orders", and the last qualified entry
        // decides the schema for the whole query. "a.b.c" raises ValueError.
        if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
            if (name.find('.', dot + 1) != std::string::npos)
                throw ValueError("too many values to unpack (expected 2) in the table name " + quoteForMessage(name));
            database = Value(name.substr(0, dot));
            name = name.substr(dot + 1);
        }
        Arr::appendIgnoreCase(names, Value(std::move(name)));
    }

    auto bind = std::make_shared<List>();
    bind->push_back(Value(database.str()));
    for (const Value& n : names.asList()) bind->push_back(n);
    // For names ["orders", "items"], this binds [database, "orders", "items"] against "...
    // TABLE_NAME IN (?, ?)".
    const std::string sql = kTablesUsageSql + placeholders(names.asList().size()) + ")";
    return usageResult(fetchall(sql, Value(std::move(bind)), true), unit, single);
}

}  // namespace Quendrix
