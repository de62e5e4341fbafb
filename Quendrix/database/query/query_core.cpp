/*
 * Collects the parts of a query as options in one map whose keys match without regard to case.
 * Each clause method reads or records its key there ("field", "order", "data", "table",
 * "union.sublist" and others) and returns the query so calls chain; getOptions reads the map back.
 * The table prefix is read from the driver's config once, at construction, and is joined to names
 * given through name() and to the table getTable finds. The driver also receives the query in
 * select and supplies the class for newQuery. Local helpers trim text and split it at Unicode
 * white space.
 */
#include "Quendrix/database/query/query_core.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/identifier.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/split.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/query/raw.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

QueryHost::~QueryHost() = default;

namespace {

constexpr std::string_view kModule = "Quendrix.database.query.query_core";

// A null driver raises AttributeError, worded as calling getConfig on none; otherwise the result
// is the "prefix" config, with an empty default.
Value prefixOf(const std::shared_ptr<QueryHost>& driver) {
    if (!driver) throw AttributeError("'NoneType' object has no attribute 'getConfig'");
    return driver->getConfig("prefix", "");
}

// Text cut from valid text at character boundaries stays valid.
Value text(std::string_view s) { return trustedText(std::string(s)); }

// v must be text: asText is read directly, unlike strippedText, which checks first.
Value stripped(const Value& v) { return text(unicode::strip(v.asText())); }

// The words of `s` between runs of white space.
std::vector<std::string_view> words(std::string_view s) {
    // Scans one code point at a time, and `at` keeps where the current one began, so a word ends
    // just before its space: "users   u " gives "users" and "u", and runs of spaces or trailing
    // spaces make no empty words.
    std::vector<std::string_view> result;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t at = pos;
        if (unicode::isSpace(unicode::decode(s, pos))) {
            if (start != std::string_view::npos) result.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) result.push_back(s.substr(start));
    return result;
}

// A text that a map argument supplies must be trimmable.
Value strippedText(const Value& v) {
    // A non-text raises AttributeError, worded as calling strip on it, for example a number used
    // as a table or alias in a map.
    if (!v.isText()) throw AttributeError("'" + v.typeName() + "' object has no attribute 'strip'");
    return stripped(v);
}

// The last item of a table or name list.
Value lastItem(const Value& list) {
    // Only lists and tuples are accepted; a set or any other kind raises TypeError.
    if (list.isList() || list.isTuple()) {
        const auto& items = list.isList() ? static_cast<const std::vector<Value>&>(list.asList())
                                          : static_cast<const std::vector<Value>&>(list.asTuple());
        return items.back();  // a non-empty list: the callers test Utils::empty first
    }
    throw TypeError("'" + list.typeName() + "' object is not subscriptable");
}

// str() lets a non-text direction through as its text form before it is uppercased.
Value upperText(const Value& v) { return text(unicode::upper(v.str())); }

}  // namespace

// The prefix is read through the member driver, because the parameter has already been moved from,
// so driver must stay declared before _prefix.
BaseQuery::BaseQuery(std::shared_ptr<QueryHost> driver_)
    : driver(std::move(driver_)), _options(Map{}), _pk(), _autoinc(), _prefix(prefixOf(driver)) {}

BaseQuery::~BaseQuery() = default;

std::string BaseQuery::typeName() const { return "BaseQuery"; }

const Value& BaseQuery::defaultList() {
    static const Value instance{List{}};
    return instance;
}

const Value& BaseQuery::defaultMap() {
    static const Value instance{Map{}};
    return instance;
}

// An empty name returns the whole options map; any other name is looked up without regard to case,
// with default_ when it is absent.
Value BaseQuery::getOptions(const Value& name, const Value& default_) const {
    checkArg(name, "name", Value::Kind::Text);
    if (Str::empty(name)) return _options;
    return Arr::getIgnoreCase(_options, name, default_);
}

BaseQuery& BaseQuery::record(const char* key, const Value& value) {
    Arr::setIgnoreCase(_options, key, value);
    return *this;
}

// ---------------------------------------------------------------------------------------
// Terminal operations

Value BaseQuery::select(const Value&) {
    diag(kModule, "select", "查找记录");
    driver->select(*this);
    return Value();
}

Value BaseQuery::find(const Value&) { return Value(); }

Value BaseQuery::value(const Value& field, const Value&) {
    checkArg(field, "field", Value::Kind::Text);
    return Value();
}

Value BaseQuery::column(const Value&, const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value BaseQuery::save(const Value&, const Value&) { return Value(); }
Value BaseQuery::upsert(const Value&) { return Value(); }
Value BaseQuery::insert(const Value&, const Value&) { return Value(); }
Value BaseQuery::insertAll(const Value&, const Value&) { return Value(); }
Value BaseQuery::insertGetId(const Value& data) { return insert(data, true); }

Value BaseQuery::update(const Value& data) {
    checkArg(data, "data", Value::Kind::Map);
    return Value();
}

Value BaseQuery::delete_(const Value&) { return Value(); }
Value BaseQuery::getLastSql() { return Value(); }

// The class is fetched from the driver on each call and called with that same driver; a driver
// that has none raises TypeError.
std::shared_ptr<BaseQuery> BaseQuery::newQuery() const {
    std::shared_ptr<const QueryClass> cls = driver->getQueryClass();
    if (!cls) throw TypeError("the driver has no query class");
    return (*cls)(driver);
}

// ---------------------------------------------------------------------------------------
// Tables, names and aliases

BaseQuery& BaseQuery::table(const Value& table) { return addTables("table", table, false); }

// Unlike table(), a text containing ')' is not kept as a subquery here; it is split like any other
// text.
BaseQuery& BaseQuery::name(const Value& name) { return addTables("name", name, true); }

// The list under `key` ("table" or "name") takes the tables of `spec`. Names of the name
// list are given without the prefix, so their aliases are recorded under prefix + name.
BaseQuery& BaseQuery::addTables(const char* key, const Value& spec, bool prefixed) {
    // The list under key is extended and then written back at the end; a fresh empty list is used
    // when none is recorded yet.
    Value list = Arr::getIgnoreCase(_options, key, Value(List{}));
    IgnoreCaseAppender entries(list);
    const auto aliasKey = [&](const Value& tableName) {
        return prefixed ? Value(_prefix.str() + tableName.str()) : tableName;
    };

    Value items = spec;
    // A text is trimmed and then taken one of three ways: as one raw subquery, as one item when it
    // has no comma, or cut by commaPieces. For example, "user u, order o" becomes two items, which
    // the loop below trims and splits.
    if (spec.isText()) {
        const Value trimmed = stripped(spec);
        const std::string& t = trimmed.asText();
        if (!prefixed && t.find(')') != std::string::npos) {
            // A subquery, with whatever follows it: kept whole as a raw expression.
            list.asList().push_back(Value(Raw::create(trimmed)));
            items = Value();
        } else if (t.find(',') == std::string::npos) {
            items = Value(List{trimmed});
        } else {
            items = Value(commaPieces(t));
        }
    }

    if (items.isSequence()) {
        for (Value item : items.items()) {
            if (item.isText()) {
                item = stripped(item);
                const std::string& t = item.asText();
                if (t.empty()) continue;
                // Only an ASCII space marks an alias, yet the split happens at any white space,
                // and exactly two words are needed. With prefix "qx_", name("users u") gives the
                // entry "users" and the alias {"qx_users": "u"}, while "a b c" raises ValueError.
                if (t.find(' ') != std::string::npos) {
                    const std::vector<std::string_view> parts = words(t);
                    if (parts.size() != 2) throw ValueError("too many values to unpack (expected 2)");
                    // Both words are taken before `item`, whose text they lie in, is replaced.
                    Value aliasName = text(parts[1]);
                    item = text(parts[0]);
                    alias(Value(Map{{aliasKey(item), std::move(aliasName)}}));
                }
            }
            entries.add(item);
        }
    } else if (items.isMap()) {
        // The keys are the tables and the values their aliases; both must be text.
        forEachPair(items.asMap(), [&](const Value& k, const Value& v) {
            const Value tableName = strippedText(k);
            const Value aliasName = strippedText(v);
            alias(Value(Map{{aliasKey(tableName), aliasName}}));
            entries.add(tableName);
            return true;
        });
    }

    Arr::setIgnoreCase(_options, key, list);
    return *this;
}

BaseQuery& BaseQuery::alias(const Value& alias) {
    // A map merges its pairs into the alias map. Any other value becomes the alias of the current
    // table: after table("qx_users"), alias("u") records {"qx_users": "u"}.
    const Value pairs = alias.isMap() ? alias : Value(Map{{getTable(), alias}});
    Arr::updateIgnoreCase(_options, "alias", pairs);
    return *this;
}

Value BaseQuery::getTable(const Value& name) {
    const std::string prefix = _prefix.str();
    // Tried in order: a given name gets the prefix. Otherwise the last table() entry is returned
    // as recorded and must be text, so a raw subquery there raises. Otherwise the last name()
    // entry gets the prefix. Failing all of these, the prefix is joined to name's text.
    if (!Str::empty(name)) return prefix + name.str();
    const Value tables = getOptions("table");
    if (!Utils::empty(tables)) return checkResult(lastItem(tables), Value::Kind::Text);
    const Value names = getOptions("name");
    if (!Utils::empty(names)) return prefix + lastItem(names).str();
    return prefix + name.str();
}

// ---------------------------------------------------------------------------------------
// Clauses

BaseQuery& BaseQuery::field(const Value& field) {
    // false selects all fields again; it is tested first, since Utils counts it as empty.
    if (field.isBool() && !field.asBool()) return record("field", List{});
    // Any other empty value leaves the fields as they are.
    if (Utils::empty(field)) return *this;
    Value list = getOptions("field", Value(List{}));
    // The fields given are added to the list: the pieces of a text between its commas
    // outside parentheses and quotes, and the text items of a list, tuple or set, each
    // trimmed at its ends and otherwise kept as written; empty ones are left out. A plain
    // name that repeats a text in the list takes its place; an expression is always added,
    // so that what it says is selected. Names repeat when they differ at most in the case
    // of ASCII letters: every engine reads those as one column, while SQLite tells "Äx"
    // from "äx", so a repeat found by a wider folding would drop a column.
    const Value pieces = field.isText() ? Value(expressionPieces(field.asText())) : field;
    // A field that is neither text nor a sequence, or a recorded field option that is not a list,
    // adds nothing, and the option is recorded again as it was.
    if (pieces.isSequence() && list.isList()) {
        List& names = list.asList();
        // Built from the list as it stands; when a name already repeats in it, the first position
        // wins.
        std::unordered_map<std::string, std::size_t> first;  // folded name -> its position
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].isText()) first.try_emplace(unicode::lowerAscii(names[i].asText()), i);
        for (const Value& item : pieces.items()) {
            if (!item.isText()) continue;
            Value entry = stripped(item);
            const std::string& written = entry.asText();
            if (written.empty()) continue;
            // A new name reserves the position it is about to take, so a repeat later in the same
            // call replaces it: with ["id", "Name"], field("name") gives ["id", "name"].
            const auto [at, fresh] = first.try_emplace(unicode::lowerAscii(written), names.size());
            if (fresh || isExpressionKey(written)) names.push_back(std::move(entry));
            else names[at->second] = std::move(entry);
        }
    }
    return record("field", list);
}

BaseQuery& BaseQuery::withoutField(const Value&) { return *this; }

BaseQuery& BaseQuery::strict(const Value& strict) { return record("strict", strict); }

BaseQuery& BaseQuery::pk(const Value& pk) {
    if (pk.isSequence()) {
        const std::vector<Value> items = pk.items();
        // A sequence becomes a list of its items and anything else becomes its text, so pk(5)
        // stores "5". The key lives in _pk, not in the options.
        _pk = Value(List(items.begin(), items.end()));
    } else {
        _pk = Value(pk.str());
    }
    return *this;
}

BaseQuery& BaseQuery::data(const Value& data) {
    // Empty data leaves the recorded data alone; other data replaces it whole, unlike setData,
    // which merges one field.
    if (Utils::empty(data)) return *this;
    return record("data", data);
}

BaseQuery& BaseQuery::using_(const Value& using_) { return record("using", using_); }

BaseQuery& BaseQuery::group(const Value& group) {
    // Text is cut by commaPieces and each piece trimmed, and a sequence is copied as a list. Other
    // kinds, or no pieces, record nothing and keep any earlier group.
    Value list;
    if (group.isText()) {
        List pieces = commaPieces(group.asText());
        for (Value& piece : pieces) piece = stripped(piece);
        list = Value(std::move(pieces));
    } else if (group.isSequence()) {
        const std::vector<Value> items = group.items();
        list = Value(List(items.begin(), items.end()));
    }
    if (list.isList() && !list.asList().empty()) record("group", list);
    return *this;
}

BaseQuery& BaseQuery::having(const Value& having) {
    checkArg(having, "having", Value::Kind::Text);
    return record("having", having);
}

BaseQuery& BaseQuery::limit(const Value& offset, const Value& length) {
    return record("limit", length.isNone() ? offset : Value(Tuple{offset, length}));
}

BaseQuery& BaseQuery::page(const Value& page, const Value& size) { return record("page", Tuple{page, size}); }

BaseQuery& BaseQuery::union_(const Value& union_, const Value& all) {
    // The type is overwritten on each call, so the last call decides UNION or UNION ALL for every
    // part. The parts themselves gather across calls, and a sequence adds each of its items.
    record("union.type", all.truth() ? "UNION ALL" : "UNION");
    Value parts = Arr::getIgnoreCase(_options, "union.sublist", Value(List{}));
    List& list = parts.asList();
    if (union_.isSequence()) {
        for (Value& item : union_.items()) list.push_back(std::move(item));
    } else {
        list.push_back(union_);
    }
    return record("union.sublist", parts);
}

BaseQuery& BaseQuery::unionAll(const Value& union_) { return this->union_(union_, true); }

BaseQuery& BaseQuery::distinct(const Value& distinct) { return record("distinct", distinct); }

BaseQuery& BaseQuery::lock(const Value& lock) {
    record("lock", lock);
    // Only the boolean true also records master; a text lock does not.
    if (lock.isBool() && lock.asBool()) record("master", true);
    return *this;
}

BaseQuery& BaseQuery::force(const Value& force) { return record("force", force); }

BaseQuery& BaseQuery::comment(const Value& comment) {
    checkArg(comment, "comment", Value::Kind::Text);
    return record("comment", comment);
}

BaseQuery& BaseQuery::replace(const Value& replace) { return record("replace", replace); }
BaseQuery& BaseQuery::partition(const Value& partition) { return record("partition", partition); }
BaseQuery& BaseQuery::duplicate(const Value& duplicate) { return record("duplicate", duplicate); }
BaseQuery& BaseQuery::procedure(const Value& procedure) { return record("procedure", procedure); }
BaseQuery& BaseQuery::extra(const Value& extra) { return record("extra", extra); }

BaseQuery& BaseQuery::autoinc(const Value& autoinc) {
    checkArg(autoinc, "autoinc", Value::Kind::Text);
    // Kept in a member, not in the options, so getOptions never shows it.
    _autoinc = autoinc;
    return *this;
}

// ---------------------------------------------------------------------------------------
// Ordering

BaseQuery& BaseQuery::order(const Value& field, const Value& order) {
    // Empty fields add nothing. `order` counts only for a text field; map and pair entries carry
    // their own direction.
    if (Utils::empty(field)) return *this;
    Value list = Arr::getIgnoreCase(_options, "order", Value(List{}));
    List& entries = list.asList();

    if (Raw::isRaw(field)) {
        entries.push_back(field);
    } else if (field.isMap()) {
        for (const auto& [key, direction] : field.asMap()) entries.push_back(Tuple{key, upperText(direction)});
    } else if (field.isSequence()) {
        for (const Value& item : field.items()) {
            if (item.isList() || item.isTuple()) {
                const std::vector<Value> pair = item.items();
                // A pair needs at least two items, and extra ones are ignored: ["id", ["ts",
                // "desc"]] gives ("id", "ASC") and ("ts", "DESC").
                if (pair.size() < 2) throw IndexError(item.typeName() + " index out of range");
                entries.push_back(Tuple{pair[0], upperText(pair[1])});
            } else {
                entries.push_back(Tuple{item, "ASC"});
            }
        }
    } else if (field.isText()) {
        Value direction = "ASC";
        // Only ASC or DESC, in any case, is taken: order("id", "desc") gives ("id", "DESC"), while
        // order("id", "down") gives ("id", "ASC").
        if (!Str::empty(order) && Arr::hasIgnoreCase(Tuple{"ASC", "DESC"}, order)) direction = upperText(order);
        entries.push_back(Tuple{field, direction});
    }
    return record("order", list);
}

BaseQuery& BaseQuery::orderRand() {
    Value list = Arr::getIgnoreCase(_options, "order", Value(List{}));
    list.asList().push_back("[rand]");
    return record("order", list);
}

BaseQuery& BaseQuery::orderRaw(const Value& field, const Value& bind) {
    checkArg(field, "field", Value::Kind::Text);
    // Wrapping the field in Raw sends it down order's raw branch, where it is kept whole with its
    // binds.
    return order(Value(Raw::create(field, bind)));
}

// ---------------------------------------------------------------------------------------
// Row data

BaseQuery& BaseQuery::setData(const Value& field, const Value& entry) {
    // Merges one field into the data map, starting a new map when none is recorded.
    Value data = Arr::getIgnoreCase(_options, "data", Value(Map{}));
    Arr::setIgnoreCase(data, field, entry);
    return record("data", data);
}

BaseQuery& BaseQuery::inc(const Value& field, const Value& step) {
    checkArg(field, "field", Value::Kind::Text);
    // For example, inc("hits", 2) records data {"hits": ("INC", 2)}.
    return setData(field, Tuple{"INC", step});
}

BaseQuery& BaseQuery::dec(const Value& field, const Value& step) {
    checkArg(field, "field", Value::Kind::Text);
    return setData(field, Tuple{"DEC", step});
}

BaseQuery& BaseQuery::exp(const Value& field, const Value& value) {
    checkArg(field, "field", Value::Kind::Text);
    checkArg(value, "value", Value::Kind::Text);
    Value data = Arr::getIgnoreCase(_options, "data", Value(Map{}));
    // Unlike setData, the field is set by exact key, and data recorded by data() as anything but a
    // map raises TypeError. The value goes in as a raw expression.
    if (!data.isMap()) throw TypeError("'" + data.typeName() + "' object does not support item assignment");
    data.asMap().set(field, Value(Raw::create(value)));
    return record("data", data);
}

}  // namespace Quendrix
