/*
 * Renders a query's options as SELECT text. select() reads the "table" and "field" options, turns
 * each into a comma-joined list through parseTable and parseField, and fills the selectSql
 * template with render(). parseTable also adds the query's "name" entries with its prefix, drops
 * repeats while ignoring case, skips Raw entries, and appends aliases. Every identifier goes
 * through parseKey, which quotes each dotted part separately. exp() and parser() are lookup maps
 * built on their first call.
 */
#include "Quendrix/database/builder/sql_composer.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/identifier.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/database/query/raw.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

constexpr std::string_view kModule = "Quendrix.database.builder.sql_composer";

// Fills the placeholders of `tmpl` in one pass; segment texts are not scanned again.
std::string render(std::string_view tmpl, std::string_view field, std::string_view table) {
    std::string out;
    out.reserve(tmpl.size() + field.size() + table.size());
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const std::size_t open = tmpl.find('{', pos);
        // When no '{' remains, close is npos too. The tail is then copied once and the loop ends.
        // A '{' with no closing '}' after it is also copied as plain text.
        const std::size_t close = open == std::string_view::npos ? open : tmpl.find('}', open);
        if (close == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        const std::string_view segment = tmpl.substr(open + 1, close - open - 1);
        if (segment == "FIELD") out.append(field);
        else if (segment == "TABLE") out.append(table);
        pos = close + 1;
    }
    return out;
}

// The entries without repeats, as Arr::uniqueIgnoreCase drops them (text compared in lower
// case, the first one kept), but the entries themselves: Arr's copy of an entry that holds
// itself would hold itself too, and a cycle dropped here is never freed.
std::vector<Value> withoutRepeats(std::vector<Value> entries) {
    Set seen;
    std::vector<Value> unhashable, kept;
    for (Value& entry : entries) {
        // The lower-case form is used only as the comparison key, so the entry keeps its own case.
        // For example, from "User" and "user" only "User" is kept.
        const Value folded = entry.isText() ? trustedText(unicode::lower(entry.asText())) : entry;
        bool first;
        if (folded.hashable()) {
            first = seen.insert(folded).second;
        } else {
            // Values that cannot be hashed fall back to a linear search by equality.
            first = std::find(unhashable.begin(), unhashable.end(), folded) == unhashable.end();
            if (first) unhashable.push_back(folded);
        }
        if (first) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace

// Only a reference is stored, so the driver must outlive this builder.
Sql_Composer::Sql_Composer(QueryHost& driver_) : driver(driver_) {}
Sql_Composer::~Sql_Composer() = default;

const Map& Sql_Composer::exp() {
    // Function-local statics are built once, on the first call, and C++ makes that first
    // initialization thread-safe.
    static const Map instance{
        {"NOTLIKE", "NOT LIKE"},       {"NOTIN", "NOT IN"},     {"NOTBETWEEN", "NOT BETWEEN"},
        {"NOTEXISTS", "NOT EXISTS"},   {"NOTNULL", "NOT NULL"}, {"NOTBETWEEN TIME", "NOT BETWEEN TIME"},
    };
    return instance;
}

const Map& Sql_Composer::parser() {
    static const Map instance{
        {"parseCompare", List{"=", "<>", ">", ">=", "<", "<="}},
        {"parseLike", List{"LIKE", "NOT LIKE"}},
        {"parseBetween", List{"NOT BETWEEN", "BETWEEN"}},
        {"parseIn", List{"NOT IN", "IN"}},
        {"parseExp", "EXP"},
        {"parseNull", List{"NOT NULL", "NULL"}},
        {"parseBetweenTime", List{"BETWEEN TIME", "NOT BETWEEN TIME"}},
        {"parseTime", List{"< TIME", "> TIME", "<= TIME", ">= TIME"}},
        {"parseExists", List{"NOT EXISTS", "EXISTS"}},
        {"parseColumn", "COLUMN"},
    };
    return instance;
}

std::string Sql_Composer::select(BaseQuery& query) {
    diag(kModule, "select", "生成查询SQL");
    // When the options are missing, table defaults to an empty list and field to "*".
    const std::string table = parseTable(query, query.getOptions("table", Value(List{})));
    const std::string field = parseField(query, query.getOptions("field", "*"));
    return render(selectSql, field, table);
}

std::string Sql_Composer::parseTable(BaseQuery& query, const Value& tables) {
    diag(kModule, "parseTable", "table分析");
    printLine("_tables =  " + tables.repr());

    // The tables as given, then the names with the prefix; the query's lists stay as they are.
    std::vector<Value> entries = tables.items();
    const Value names = query.getOptions("name", Value(List{}));
    if (!Utils::empty(names)) {
        const std::string prefix = query._prefix.str();
        // With prefix "qd_", the name "user" becomes "qd_user". These entries come after the
        // explicit tables, so the first of any case-insensitive pair is kept.
        for (const Value& name : names.items()) entries.push_back(prefix + name.str());
    }
    const std::vector<Value> unique = withoutRepeats(std::move(entries));
    const Value aliases = query.getOptions("alias", Value(Map{}));

    std::string out;
    bool first = true;
    for (const Value& entry : unique) {
        // A skipped Raw entry adds no comma, because first is only cleared after an entry is
        // actually written.
        if (Raw::isRaw(entry)) {
            Log::critical("table分析，TODO：Raw表达式");
            continue;
        }
        if (!first) out += ',';
        first = false;
        out += parseKey(query, entry);
        // The alias lookup ignores case. The output is parseKey of the entry, a space, then
        // parseKey of its alias.
        if (Arr::inIgnoreCase(entry, aliases)) {
            out += ' ';
            out += parseKey(query, Arr::getIgnoreCase(aliases, entry));
        }
    }
    return out;
}

std::string Sql_Composer::parseField(BaseQuery& query, const Value& fields) {
    // An empty value, or text that strips to "*", selects every column.
    if (Utils::empty(fields)) return "*";
    if (fields.isText() && unicode::strip(fields.asText()) == "*") return "*";
    // A list of fields: each one as a key, joined by commas.
    if (fields.isSequence()) {
        std::string out;
        for (const Value& item : fields.items()) {
            if (!out.empty()) out += ',';
            out += parseKey(query, item);
        }
        return out;
    }
    return parseKey(query, fields);
}

std::string Sql_Composer::parseKey(BaseQuery&, const Value& key, const Value&) {
    // Integers and booleans are written as their str() form and never quoted.
    if (key.isInt() || key.isBool()) return key.str();
    const std::string textForm = key.str();
    const std::string_view name = unicode::strip(textForm);
    // Expression-like keys are returned stripped but unquoted, so their text reaches the SQL as
    // written.
    if (isExpressionKey(name)) return std::string(name);

    std::string out;
    out.reserve(name.size() + 8);
    std::size_t start = 0;
    // Each dot-separated part is quoted on its own. For example, "db.user" becomes two quoted
    // parts joined by '.'; a name with no dot is quoted whole.
    while (true) {
        const std::size_t dot = name.find('.', start);
        out += quoteIdentifier(name.substr(start, dot == std::string_view::npos ? name.npos : dot - start));
        if (dot == std::string_view::npos) return out;
        out += '.';
        start = dot + 1;
    }
}

}  // namespace Quendrix
