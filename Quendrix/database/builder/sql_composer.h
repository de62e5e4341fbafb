// Sql_Composer: the SQL builder. Renders the options map of a query object as the text
// of a SELECT statement: the table list (names with the table prefix, aliases, repeats
// dropped ignoring case, identifiers in backticks) and the field list.
//
// Each driver makes one builder of its engine's class (Mysql_Composer, Sqlite_Composer,
// found by name in the package "Quendrix.database.builder") and owns it; the builder
// keeps a plain reference back to its driver and no state between calls.
//
// The builder reads a query only through its virtual getOptions() and its _prefix, so
// it needs query_core's header but not the library.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/loader.h"
#include "Quendrix/core/value.h"
#include "Quendrix/database/query/query_host.h"

namespace Quendrix {

class BaseQuery;
class Sql_Composer;

// The class of a driver's SQL builder: builds one for the given driver.
using ComposerClass = ClassOf<Sql_Composer, QueryHost&>;

class Sql_Composer {
public:
    explicit Sql_Composer(QueryHost& driver);
    virtual ~Sql_Composer();
    Sql_Composer(const Sql_Composer&) = delete;
    Sql_Composer& operator=(const Sql_Composer&) = delete;

    // Statement templates: a segment name in capitals between braces is a placeholder.
    static constexpr const char* selectSql =
        "SELECT{DISTINCT}{EXTRA} {FIELD} FROM {TABLE}{FORCE}{JOIN}{WHERE}{GROUP}{HAVING}{UNION}{ORDER}{LIMIT} "
        "{LOCK}{COMMENT}";
    static constexpr const char* insertSql = "{INSERT}{EXTRA} INTO {TABLE} ({FIELD}) VALUES ({DATA}) {COMMENT}";
    static constexpr const char* insertAllSql = "{INSERT}{EXTRA} INTO {TABLE} ({FIELD}) VALUES {DATA} {COMMENT}";
    static constexpr const char* updateSql =
        "UPDATE{EXTRA} {TABLE} SET {SET}{JOIN}{WHERE}{ORDER}{LIMIT} {LOCK}{COMMENT}";
    static constexpr const char* deleteSql =
        "DELETE{EXTRA} FROM {TABLE}{USING}{JOIN}{WHERE}{ORDER}{LIMIT} {LOCK}{COMMENT}";
    // Negated operators and their SQL words; the operators each parse step covers.
    // Read-only maps, built once.
    static const Map& exp();
    static const Map& parser();

    // The SELECT text for `query`. Prints the builder's diagnostic lines.
    virtual std::string select(BaseQuery& query);
    // The table list of `query` (the entries of `tables`, then its names with the prefix).
    virtual std::string parseTable(BaseQuery& query, const Value& tables = Value(List{}));
    // The field list: "*".
    virtual std::string parseField(BaseQuery& query, const Value& fields);
    // `key` as an SQL identifier: integers as digits; text stripped, and put in backticks
    // (each dotted part on its own) unless it is "*" or holds characters of an expression
    // or of quoting (, ' " * ( ) ` or white space).
    virtual std::string parseKey(BaseQuery& query, const Value& key, const Value& strict = false);

    // The driver that made the builder (not owned).
    QueryHost& driver;
};

}  // namespace Quendrix
