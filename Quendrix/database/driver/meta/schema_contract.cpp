/*
 * Implements the engine-independent half of the metadata contract: the bind-type map, the
 * column-type normaliser, the default converter, and the table records built on the engine reader
 * getFields. A getSchemaInfo call works out the schema key and looks in `_schemaInfo` through
 * cachedTable. On a miss it runs getTableFieldsInfo, which calls getFields and then getFieldType
 * for each column, and splits that result into the stored SchemaInfo. getTableInfo, getPk and
 * getAutoInc read that record, so they reach the engine only on a cache miss, while
 * getFieldsDefaultVal goes to getFields directly. Each sibling call is virtual, so an engine's
 * getFields or tableNamesIgnoreCase shapes every result here.
 */
#include "Quendrix/database/driver/meta/schema_contract.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/helper/_date.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"

namespace Quendrix {

namespace {

using Kind = Value::Kind;

// Each Kind is stored as an int so it fits in a Value, and getFieldBindType casts it back. The
// keys are lower case and lookups ignore case, so "BIGINT" finds "bigint". "timestamp"
// deliberately binds as Text, unlike "datetime".
Value makeBindTypes() {
    static constexpr std::pair<std::string_view, Kind> entries[] = {
        {"string", Kind::Text},        {"str", Kind::Text},         {"integer", Kind::Int},
        {"int", Kind::Int},            {"bigint", Kind::Int},       {"boolean", Kind::Bool},
        {"bool", Kind::Bool},          {"float", Kind::Decimal},    {"double", Kind::Decimal},
        {"decimal", Kind::Decimal},    {"real", Kind::Decimal},     {"datetime", Kind::DateTime},
        {"date", Kind::Date},          {"timestamp", Kind::Text},
    };
    auto map = std::make_shared<Map>();
    map->reserve(std::size(entries));
    for (const auto& [name, kind] : entries) map->set(trustedText(std::string(name)), static_cast<int>(kind));
    return Value(std::move(map));
}

// "Argument 'fieldType' ..." for anything but text or none, and a plain TypeError for none,
// which no type test can be run on.
const std::string& typeText(const Value& fieldType) {
    checkArg(fieldType, "fieldType", Kind::Text);
    if (fieldType.isNone()) throw TypeError("a column type is needed, got None");
    return fieldType.asText();
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (std::string_view n : needles)
        if (haystack.find(n) != std::string_view::npos) return true;
    return false;
}

// The decimal integer in `text`: optional blanks, an optional "+", digits, optional blanks.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = unicode::strip(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The digit scan means from_chars only ever sees plain digits. A number beyond int64, such as
    // "99999999999999999999", makes from_chars report an error, so the result is nullopt.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isTrue(const Value& v) { return v.isBool() && v.asBool(); }

// Lengths are compared first. Only ASCII letters fold, so "Users" matches "users", but a non-ASCII
// byte matches only itself.
bool equalFoldingAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return unicode::lowerAscii(x) == unicode::lowerAscii(y); });
}

}  // namespace

// Each object starts with empty caches and its own bind-type map. Copying is deleted, so two
// objects never share a cache.
MetaDataInterface::MetaDataInterface() : _schemaInfo(Map{}), _fieldInfos(Map{}), _bindType(makeBindTypes()) {}

MetaDataInterface::~MetaDataInterface() = default;

// The SQLite behaviour is the base answer; an engine that compares names exactly overrides this.
bool MetaDataInterface::tableNamesIgnoreCase() const { return true; }

const Value* MetaDataInterface::cachedTable(const Value& cache, const Value& key) const {
    // A non-text key, such as none, finds nothing, so the caller goes on to read the table.
    if (!key.isText()) return nullptr;
    const Map& entries = cache.asMap();
    // The exact hit is tried first, so the linear folded scan runs only on a miss.
    if (const Value* exact = entries.lookup(key)) return exact;
    if (!tableNamesIgnoreCase()) return nullptr;
    for (const auto& [stored, entry] : entries)
        if (stored.isText() && equalFoldingAscii(stored.asText(), key.asText())) return &entry;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Field types

std::string MetaDataInterface::getFieldType(const Value& fieldType) {
    const std::string& text = typeText(fieldType);
    const std::string lowered = unicode::lower(text);
    if (containsAny(lowered, {"double", "float", "decimal", "real", "numeric"})) return "float";
    if (containsAny(lowered, {"int", "serial", "bit"})) return "int";
    if (lowered.find("bool") != std::string::npos) return "bool";
    std::string_view t(text);
    if (t.starts_with("timestamp")) return "timestamp";
    if (t.starts_with("datetime")) return "datetime";
    if (t.starts_with("date")) return "date";
    return "str";
}

Value MetaDataInterface::toFieldType(const Value& fieldType, const Value& val) {
    checkArg(fieldType, "fieldType", Kind::Text);
    checkArg(val, "val", Kind::Text);
    if (val.isNone()) return Value();
    const std::string& text = val.asText();
    // Expressions (CURRENT_TIMESTAMP), quoted literals, negative numbers and dates written
    // with hyphens stay text.
    if (text.find_first_of("_<'\"(-") != std::string::npos) return val;

    const std::string type = getFieldType(fieldType);
    // Date::strptime, Date::strpdate and Decimal signal failure with an Error. Any such failure is
    // caught and the original text is returned.
    try {
        if (type == "int") {
            // For an int column, "42" becomes 42. "4.5" fails the digit check and stays the text
            // "4.5".
            if (auto n = parseInteger(text)) return *n;
            return val;
        }
        if (type == "timestamp" || type == "datetime") return Date::strptime(val);
        if (type == "date") return Date::strpdate(val);
        if (type == "bool") return !text.empty();
        if (type == "float") return Decimal(unicode::strip(text));
    } catch (const Error&) {
        return val;
    }
    // A "str" column, or any other type, keeps the engine's text.
    return val;
}

// getSchemaInfo passes the normalised names from getFieldType. Through the map, "float" becomes
// Decimal, "datetime" becomes DateTime, and "str" or "timestamp" becomes Text. A name that is
// missing, or stored with a non-int value, also gives Text.
Value::Kind MetaDataInterface::getFieldBindType(const Value& fieldType) {
    checkArg(fieldType, "fieldType", Kind::Text);
    if (Arr::inIgnoreCase(fieldType, _bindType)) {
        const Value kind = Arr::getIgnoreCase(_bindType, fieldType);
        if (kind.isInt()) return static_cast<Kind>(kind.asInt());
    }
    return Kind::Text;
}

// ---------------------------------------------------------------------------------------
// Table records

Value MetaDataInterface::getTableFieldsInfo(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    const Value fields = getFields(tableName, force);
    // An engine that answers with anything but a map is reported here, before any column is read.
    if (!fields.isMap()) throw TypeError("Expected dict, got " + fields.typeName());

    auto info = std::make_shared<Map>();
    // Two extra slots are reserved for the "_pk" and "_autoinc" entries added after the loop.
    info->reserve(fields.asMap().size() + 2);
    auto keys = std::make_shared<List>();
    Value autoinc;
    // The loop keeps getFields' column order, which becomes the order of "fields" in the
    // SchemaInfo.
    for (const auto& [column, field] : fields.asMap()) {
        const Value type = field.isMap() ? field.asMap().get("type") : Value();
        info->set(column, Value(getFieldType(type)));
        if (!field.isMap()) continue;
        // isTrue accepts only the boolean true, so an int flag of 1 does not mark a key.
        if (isTrue(field.asMap().get("primary"))) keys->push_back(column);
        if (isTrue(field.asMap().get("autoinc"))) autoinc = column;
    }
    // No primary column gives none. One primary column "id" gives "id". A composite key (a, b)
    // gives the list [a, b].
    if (keys->empty()) info->set("_pk", Value());
    else if (keys->size() == 1) info->set("_pk", keys->front());
    else info->set("_pk", Value(std::move(keys)));
    // Str::empty treats both none and empty text as absent, so "_autoinc" is none unless a column
    // was flagged.
    info->set("_autoinc", Str::empty(autoinc) ? Value() : autoinc);
    return Value(std::move(info));
}

// With the configured database "shop", "orders" becomes "shop.orders". A dotted "shop.orders" is
// used as given. When no database is configured, the key is plain "orders". For a database list or
// tuple only its first entry counts, and an empty one raises IndexError.
Value MetaDataInterface::schemaKey(const Value& tableName) {
    if (tableName.isNone()) throw TypeError("a table name is needed, got None");
    const std::string& name = tableName.asText();
    if (name.find('.') != std::string::npos) return tableName;
    Value database = getConfig("database");
    if (database.isList() || database.isTuple()) {
        const auto& items = database.isList() ? static_cast<const std::vector<Value>&>(database.asList())
                                              : static_cast<const std::vector<Value>&>(database.asTuple());
        if (items.empty()) throw IndexError(std::string(database.isList() ? "list" : "tuple") + " index out of range");
        database = items.front();
    }
    if (Str::empty(database)) return tableName;
    return Value(database.str() + "." + name);
}

Value MetaDataInterface::getSchemaInfo(const Value& tableName, bool force) {
    checkArg(tableName, "tableName", Kind::Text);
    const Value key = schemaKey(tableName);
    if (!force)
        if (const Value* cached = cachedTable(_schemaInfo, key)) return *cached;
    // force is passed through, so the engine reader also skips its `_fieldInfos` entry and reads
    // the server again.
    const Value info = getTableFieldsInfo(tableName, force);
    // The map from getTableFieldsInfo is new, so the two helper entries are erased from it in
    // place. What remains, column to normalised type, is stored as the record's "type".
    Map& columns = info.asMap();
    const Value pk = columns.get("_pk");
    const Value autoinc = columns.get("_autoinc");
    columns.erase("_pk");
    columns.erase("_autoinc");

    auto names = std::make_shared<List>();
    auto bind = std::make_shared<Map>();
    names->reserve(columns.size());
    bind->reserve(columns.size());
    for (const auto& [column, type] : columns) {
        names->push_back(column);
        // The bind entry is the kind's name, for example "int" becomes "int" and "float" becomes
        // "decimal.Decimal", not the Kind itself.
        bind->set(column, Value::kindName(getFieldBindType(type)));
    }
    Value record(Map{});
    Map& r = record.asMap();
    r.reserve(5);
    r.set("fields", Value(std::move(names)));
    r.set("type", info);
    r.set("bind", Value(std::move(bind)));
    r.set("pk", pk);
    r.set("autoinc", autoinc);
    // A forced read overwrites the entry under the same key, so later unforced calls get the new
    // record.
    _schemaInfo.asMap().set(key, record);
    return record;
}

// getTableInfo never forces, so it serves the cached SchemaInfo once one exists.
Value MetaDataInterface::getTableInfo(const Value& tableName, const Value& fetch) {
    checkArg(tableName, "tableName", Kind::Text);
    checkArg(fetch, "fetch", Kind::Text);
    Value record = getSchemaInfo(tableName);
    // Both none and empty text count as empty here, and either returns the whole record.
    if (Str::empty(fetch)) return record;
    return Arr::getIgnoreCase(record, fetch, Value());
}

Value MetaDataInterface::getPk(const Value& tableName) {
    checkArg(tableName, "tableName", Kind::Text);
    return getTableInfo(tableName, "pk");
}

Value MetaDataInterface::getAutoInc(const Value& tableName) {
    checkArg(tableName, "tableName", Kind::Text);
    // The autoinc entry is either none or a column name; anything else is reported by checkResult.
    return checkResult(getTableInfo(tableName, "autoinc"), Kind::Text);
}

// Defaults come from getFields' FieldInfo maps, not from the SchemaInfo, so this uses only the
// engine reader's cache.
Value MetaDataInterface::getFieldsDefaultVal(const Value& tableName, const Value& field) {
    checkArg(tableName, "tableName", Kind::Text);
    const Value fields = getFields(tableName);
    if (!fields.isMap()) throw TypeError("Expected dict, got " + fields.typeName());
    Value defaults(Map{});
    Map& d = defaults.asMap();
    d.reserve(fields.asMap().size());
    for (const auto& [column, info] : fields.asMap())
        d.set(column, info.isMap() ? info.asMap().get("default") : Value());

    if (field.isText()) return Arr::getIgnoreCase(defaults, field);
    if (field.isSequence()) {
        Value chosen(Map{});
        // Names that match no column are skipped. A match is stored under the caller's spelling,
        // so asking for "ID" yields the key "ID".
        for (const Value& name : field.items())
            if (Arr::inIgnoreCase(name, defaults)) chosen.asMap().set(name, Arr::getIgnoreCase(defaults, name));
        return chosen;
    }
    // Any other `field`, such as none or a number, returns every column's default.
    return defaults;
}

}  // namespace Quendrix
