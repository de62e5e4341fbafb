// The setters of a query object: tables, names and aliases, ordering, row data and
// clauses, with the state each leaves behind, also after a failure.
#include <gtest/gtest.h>

#include <functional>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/query/query_core.h"
#include "Quendrix/database/query/raw.h"
#include "tests/database/test_host.h"

using namespace Quendrix;
using Calls = std::function<void(BaseQuery&)>;

namespace {

// Each call builds a new test host with the table prefix "p_" and asks it for a query, so every
// case starts from an empty options map; the prefix is what turns name("user u") into the alias
// key 'p_user' and an unset name into "p_None".
std::shared_ptr<BaseQuery> newQuery(const char* prefix = "p_") {
    return test::TestHost::create(Map{{"prefix", prefix}})->newQuery();
}

// The printed form of an entry of the options map, or "-" when it is absent.
std::string entry(const BaseQuery& q, const char* key) {
    const Map& options = q.getOptions().asMap();
    return options.contains(key) ? options.get(key).repr() : "-";
}

// Runs the calls and returns the message of an Error they raise, or "no failure" when nothing is
// raised, so EXPECT_EQ prints that text as a mismatch; an exception of any other type is not
// caught here and ends the test.
template <class Error>
std::string failure(const Calls& calls, BaseQuery& q) {
    try {
        calls(q);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

// Each case checks the table, name and alias entries left in the options; "-" means the key was
// never created, which differs from an empty list ("[]" after table(Value())).
TEST(QueryTables, WorkedExamples) {
    struct Case {
        Calls calls;
        const char* table;
        const char* name;
        const char* alias;
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.table(" user "); }, "['user']", "-", "-"},
        {[](BaseQuery& q) { q.table("user u"); }, "['user']", "-", "{'user': 'u'}"},
        {[](BaseQuery& q) { q.table(" a , b  c ,, "); }, "['a', 'b']", "-", "{'b': 'c'}"},
        {[](BaseQuery& q) { q.table("(SELECT id FROM t) x"); }, "[Raw('(SELECT id FROM t) x')]", "-", "-"},
        {[](BaseQuery& q) { q.table("a, (SELECT 1) x"); }, "[Raw('a, (SELECT 1) x')]", "-", "-"},
        {[](BaseQuery& q) { q.table("a").table("b"); }, "['a', 'b']", "-", "-"},
        {[](BaseQuery& q) { q.table("user").table("USER"); }, "['USER']", "-", "-"},
        {[](BaseQuery& q) { q.table("a, b, A"); }, "['A', 'b']", "-", "-"},
        {[](BaseQuery& q) { q.table("user u").table("USER x"); }, "['USER']", "-", "{'user': 'u', 'USER': 'x'}"},
        {[](BaseQuery& q) { q.table(List{"a b", "  ", "c"}); }, "['a', 'c']", "-", "{'a': 'b'}"},
        {[](BaseQuery& q) { q.table(Map{{" a ", " x "}}); }, "['a']", "-", "{'a': 'x'}"},
        {[](BaseQuery& q) { q.table(Map{{"", "x"}}); }, "['']", "-", "{'': 'x'}"},
        {[](BaseQuery& q) { q.table("user\tu"); }, "['user\\tu']", "-", "-"},
        {[](BaseQuery& q) { q.table(Value()); }, "[]", "-", "-"},
        {[](BaseQuery& q) { q.table(Tuple{"a", 5}); }, "['a', 5]", "-", "-"},
        {[](BaseQuery& q) { q.name("user u"); }, "-", "['user']", "{'p_user': 'u'}"},
        // Longer than a string keeps in place: the alias is read before the name replaces it.
        {[](BaseQuery& q) { q.table("a_table_with_a_long_name its_alias"); }, "['a_table_with_a_long_name']", "-",
         "{'a_table_with_a_long_name': 'its_alias'}"},
        {[](BaseQuery& q) { q.name("a(1)"); }, "-", "['a(1)']", "-"},
        {[](BaseQuery& q) { q.name("a(1), b"); }, "-", "['a(1)', 'b']", "-"},
        {[](BaseQuery& q) { q.name(Map{{"o", "x"}}); }, "-", "['o']", "{'p_o': 'x'}"},
        {[](BaseQuery& q) { q.alias(Map{{"A", "x"}}).alias(Map{{"a", "y"}}); }, "-", "-", "{'A': 'x', 'a': 'y'}"},
        {[](BaseQuery& q) { q.table("a").alias("x"); }, "['a']", "-", "{'a': 'x'}"},
        {[](BaseQuery& q) { q.name("a").alias("x"); }, "-", "['a']", "{'p_a': 'x'}"},
        {[](BaseQuery& q) { q.alias("x"); }, "-", "-", "{'p_None': 'x'}"},
    };
    // A new query per case keeps aliases and table lists from one case out of the next.
    for (const Case& c : cases) {
        auto q = newQuery();
        c.calls(*q);
        EXPECT_EQ(entry(*q, "table"), c.table) << c.table;
        EXPECT_EQ(entry(*q, "name"), c.name) << c.name;
        EXPECT_EQ(entry(*q, "alias"), c.alias) << c.alias;
    }
}

TEST(QueryTables, StateAfterAFailure) {
    // Three words: nothing is recorded on a new query.
    auto q = newQuery();
    // Three words cannot split into a table and an alias, and the error comes before anything is
    // written, so the query stays empty.
    EXPECT_EQ(failure<ValueError>([](BaseQuery& q) { q.table("a b c"); }, *q), "too many values to unpack (expected 2)");
    EXPECT_EQ(entry(*q, "table"), "-");

    // The items before the failing one keep their aliases; the list they went into is only
    // there when it existed before the call.
    q = newQuery();
    // "a b" records its alias before "c d e" fails, but the table list is not stored, because the
    // query had none before the call.
    failure<ValueError>([](BaseQuery& q) { q.table(List{"a b", "c d e", "f"}); }, *q);
    EXPECT_EQ(entry(*q, "table"), "-");
    EXPECT_EQ(entry(*q, "alias"), "{'a': 'b'}");

    // Here a table list ['x'] already exists, so 'a' is appended to it before the failure and
    // stays there.
    q = newQuery();
    q->table("x");
    failure<ValueError>([](BaseQuery& q) { q.name("n").table(List{"a b", "c d e", "f"}); }, *q);
    EXPECT_EQ(entry(*q, "table"), "['x', 'a']");
    EXPECT_EQ(entry(*q, "alias"), "{'a': 'b'}");

    // A map whose key or value is not text cannot be trimmed; a nested list cannot be compared.
    q = newQuery();
    EXPECT_EQ(failure<AttributeError>([](BaseQuery& q) { q.table(Map{{"a", 1}}); }, *q),
              "'int' object has no attribute 'strip'");
    EXPECT_THROW(q->name(Map{{2, "x"}}), AttributeError);
    EXPECT_THROW(q->table(List{"a", List{"b"}}), TypeError);
    // None of the three failures above left a table or alias entry behind.
    EXPECT_EQ(entry(*q, "table"), "-");
    EXPECT_EQ(entry(*q, "alias"), "-");
}

// getTable with a name adds the prefix to it without trimming (" t " gives "p_ t "); with no name
// it gives the last table recorded ("a, b" gives "b"), or the prefixed name when the table list is
// empty or holds only "", and "p_None" when neither was set.
TEST(QueryTables, GetTable) {
    struct Case {
        Calls calls;
        Value name;
        const char* result;
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.table("a"); }, "t", "p_t"},
        {[](BaseQuery&) {}, " t ", "p_ t "},
        {[](BaseQuery& q) { q.table("a, b").name("n"); }, Value(), "b"},
        {[](BaseQuery& q) { q.name("n").table("a"); }, Value(), "a"},
        {[](BaseQuery& q) { q.table("").name("n"); }, Value(), "p_n"},
        {[](BaseQuery&) {}, Value(), "p_None"},
        {[](BaseQuery&) {}, "", "p_"},
        {[](BaseQuery&) {}, "  ", "p_  "},
    };
    // The table calls in each case do not change what a given name resolves to: table("a") then
    // getTable("t") still gives "p_t".
    for (const Case& c : cases) {
        auto q = newQuery();
        c.calls(*q);
        EXPECT_EQ(q->getTable(c.name), Value(c.result)) << c.result;
    }

    // A table list ending with a raw expression has no current table name, so a single
    // alias cannot be recorded either.
    auto q = newQuery();
    // A subquery makes the whole text one Raw entry, and getTable needs text, so it fails with a
    // TypeError.
    q->table("(SELECT 1) x");
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.getTable(); }, *q), "Expected unicode, got Raw");
    // alias reads the current table the same way, so it fails too and records nothing.
    EXPECT_THROW(q->alias("y"), TypeError);
    EXPECT_EQ(entry(*q, "alias"), "-");
}

// A direction is upper-cased only when it is "asc" or "desc" in any case and without spaces;
// anything else becomes ASC. Map values, by contrast, are upper-cased as they stand ('DOWN',
// 'NONE', '1'). List items take ASC, or the first two elements of a pair. A Raw field with a
// direction is stored as the bare Raw. None or an empty list leaves no key, while 5 leaves an
// empty list.
TEST(QueryOrder, WorkedExamples) {
    struct Case {
        Calls calls;
        const char* order;
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.order("id"); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id", "desc"); }, "[('id', 'DESC')]"},
        {[](BaseQuery& q) { q.order("id", "Desc"); }, "[('id', 'DESC')]"},
        {[](BaseQuery& q) { q.order("id", "down"); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id", ""); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id", "  "); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id", " desc"); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id", 0); }, "[('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id desc"); }, "[('id desc', 'ASC')]"},
        {[](BaseQuery& q) { q.order(Map{{"id", "desc"}, {"create_time", "asc"}}); },
         "[('id', 'DESC'), ('create_time', 'ASC')]"},
        {[](BaseQuery& q) { q.order(Map{{"id", "down"}, {"n", Value()}, {"m", 1}}); },
         "[('id', 'DOWN'), ('n', 'NONE'), ('m', '1')]"},
        {[](BaseQuery& q) { q.order(List{"id", Tuple{"name", "desc"}, List{"create_time", "asc", "x"}}); },
         "[('id', 'ASC'), ('name', 'DESC'), ('create_time', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id").orderRand().orderRaw("FIELD(id, 3, 1, 2)"); },
         "[('id', 'ASC'), '[rand]', Raw('FIELD(id, 3, 1, 2)')]"},
        {[](BaseQuery& q) { q.orderRand().orderRand(); }, "['[rand]', '[rand]']"},
        {[](BaseQuery& q) { q.orderRand().order("id"); }, "['[rand]', ('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order("id").order("id"); }, "[('id', 'ASC'), ('id', 'ASC')]"},
        {[](BaseQuery& q) { q.order(Value(Raw::create("x")), "desc"); }, "[Raw('x')]"},
        {[](BaseQuery& q) { q.order(List{Value(Raw::create("x"))}); }, "[(Raw('x'), 'ASC')]"},
        {[](BaseQuery& q) { q.order(Value()); }, "-"},
        {[](BaseQuery& q) { q.order(List{}); }, "-"},
        {[](BaseQuery& q) { q.order(5); }, "[]"},
    };
    // Only the order entry is compared; "-" means no order key was made.
    for (const Case& c : cases) {
        auto q = newQuery();
        c.calls(*q);
        EXPECT_EQ(entry(*q, "order"), c.order) << c.order;
    }
}

// orderRaw without a bind shares the BaseQuery default map object, so the test also checks that
// this shared map is still empty afterwards.
TEST(QueryOrder, RawBindsAndFailures) {
    auto q = newQuery();
    q->orderRaw("a").orderRaw("b", Map{{"x", 1}});
    const List& entries = q->getOptions("order").asList();
    const auto bindOf = [](const Value& v) { return static_cast<const Raw&>(*v.asObject()).bind(); };
    EXPECT_TRUE(bindOf(entries[0]).sameObject(BaseQuery::defaultMap()));
    EXPECT_EQ(bindOf(entries[1]).repr(), "{'x': 1}");
    EXPECT_TRUE(BaseQuery::defaultMap().asMap().empty());

    // Type checks on orderRaw and on a list direction fail before anything is appended: the two
    // raw entries remain.
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.orderRaw(5); }, *q),
              "Argument 'field' has incorrect type (expected unicode, got int)");
    EXPECT_THROW(q->order("id", List{"desc"}), TypeError);
    EXPECT_EQ(q->getOptions("order").asList().size(), 2u);

    // A pair of one element: what came before it in the same call stays only in a list
    // that existed before the call.
    EXPECT_EQ(failure<IndexError>([](BaseQuery& q) { q.order(List{"a", List{"b"}}); }, *q),
              "list index out of range");
    EXPECT_EQ(entry(*q, "order"), "[Raw('a'), Raw('b'), ('a', 'ASC')]");
    // On a new query, a failure of the same kind leaves no order key, because the list it would go
    // into did not exist before the call.
    q = newQuery();
    EXPECT_THROW(q->order(List{"a", Tuple{"b"}}), IndexError);
    EXPECT_EQ(entry(*q, "order"), "-");
}

// data with a map replaces the earlier map and data(Value()) keeps it. Each inc or dec stores an
// (op, step) pair that a later call on the same key replaces. Keys match case-sensitively, so
// 'Views' and 'views' both stay. A dotted key nests for inc but not for exp. A list or text is
// stored as given.
TEST(QueryData, WorkedExamples) {
    struct Case {
        Calls calls;
        const char* data;
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.data(Map{{"name", "x"}, {"id", 3}}); }, "{'name': 'x', 'id': 3}"},
        {[](BaseQuery& q) { q.data(Map{{"id", 1}}).data(Map{{"name", "y"}}); }, "{'name': 'y'}"},
        {[](BaseQuery& q) { q.data(Map{{"id", 1}}).data(Value()); }, "{'id': 1}"},
        {[](BaseQuery& q) { q.inc("views"); }, "{'views': ('INC', 1)}"},
        {[](BaseQuery& q) { q.inc("views", 5).dec("stock", 2); }, "{'views': ('INC', 5), 'stock': ('DEC', 2)}"},
        {[](BaseQuery& q) { q.inc("views").inc("views", 2); }, "{'views': ('INC', 2)}"},
        {[](BaseQuery& q) { q.inc("views", -1).dec("n", 0.5).inc("m", Value()); },
         "{'views': ('INC', -1), 'n': ('DEC', 0.5), 'm': ('INC', None)}"},
        {[](BaseQuery& q) { q.exp("update_time", "NOW()"); }, "{'update_time': Raw('NOW()')}"},
        {[](BaseQuery& q) { q.inc("views").data(Map{{"id", 1}}); }, "{'id': 1}"},
        {[](BaseQuery& q) { q.data(Map{{"Views", 0}}).inc("views"); }, "{'Views': ('INC', 1), 'views': ('INC', 1)}"},
        {[](BaseQuery& q) { q.data(Map{{"Views", 0}}).exp("views", "Views + 1"); },
         "{'Views': 0, 'views': Raw('Views + 1')}"},
        {[](BaseQuery& q) { q.inc("stats.views"); }, "{'stats': {'views': ('INC', 1)}}"},
        {[](BaseQuery& q) { q.exp("stats.views", "1"); }, "{'stats.views': Raw('1')}"},
        {[](BaseQuery& q) { q.data(List{Map{{"id", 1}}}); }, "[{'id': 1}]"},
        {[](BaseQuery& q) { q.data("raw text"); }, "'raw text'"},
    };
    // Only the data entry is compared, as printed.
    for (const Case& c : cases) {
        auto q = newQuery();
        c.calls(*q);
        EXPECT_EQ(entry(*q, "data"), c.data) << c.data;
    }
}

TEST(QueryData, CallersMapIsTheEntryAndFailures) {
    auto q = newQuery();
    Value row = Map{{"id", 1}};
    q->data(row).inc("views").exp("t", "NOW()");
    EXPECT_TRUE(q->getOptions("data").sameObject(row));
    EXPECT_EQ(row.repr(), "{'id': 1, 'views': ('INC', 1), 't': Raw('NOW()')}");

    // The field name of inc and exp, and the value of exp, must be text; each failure names the
    // argument that is wrong.
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.inc(5); }, *q),
              "Argument 'field' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.exp(1, 2); }, *q),
              "Argument 'field' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.exp("a", 2); }, *q),
              "Argument 'value' has incorrect type (expected unicode, got int)");
    // With a list as data, exp cannot write a key, so it raises, and the list is left as it was.
    q->data(List{1});
    EXPECT_THROW(q->exp("a", "b"), TypeError);
    EXPECT_EQ(entry(*q, "data"), "[1]");
}

// Each case compares the whole options map. group splits on commas, trims each piece and keeps
// empty ones. An empty list keeps the earlier group, and None, an int or a map sets none. limit
// stores one int or a pair. union keeps adding to its sublist, and the type comes from the last
// call ("yes" counts as ALL). Only lock(true) also sets master; lock(1) does not.
TEST(QueryClauses, WorkedExamples) {
    struct Case {
        Calls calls;
        const char* options;  // the whole options map afterwards
    };
    const Case cases[] = {
        {[](BaseQuery& q) { q.group(" a , b ,c "); }, "{'group': ['a', 'b', 'c']}"},
        {[](BaseQuery& q) { q.group("a,,b"); }, "{'group': ['a', '', 'b']}"},
        {[](BaseQuery& q) { q.group(""); }, "{'group': ['']}"},
        {[](BaseQuery& q) { q.group("a").group(List{}); }, "{'group': ['a']}"},
        {[](BaseQuery& q) { q.group(Value()).group(7).group(Map{{"a", 1}}); }, "{}"},
        {[](BaseQuery& q) { q.group(Tuple{"a", "b"}); }, "{'group': ['a', 'b']}"},
        {[](BaseQuery& q) { q.limit(10); }, "{'limit': 10}"},
        {[](BaseQuery& q) { q.limit(10, 20); }, "{'limit': (10, 20)}"},
        {[](BaseQuery& q) { q.limit(0, 0); }, "{'limit': (0, 0)}"},
        {[](BaseQuery& q) { q.page(2); }, "{'page': (2, None)}"},
        {[](BaseQuery& q) { q.union_("t1").unionAll(List{"t2", "t3"}); },
         "{'union': {'type': 'UNION ALL', 'sublist': ['t1', 't2', 't3']}}"},
        {[](BaseQuery& q) { q.union_(Tuple{"t1"}).union_("t2"); },
         "{'union': {'type': 'UNION', 'sublist': ['t1', 't2']}}"},
        {[](BaseQuery& q) { q.union_("t1", "yes"); }, "{'union': {'type': 'UNION ALL', 'sublist': ['t1']}}"},
        {[](BaseQuery& q) { q.lock(true); }, "{'lock': True, 'master': True}"},
        {[](BaseQuery& q) { q.lock(1); }, "{'lock': 1}"},
        {[](BaseQuery& q) { q.lock(true).lock(false); }, "{'lock': False, 'master': True}"},
        {[](BaseQuery& q) { q.lock(); }, "{'lock': False}"},
        {[](BaseQuery& q) { q.strict().distinct().force().replace().procedure(); },
         "{'strict': True, 'distinct': True, 'force': True, 'replace': True, 'procedure': True}"},
        {[](BaseQuery& q) { q.strict(false); }, "{'strict': False}"},
        {[](BaseQuery& q) { q.having(Value()).comment(Value()); }, "{'having': None, 'comment': None}"},
        {[](BaseQuery& q) { q.having("n > 1").comment("c"); }, "{'having': 'n > 1', 'comment': 'c'}"},
        {[](BaseQuery& q) { q.using_("u").partition("p").duplicate("d").extra("e").force("idx"); },
         "{'using': 'u', 'partition': 'p', 'duplicate': 'd', 'extra': 'e', 'force': 'idx'}"},
        {[](BaseQuery& q) { q.field(Value()).field(List{}).withoutField("a"); }, "{}"},
        {[](BaseQuery& q) { q.field(5); }, "{'field': []}"},
        {[](BaseQuery& q) { q.field("id, name,,ID").field(List{" x ", 3}); }, "{'field': ['ID', 'name', 'x']}"},
        {[](BaseQuery& q) {
             // Option keys are case-sensitive: a preset "LIMIT" is a separate key, and the
             // expected map shows it holding 5 after limit(5), beside a new "limit".
             q.getOptions().asMap().set("LIMIT", 1);
             q.limit(5);
         },
         "{'LIMIT': 5, 'limit': 5}"},
    };
    for (const Case& c : cases) {
        auto q = newQuery();
        c.calls(*q);
        EXPECT_EQ(q->getOptions().repr(), c.options) << c.options;
    }
}

TEST(QueryClauses, SharedArgumentsCopiedGroupsAndFailures) {
    auto q = newQuery();
    Value group = List{"a"};
    Value extra = Map{{"k", 1}};
    BaseQuery& same = q->group(group).extra(extra).lock(extra);
    EXPECT_EQ(&same, q.get());
    group.asList().push_back("b");
    EXPECT_EQ(entry(*q, "group"), "['a']");
    EXPECT_TRUE(q->getOptions("extra").sameObject(extra));
    EXPECT_TRUE(q->getOptions("lock").sameObject(extra));

    // having and comment reject non-text values before writing, so neither key exists afterwards.
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.having(5); }, *q),
              "Argument 'having' has incorrect type (expected unicode, got int)");
    EXPECT_EQ(failure<TypeError>([](BaseQuery& q) { q.comment(List{}); }, *q),
              "Argument 'comment' has incorrect type (expected unicode, got list)");
    EXPECT_EQ(entry(*q, "having"), "-");
    EXPECT_EQ(entry(*q, "comment"), "-");

    // union: the type is written before the parts are read.
    q = newQuery();
    // A preset union whose sublist is text: the union setter writes 'UNION' as the type first,
    // then fails when it reads the sublist, so the type stays in the map.
    q->getOptions().asMap().set("union", Map{{"sublist", "not a list"}});
    EXPECT_THROW(q->union_("t"), TypeError);
    EXPECT_EQ(entry(*q, "union"), "{'sublist': 'not a list', 'type': 'UNION'}");
}
