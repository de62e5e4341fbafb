/*
 * Checks the helper services: Utils emptiness and callability, Config as a process-wide store
 * addressed by dotted keys, Env variables and the paths derived from them, Log lines on standard
 * error, and Json encoding and dumping. Config and Env keep state for the whole process, so the
 * tests clear Config before and after use and reset every Env attribute and process variable they
 * change. Json is held to a nesting limit of 1000 levels, and containers that hold themselves must
 * fail with a fixed message instead of recursing without end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/helper.h"
#include "Quendrix/version.h"
#include "tests/support/capture.h"

using namespace Quendrix;

// Empty means none, zero, or a text, list or map without items; one item makes a value non-empty
// even when that item is 0 or none.
TEST(Utils, Empty) {
    for (const Value& v : {Value(), Value(List{}), Value(""), Value(0), Value(Map{})})
        EXPECT_TRUE(Utils::empty(v)) << v.repr();
    for (const Value& v : {Value("x"), Value(List{0}), Value(Tuple{1}), Value(Map{{"k", Value()}})})
        EXPECT_FALSE(Utils::empty(v)) << v.repr();
}

// A Function wrapping a lambda counts as callable and can be called with no arguments, while a
// plain number does not count as callable.
TEST(Utils, IsCallable) {
    auto fetch = std::make_shared<Function>("fetchall", [](const List&) { return Value(List{}); });
    EXPECT_TRUE(Utils::isCallable(Value(fetch)));
    EXPECT_FALSE(Utils::isCallable(5));
    EXPECT_EQ((*fetch)(), Value(List{}));
}

// A default is returned only while the key is missing: a stored none is returned over the true
// default. get and set both copy, so a map taken out or handed in can be changed freely without
// touching the store.
TEST(Config, DottedKeysDefaultsAndCopies) {
    Config::clear();
    EXPECT_EQ(Config::get("database.default", "mysql"), Value("mysql"));
    Config::set("database.default", "local");
    Config::set("database.connections.local", Map{{"type", "sqlite"}});
    EXPECT_EQ(Config::get("database.default", "mysql"), Value("local"));
    EXPECT_EQ(Config::get("database.connections.local.type"), Value("sqlite"));
    Config::set("database.debug", Value());
    EXPECT_EQ(Config::get("database.debug", true), Value()) << "a stored none is a value";

    // A connection map is taken out the way a driver would take it, then changed; the stored map
    // must stay untouched, and the next get must return a different object.
    Value first = Config::get("database.connections.local", Map{});
    first.asMap()["type"] = "mysql";  // a driver writes into its map
    EXPECT_EQ(Config::get("database.connections.local.type"), Value("sqlite")) << "the stored map is not shared";
    Value second = Config::get("database.connections.local");
    EXPECT_FALSE(first.sameObject(second));

    Value mine = Map{{"k", 1}};
    Config::set("app", mine);
    mine.asMap()["k"] = 2;
    EXPECT_EQ(Config::get("app.k"), Value(1)) << "set stores a copy";
    Config::set("app.k.deeper", 3);  // replaces the value that is not a map
    EXPECT_EQ(Config::get("app"), Value(Map{{"k", Map{{"deeper", 3}}}}));
    Config::clear();
}

// Four threads each take 200 copies of one entry and write into them, nested params map included;
// the entry compares equal afterwards only if every get hands out its own deep copy.
TEST(Config, ConcurrentReadersGetTheirOwnMaps) {
    Config::clear();
    Config::set("database.connections.main", Map{{"type", "mysql"}, {"params", Map{}}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Value conn = Config::get("database.connections.main");
                conn.asMap()["type"] = t;
                conn.asMap()["params"].asMap()[i] = i;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(Config::get("database.connections.main"), Value(Map{{"type", "mysql"}, {"params", Map{}}}));
    Config::clear();
}

// A missing name gives none or the fallback, names set in the process are read back, a value set
// as true reads back as Value(true), remove makes the name missing again, and a name that is not
// text raises TypeError.
TEST(Env, GetSetRemove) {
    EXPECT_EQ(Env::get("QUENDRIX_SURELY_UNSET"), Value());
    EXPECT_EQ(Env::get("QUENDRIX_SURELY_UNSET", "fallback"), Value("fallback"));
    setenv("QUENDRIX_FROM_PROCESS", "yes", 1);
    EXPECT_EQ(Env::get("QUENDRIX_FROM_PROCESS"), Value("yes"));
    Env::set("QUENDRA_CLI_TEST", true);
    EXPECT_EQ(Env::get("QUENDRA_CLI_TEST"), Value(true));
    Env::remove("QUENDRA_CLI_TEST");
    EXPECT_EQ(Env::get("QUENDRA_CLI_TEST"), Value());
    EXPECT_THROW(Env::get(5), TypeError);
}

// Starts with RUNTIME_PATH unset, so every path is built from the working directory: runtime under
// the root and cache under runtime.
TEST(Env, PathsDefaultUnderTheWorkingDirectoryAndAreAssignable) {
    namespace fs = std::filesystem;
    const std::string cwd = fs::current_path().string();
    unsetenv("RUNTIME_PATH");
    EXPECT_EQ(Env::ROOT_PATH(), Value(cwd));
    EXPECT_EQ(Env::RUNTIME_PATH(), Value(cwd + "/runtime"));
    EXPECT_EQ(Env::CACHE_PATH(), Value(cwd + "/runtime/cache"));
    EXPECT_EQ(Env::VERSION(), Value(QUENDRIX_VERSION));

    // Paths that are not assigned themselves are derived from their base when they are read, so
    // assigning ROOT_PATH moves SOURCE_PATH and LOG_PATH with it, and resetAttr brings back the
    // default.
    Env::setAttr("ROOT_PATH", "/srv/app");
    EXPECT_EQ(Env::ROOT_PATH(), Value("/srv/app"));
    EXPECT_EQ(Env::SOURCE_PATH(), Value("/srv/app"));
    EXPECT_EQ(Env::LOG_PATH(), Value("/srv/app/runtime/log")) << "unassigned paths follow their base";
    Env::setAttr("RUNTIME_PATH", "/tmp/rt");
    EXPECT_EQ(Env::TMP_PATH(), Value("/tmp/rt/tmp"));
    Env::resetAttr("RUNTIME_PATH");
    Env::resetAttr("ROOT_PATH");
    EXPECT_EQ(Env::ROOT_PATH(), Value(cwd));

    // A process variable of the same name wins over the derived default; it is unset afterwards so
    // later tests see the default again.
    setenv("RUNTIME_PATH", "/var/run/app", 1);
    EXPECT_EQ(Env::RUNTIME_PATH(), Value("/var/run/app")) << "the process environment overrides a default";
    unsetenv("RUNTIME_PATH");
    EXPECT_THROW(Env::getAttr("NO_SUCH_PATH"), AttributeError);
}

// Each line is the level in brackets, then the message; an Error is written as its type name and
// message, non-ASCII text comes out byte for byte, and debug, being below the default level,
// writes nothing.
TEST(Log, WritesToStandardError) {
    auto out = test::capture([] {
        Log::error(Value("statement failed"));
        Log::critical("table分析，TODO：Raw表达式");
        Log::error(KeyError("'x'"));
        Log::debug("hidden below the default level");
    });
    EXPECT_EQ(out.out, "");
    EXPECT_NE(out.err.find("[error] statement failed\n"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("[critical] table分析，TODO：Raw表达式\n"), std::string::npos);
    EXPECT_NE(out.err.find("[error] KeyError: 'x'\n"), std::string::npos);
    EXPECT_EQ(out.err.find("hidden"), std::string::npos);
}

// encode recurses through every container: sets and tuples become lists, a number key becomes
// text, a Decimal becomes a float, dates and times become formatted text, and bytes become text
// with the invalid byte replaced instead of failing.
TEST(Json, EncodeMakesAnyValueWritable) {
    Value v = Map{{"set", Set{1, 2}},
                  {"tuple", Tuple{"a"}},
                  {1, Decimal("2.50")},
                  {"when", DateTime(2024, 1, 1, 8, 30)},
                  {"day", CalendarDate(2024, 1, 1)},
                  {"raw", Bytes("\xff" "ok")},
                  {"nested", List{Set{}, Map{{"中", "文"}}}}};
    Value encoded = Json::encode(v);
    EXPECT_EQ(encoded, Value(Map{{"set", List{1, 2}},
                                 {"tuple", List{"a"}},
                                 {"1", 2.5},
                                 {"when", "2024-01-01 08:30:00"},
                                 {"day", "2024-01-01"},
                                 {"raw", "\xef\xbf\xbdok"},
                                 {"nested", List{List{}, Map{{"中", "文"}}}}}));
    // With an indent of 4, each item goes on its own line; without one, the output has no spaces
    // and non-ASCII is not escaped; an empty list stays "[]" even with an indent.
    EXPECT_EQ(Json::dumps(Map{{"k", List{1, 2}}}, 4), "{\n    \"k\": [\n        1,\n        2\n    ]\n}");
    EXPECT_EQ(Json::dumps(Map{{"中", "文"}}), "{\"中\":\"文\"}");
    EXPECT_EQ(Json::dumps(List{}, 4), "[]");
}

// Decimals beyond the double range, infinities and NaN all become none, or null when dumped, while
// 1E+308, which is still in range, is kept as a number.
TEST(Json, NonFiniteNumbersBecomeNone) {
    const double inf = std::numeric_limits<double>::infinity();
    Value numbers = List{Decimal("1E+400"), Decimal("-1E+400"), inf, -inf, std::nan(""), Decimal("1E+308")};
    EXPECT_EQ(Json::encode(numbers).repr(), "[None, None, None, None, None, 1e+308]");
    EXPECT_EQ(Json::dumps(numbers), "[null,null,null,null,null,1e+308]");
}

// A list and a map that hold themselves, and a tuple that reaches such a map, must fail in both
// encode and dumps with this exact message, raised as RuntimeError.
TEST(Json, SelfHoldingOrTooDeepContainersAreAnError) {
    Value list = List{1}, map = Map{};
    list.asList().push_back(list);
    map.asMap().set("self", map);
    Value inTuple = Tuple{map};
    for (const Value& v : {list, map, inTuple}) {
        for (const auto& encode : {std::function([&] { Json::encode(v); }), std::function([&] { Json::dumps(v, 4); })}) {
            try {
                encode();
                ADD_FAILURE() << v.repr();
            } catch (const RuntimeError& e) {
                EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while encoding JSON");
            }
        }
    }
    list.asList().pop_back();  // break the cycles so nothing leaks
    map.asMap().clear();

    // Wraps 1 in the given number of single-item lists, so the depth equals levels.
    auto nestedLists = [](int levels) {
        Value v = 1;
        for (int i = 0; i < levels; ++i) v = List{v};
        return v;
    };
    // 1000 levels encode unchanged and 1001 levels fail, which fixes the depth limit exactly.
    EXPECT_EQ(Json::encode(nestedLists(1000)), nestedLists(1000));
    EXPECT_THROW(Json::encode(nestedLists(1001)), RuntimeError);
    // The same list appears twice in the input but never inside itself, so it must encode both
    // times and not be taken for a cycle.
    const Value shared = List{1};
    EXPECT_EQ(Json::encode(List{shared, Map{{"again", shared}}}).repr(), "[[1], {'again': [1]}]")
        << "a container met twice but not inside itself";
}
