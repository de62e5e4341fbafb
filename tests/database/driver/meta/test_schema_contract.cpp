/*
 * Tests the shared schema logic of MetaDataInterface against TableReader, a stub that serves field
 * maps from an in-memory map instead of a server. The type helpers (getFieldType, toFieldType,
 * getFieldBindType, bindTypes) are checked directly. The record builders (getTableFieldsInfo,
 * getSchemaInfo, getTableInfo, getPk, getAutoInc, getFieldsDefaultVal) all reach the stub's
 * getFields. The stub counts those reads, so a test can tell a cache hit from a fresh read. Cache
 * keys are built from the stub's config "database" entry and the table name. Each object keeps its
 * own caches.
 */
#include <gtest/gtest.h>

#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/meta/schema_contract.h"

using namespace Quendrix;
using Kind = Value::Kind;

namespace {

// Builds the seven-key field record a driver's getFields yields, with notnull false and an empty
// comment fixed.
Value field(const char* name, const char* type, bool primary = false, bool autoinc = false, Value def = Value()) {
    return Map{{"name", name},       {"type", type},       {"notnull", false}, {"default", def},
               {"primary", primary}, {"autoinc", autoinc}, {"comment", ""}};
}

// A reader over tables held in a map: table name -> field map. Counts the reads.
class TableReader : public MetaDataInterface {
public:
    // Maps a table name to its field map. An absent name stands for a missing table, since
    // getFields then returns an empty map.
    Value tables = Map{};
    // An empty database leaves the cache keys as bare table names unless a test sets one.
    Value config = Map{{"database", ""}};
    // reads, lastTable and lastForce record each getFields call, so tests can tell a cache hit
    // from a read.
    int reads = 0;
    std::string lastTable;
    bool lastForce = false;

    Value getVersion() override { return "test"; }
    Value getDatabases(bool) override { return List{}; }
    Value getDbUsage(const Value&, const Value&) override { return Value(); }
    Value getTables(const Value&, const Value&, bool) override { return List{}; }
    Value getTablesUsage(const Value&, const Value&, const Value&, bool) override { return Value(); }
    Value getFields(const Value& tableName, bool force) override {
        ++reads;
        lastTable = tableName.str();
        lastForce = force;
        // An exact-key lookup, so any case folding has to happen before the reader is called.
        return tables.asMap().get(tableName, Map{});
    }
    Value getConfig(const Value& key, const Value& default_) override {
        // A none key returns the whole config map; any other key returns its entry or default_.
        return key.isNone() ? config : config.asMap().get(key, default_);
    }
    Value query(const Value&, const Value&, bool) override { return Value(); }
    Value fetchall(const Value&, const Value&, bool) override { return Value(); }
    Value fetchone(const Value&, const Value&, bool) override { return Value(); }

    // Expose the caches so tests can inspect their keys and sizes.
    const Value& schemaCache() const { return _schemaInfo; }
    const Value& fieldCache() const { return _fieldInfos; }
};

// Matching is by substring: "point" and "enum('print','x')" contain "int", and "dateline" contains
// "date". "datetime" and "timestamp" are recognised only in lower case, while the float and bool
// names are matched in upper case too. Anything else gives "str".
TEST(FieldTypes, Normalisation) {
    TableReader r;
    const std::pair<const char*, const char*> cases[] = {
        {"int(11) unsigned", "int"},  {"bigint(20)", "int"},   {"tinyint(1)", "int"},   {"decimal(10,2)", "float"},
        {"DOUBLE", "float"},          {"NUMERIC", "float"},    {"REAL", "float"},       {"BOOLEAN", "bool"},
        {"datetime(6)", "datetime"},  {"DATETIME", "str"},     {"Timestamp", "str"},    {"timestamp", "timestamp"},
        {"date", "date"},             {"time", "str"},         {"varchar(255)", "str"}, {"", "str"},
        {"point", "int"},             {"enum('print','x')", "int"}, {"SERIAL", "int"},  {"bit(1)", "int"},
        {"dateline", "date"},         {"text", "str"},
    };
    for (const auto& [type, expected] : cases) EXPECT_EQ(r.getFieldType(type), expected) << type;
    EXPECT_THROW(r.getFieldType(Value()), TypeError);
    // A non-text type raises a TypeError that names the argument and both type names.
    try {
        r.getFieldType(5);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'fieldType' has incorrect type (expected unicode, got int)");
    }
}

// Both value and kind are compared, so the int 10 and the text "10" count as different.
TEST(FieldTypes, DefaultConversion) {
    TableReader r;
    struct Case {
        Value type, val, expected;
    };
    // Int defaults are trimmed and accept a plus sign, but "-1", overflow and non-digits stay
    // text. A bool default is true for any non-empty text, "0" and "false" included. Datetime and
    // text defaults are kept as given.
    const Case cases[] = {
        {"int(11)", "10", 10},
        {"int(11)", " +7 ", 7},
        {"int(11)", "-1", "-1"},
        {"int(11)", "abc", "abc"},
        {"int(11)", "", ""},
        {"int(11)", "99999999999999999999", "99999999999999999999"},
        {"decimal(10,2)", "0.00", Decimal("0.00")},
        {"decimal(10,2)", "", ""},
        {"tinyint(1)", "1", 1},
        {"BOOLEAN", "0", true},
        {"BOOLEAN", "false", true},
        {"BOOLEAN", "", false},
        {"datetime", "CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
        {"datetime", "2020-01-01 00:00:00", "2020-01-01 00:00:00"},
        {"TEXT", "'x y'", "'x y'"},
        {"TEXT", "", ""},
        {"INTEGER", "NULL", "NULL"},
        {"varchar(5)", "(x)", "(x)"},
        {"int", Value(), Value()},
        {Value(), Value(), Value()},
    };
    for (const Case& c : cases) {
        const Value got = r.toFieldType(c.type, c.val);
        EXPECT_EQ(got, c.expected) << c.type.repr() << " " << c.val.repr();
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.type.repr() << " " << c.val.repr();
    }
    EXPECT_EQ(r.toFieldType("decimal(10,2)", "0.00").str(), "0.00") << "the scale is kept";
    // A compact eight-digit date text becomes a CalendarDate.
    EXPECT_EQ(r.toFieldType("date", "20200102"), Value(CalendarDate{2020, 1, 2}));
    // A text default with no type raises TypeError, and so does a non-text default.
    EXPECT_THROW(r.toFieldType(Value(), "1"), TypeError) << "a text default needs a type";
    EXPECT_THROW(r.toFieldType("int", 1), TypeError);
}

TEST(FieldTypes, BindTypes) {
    TableReader r;
    const Value& map = r.bindTypes();
    // 14 entries, kept in order from "string" to "timestamp".
    ASSERT_EQ(map.asMap().size(), 14u);
    EXPECT_EQ(map.asMap().begin()->first, Value("string"));
    EXPECT_EQ((map.asMap().end() - 1)->first, Value("timestamp"));
    // Lookup ignores case. "float" binds as Decimal and "timestamp" as Text. Unknown names, none
    // and the dotted "int.x" fall back to Text.
    const std::pair<Value, Kind> cases[] = {
        {"int", Kind::Int},          {"INT", Kind::Int},         {"float", Kind::Decimal},
        {"timestamp", Kind::Text},   {"DateTime", Kind::DateTime}, {"date", Kind::Date},
        {"Boolean", Kind::Bool},     {"varchar", Kind::Text},    {Value(), Kind::Text},
        {"int.x", Kind::Text},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(r.getFieldBindType(name), kind) << name.repr();
    // A non-text name raises TypeError, although none is accepted.
    EXPECT_THROW(r.getFieldBindType(1), TypeError);
}

class Records : public ::testing::Test {
protected:
    // user has the single auto-increment key id, with text defaults "0" and "1.50". pair has the
    // two key columns a and b and the two auto-increment columns c and d.
    void SetUp() override {
        r.tables.asMap().set("user", Map{{"id", field("id", "int(11)", true, true, "0")},
                                         {"name", field("name", "varchar(20)")},
                                         {"price", field("price", "decimal(10,2)", false, false, "1.50")}});
        r.tables.asMap().set("pair", Map{{"a", field("a", "int", true)},
                                         {"b", field("b", "date", true)},
                                         {"c", field("c", "int", false, true)},
                                         {"d", field("d", "int", false, true)}});
    }
    TableReader r;
};

TEST_F(Records, TableFieldsInfo) {
    // The normalised field types are followed by _pk and _autoinc. _pk is one name for a single
    // key and a list for several; with two auto-increment columns, the later one, d, is the one
    // kept.
    EXPECT_EQ(r.getTableFieldsInfo("user").repr(),
              "{'id': 'int', 'name': 'str', 'price': 'float', '_pk': 'id', '_autoinc': 'id'}");
    EXPECT_EQ(r.getTableFieldsInfo("pair").repr(),
              "{'a': 'int', 'b': 'date', 'c': 'int', 'd': 'int', '_pk': ['a', 'b'], '_autoinc': 'd'}");
    // For a missing table only the two entries are left, both none, and the reader is still asked
    // with the given name.
    EXPECT_EQ(r.getTableFieldsInfo("none").repr(), "{'_pk': None, '_autoinc': None}");
    EXPECT_EQ(r.lastTable, "none");

    // Truthy values that are not the boolean true do not count; a column named "_pk" has
    // its entry replaced in place.
    Value odd = Map{{"_pk", field("_pk", "int")}, {"x", field("x", "int")}};
    odd.asMap()["x"].asMap().set("primary", 1);
    odd.asMap()["x"].asMap().set("autoinc", "yes");
    r.tables.asMap().set("odd", odd);
    // The column "_pk" keeps its first position but gets the key value none; primary 1 and autoinc
    // "yes" are not counted; force is passed on to the reader.
    EXPECT_EQ(r.getTableFieldsInfo("odd", true).repr(), "{'_pk': None, 'x': 'int', '_autoinc': None}");
    EXPECT_TRUE(r.lastForce);
}

TEST_F(Records, SchemaInfoIsCachedUnderTheQualifiedKeyIgnoringCase) {
    r.config.asMap().set("database", "shop");
    const Value info = r.getSchemaInfo("user");
    // bind holds the names int, unicode and decimal.Decimal for the int, str and float types.
    EXPECT_EQ(info.repr(),
              "{'fields': ['id', 'name', 'price'], 'type': {'id': 'int', 'name': 'str', 'price': 'float'}, "
              "'bind': {'id': 'int', 'name': 'unicode', 'price': 'decimal.Decimal'}, 'pk': 'id', 'autoinc': 'id'}");
    // The cache key joins the configured database and the table, "shop.user".
    EXPECT_EQ(r.schemaCache().repr().substr(0, 13), "{'shop.user':");
    EXPECT_EQ(r.reads, 1);
    // Any case of the qualified or the bare name returns the cached record itself without a read.
    EXPECT_TRUE(r.getSchemaInfo("SHOP.USER").sameObject(info));
    EXPECT_TRUE(r.getSchemaInfo("user").sameObject(info));
    EXPECT_TRUE(r.getTableInfo("user", "fields").sameObject(info.asMap().get("fields")));
    EXPECT_EQ(r.reads, 1) << "answered from the cache";

    // A forced read asks again and stores a new record under the same key.
    r.tables.asMap()["user"].asMap().erase("price");
    // The forced read replaces the record under the same key, so the cache still holds one entry.
    const Value fresh = r.getSchemaInfo("user", true);
    EXPECT_EQ(r.reads, 2);
    EXPECT_TRUE(r.lastForce);
    EXPECT_FALSE(fresh.sameObject(info));
    EXPECT_EQ(fresh.asMap().get("fields").repr(), "['id', 'name']");
    EXPECT_EQ(r.schemaCache().asMap().size(), 1u);

    // Only ASCII letters are compared ignoring case, as SQLite compares table names: "Äx"
    // and "äx" are two tables.
    r.tables.asMap().set("Äx", Map{{"a", field("a", "int")}});
    r.tables.asMap().set("äx", Map{{"b", field("b", "int")}});
    // Non-ASCII letters are not folded, so the two names get separate records.
    EXPECT_EQ(r.getSchemaInfo("Äx").asMap().get("fields").repr(), "['a']");
    EXPECT_EQ(r.getSchemaInfo("äx").asMap().get("fields").repr(), "['b']");
}

TEST_F(Records, SchemaKeys) {
    struct Case {
        Value database;
        const char* table;
        const char* key;
    };
    // A list or tuple gives its first element. None, empty or blank gives a bare key. A dotted
    // table name keeps its own database part. The int 7 gives "7.user".
    const Case cases[] = {
        {List{"shop", "backup"}, "user", "shop.user"},
        {Tuple{"shop"}, "user", "shop.user"},
        {Value(), "user", "user"},
        {"", "user", "user"},
        {"  ", "user", "user"},
        {"shop", "other.user", "other.user"},
        {7, "user", "7.user"},
    };
    for (const Case& c : cases) {
        TableReader fresh;
        fresh.tables = r.tables;
        fresh.config.asMap().set("database", c.database);
        fresh.getSchemaInfo(c.table);
        ASSERT_EQ(fresh.schemaCache().asMap().size(), 1u);
        EXPECT_EQ(fresh.schemaCache().asMap().begin()->first, Value(c.key)) << c.database.repr();
        EXPECT_EQ(fresh.lastTable, c.table) << "the reader gets the name as given";
    }
    r.config.asMap().set("database", List{});
    // An empty list has no first element, so IndexError is raised; a none or int table name raises
    // TypeError.
    EXPECT_THROW(r.getSchemaInfo("user"), IndexError);
    EXPECT_THROW(r.getSchemaInfo(Value()), TypeError);
    EXPECT_THROW(r.getSchemaInfo(3), TypeError);
}

TEST_F(Records, MissingTablesAreCachedEmpty) {
    // Unlike the drivers' getFields, the schema record of a missing table is cached, empty, and
    // only a forced read asks the reader again.
    const Value info = r.getSchemaInfo("ghost");
    EXPECT_EQ(info.repr(), "{'fields': [], 'type': {}, 'bind': {}, 'pk': None, 'autoinc': None}");
    r.getSchemaInfo("ghost");
    EXPECT_EQ(r.reads, 1);
    r.getSchemaInfo("ghost", true);
    EXPECT_EQ(r.reads, 2);
    EXPECT_TRUE(r.getPk("ghost").isNone());
    EXPECT_TRUE(r.getAutoInc("ghost").isNone());
}

TEST_F(Records, TableInfoEntries) {
    const Value whole = r.getTableInfo("user");
    // None, empty or blank fetch returns the whole record itself.
    for (const Value& fetch : {Value(), Value(""), Value("  ")}) EXPECT_TRUE(r.getTableInfo("user", fetch).sameObject(whole));
    // Entry names ignore case, unknown entries give none, a dotted fetch walks into a nested map,
    // and a non-text fetch raises TypeError.
    EXPECT_EQ(r.getTableInfo("user", "PK"), Value("id"));
    EXPECT_TRUE(r.getTableInfo("user", "unknown").isNone());
    EXPECT_EQ(r.getTableInfo("user", "type.price"), Value("float"));
    EXPECT_EQ(r.getTableInfo("user", "bind.ID"), Value("int"));
    EXPECT_EQ(r.getPk("pair").repr(), "['a', 'b']");
    EXPECT_EQ(r.getAutoInc("pair"), Value("d"));
    EXPECT_THROW(r.getTableInfo("user", 1), TypeError);

    // A dotted name is a key of its own, never a path into another table's record.
    EXPECT_EQ(r.getSchemaInfo("user.fields").asMap().get("fields"), Value(List{}));
    EXPECT_EQ(r.lastTable, "user.fields");
}

TEST_F(Records, FieldDefaults) {
    // The defaults are the raw texts, not converted; 5 is no selection and gives every default.
    EXPECT_EQ(r.getFieldsDefaultVal("user").repr(), "{'id': '0', 'name': None, 'price': '1.50'}");
    EXPECT_EQ(r.getFieldsDefaultVal("user", 5).repr(), "{'id': '0', 'name': None, 'price': '1.50'}");
    // A single name, matched regardless of case, gives its value or none.
    EXPECT_EQ(r.getFieldsDefaultVal("user", "ID"), Value("0"));
    EXPECT_TRUE(r.getFieldsDefaultVal("user", "missing").isNone());
    // A list or set gives a map keyed by the spellings given, without the missing names.
    EXPECT_EQ(r.getFieldsDefaultVal("user", List{"ID", "missing"}).repr(), "{'ID': '0'}");
    EXPECT_EQ(r.getFieldsDefaultVal("user", Set{"price"}).repr(), "{'price': '1.50'}");
    EXPECT_FALSE(r.lastForce);
    // A missing table gives an empty map, and a single name in it gives none.
    EXPECT_EQ(r.getFieldsDefaultVal("ghost").repr(), "{}");
    EXPECT_TRUE(r.getFieldsDefaultVal("ghost", "x").isNone());
}

TEST(Caches, BelongToTheirObject) {
    TableReader a, b;
    EXPECT_EQ(a.schemaCache().repr(), "{}");
    EXPECT_EQ(a.fieldCache().repr(), "{}");
    a.getSchemaInfo("t");
    EXPECT_EQ(a.schemaCache().asMap().size(), 1u);
    EXPECT_EQ(b.schemaCache().asMap().size(), 0u);
    // Each object has its own caches and its own bindTypes map.
    EXPECT_FALSE(a.bindTypes().sameObject(b.bindTypes()));
}

}  // namespace
