/*
 * Tests the in-memory cache driver, whose entries and class-wide options are shared by every
 * driver object in the process. The tests cover storing the caller's own object rather than a
 * copy, storage keys hashed from prefix and key, and expiry against a truncated write time. They
 * also cover push, inc and dec, deletion by user key and by storage key, and key type checks. The
 * clock override with a lambda reads the captured variable on each call, so a test moves time by
 * assigning to it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/cache_driver/memory_store.h"

using namespace Quendrix;

namespace {

class MemoryStore : public ::testing::Test {
protected:
    void SetUp() override {
        cache = MemoryDriver::create(Map{{"prefix", ""}, {"expire", 0}});
        // The store outlives each test and each object, so it is emptied before every test.
        cache->clear();
    }
    std::shared_ptr<MemoryDriver> cache;
};

TEST_F(MemoryStore, ObjectsShareOneStore) {
    // An object created with no config sees and clears the same entries as the fixture's object.
    auto other = MemoryDriver::create();
    cache->set("a", 1);
    EXPECT_EQ(other->get("a"), Value(1));
    other->clear();
    EXPECT_EQ(cache->get("a", "gone"), Value("gone"));
    cache->set("b", 2);
    EXPECT_EQ(other->get("b"), Value(2));
}

// The stored value is the caller's object itself, so a push_back after set shows up in get and
// sameObject holds. The time-to-live of 30 is recorded beside it.
TEST_F(MemoryStore, KeepsTheCallersObject) {
    Value list = List{1};
    cache->set("l", list, 30);
    list.asList().push_back(2);
    Value got = cache->get("l");
    EXPECT_TRUE(got.sameObject(list));
    EXPECT_EQ(got.repr(), "[1, 2]");
    EXPECT_EQ(cache->getRaw("l").asMap().get("expire"), Value(30));

    cache->set("n", Value());
    EXPECT_TRUE(cache->get("n", "default").isNone()) << "a stored none is not a miss";
    EXPECT_EQ(cache->get("never", "default"), Value("default"));
}

TEST_F(MemoryStore, StorageKeys) {
    // The storage key is the md5 of prefix, a dot and key; a none prefix or key is written out as
    // "None", so prefix "p" with a none key hashes "p.None".
    EXPECT_EQ(cache->getCacheKey("a"), Hash::md5(".a"));
    MemoryDriver::create(Map{{"prefix", "p"}});
    EXPECT_EQ(cache->getCacheKey("a"), Hash::md5("p.a"));
    EXPECT_EQ(cache->getCacheKey(Value()), Hash::md5("p.None"));
    MemoryDriver::create(Map{{"prefix", Value()}});
    EXPECT_EQ(cache->getCacheKey("a"), Hash::md5("None.a"));
}

TEST_F(MemoryStore, AnotherObjectsPrefixHidesEarlierEntries) {
    cache->set("k", 1);
    // Another create switches the shared prefix, so keys written under "" are no longer found.
    // Configs that are not maps are accepted without error and leave the prefix as "x".
    MemoryDriver::create(Map{{"prefix", "x"}});
    EXPECT_FALSE(cache->has("k").truth());
    for (const Value& config : {Value(List{"prefix", "y"}), Value("prefix"), Value()}) {
        EXPECT_NO_THROW(MemoryDriver::create(config));
        EXPECT_EQ(MemoryDriver::classOptions().get("prefix"), Value("x")) << config.repr();
    }
}

TEST_F(MemoryStore, DefaultExpiryComesFromTheOptions) {
    clock::ScopedOverride at(1000.0);
    cache->set("forever", 1);
    // With no expiry passed, set takes the options' default: 0 from the fixture, then 10 after the
    // create call.
    EXPECT_EQ(cache->getRaw("forever").asMap().get("expire"), Value(0));
    MemoryDriver::create(Map{{"expire", 10}});
    cache->set("ten", 1);
    EXPECT_EQ(cache->getRaw("ten").asMap().get("expire"), Value(10));
}

// push runs as one locked step here and stores a new list (or set) with the value added,
// written with the default expiry; what get and getTagItems handed out before stays as it
// was, since its holder reads it with no lock.
TEST_F(MemoryStore, PushStoresANewListAndLeavesHandedOutOnesAlone) {
    double now = 1000.0;
    clock::ScopedOverride clock([&] { return now; });
    Value list = List{"a"};
    cache->set("l", list, 30);
    const Value before = cache->get("l");
    now = 1020.0;
    // The second push of "a" adds nothing, since the value is already there. The push also
    // rewrites the entry with the default expiry 0, dropping the 30 given to set.
    cache->push("l", "b");
    cache->push("l", "a");
    EXPECT_EQ(cache->get("l").repr(), "['a', 'b']");
    EXPECT_EQ(before.repr(), "['a']");
    EXPECT_EQ(list.repr(), "['a']") << "the caller's list is not changed either";
    EXPECT_EQ(cache->getRaw("l").asMap().get("expire"), Value(0));

    cache->set("s", Set{"a"});
    const Value set = cache->get("s");
    cache->push("s", "b");
    EXPECT_EQ(cache->get("s").repr(), "{'a', 'b'}");
    EXPECT_EQ(set.repr(), "{'a'}");

    auto tag = cache->tag("snapshot");
    tag->set("k1", 1);
    const Value items = cache->getTagItems("snapshot");
    tag->set("k2", 2);
    // getTagItems also hands out a snapshot: k2 is tagged later and does not appear in it.
    EXPECT_EQ(items, Value(List{cache->getCacheKey("k1")})) << "a tag's items before another key is tagged";
    EXPECT_EQ(cache->getTagItems("snapshot").asList().size(), 2U);

    // Written at 1020 with a time-to-live of 5, the entry has expired by 1030, so push starts a
    // fresh list instead of adding to ['a'].
    cache->set("old", list, 5);
    now = 1030.0;
    cache->push("old", "c");
    EXPECT_EQ(cache->get("old").repr(), "['c']") << "an expired entry starts a new list";
    EXPECT_THROW(cache->push(5, "x"), TypeError);
}

TEST_F(MemoryStore, ExpiryBoundaries) {
    double now = 1000.0;
    clock::ScopedOverride clock([&] { return now; });
    cache->set("k", "v", 10);
    now = 1010.0;
    EXPECT_EQ(cache->get("k"), Value("v")) << "alive at mtime + ttl exactly";
    now = 1010.5;
    // Past mtime + ttl the read misses and deletes the entry, so moving the clock back to 1000
    // does not bring it back.
    EXPECT_EQ(cache->get("k", "miss"), Value("miss"));
    now = 1000.0;
    EXPECT_FALSE(cache->has("k").truth()) << "the expired read removed the entry";

    now = 1000.9;
    // Written at 1000.9, the entry's time is cut to 1000, so a 1-second time-to-live ends at 1001
    // and the entry is gone at 1001.2.
    cache->set("short", 1, 1);  // mtime is truncated to 1000
    now = 1001.2;
    EXPECT_FALSE(cache->has("short").truth());

    now = 5000.0;
    // A negative time-to-live stores nothing at all. A time-to-live of 0 never expires, even at
    // 1e12.
    cache->set("neg", 1, -5);
    EXPECT_TRUE(cache->getRaw("neg").isNone());
    cache->set("zero", 1, 0);
    now = 1e12;
    EXPECT_TRUE(cache->has("zero").truth());
}

TEST_F(MemoryStore, IncrementAndDecrement) {
    double now = 2000.0;
    clock::ScopedOverride clock([&] { return now; });
    // A missing counter counts from 0: 1, 2, then 2 - 5 = -3. A float step turns the value into a
    // float: 0.5, then 1.5.
    EXPECT_EQ(cache->inc("n"), Value(1));
    EXPECT_EQ(cache->inc("n"), Value(2));
    EXPECT_EQ(cache->dec("n", 5), Value(-3));
    EXPECT_EQ(cache->getRaw("n").asMap().get("expire"), Value(0));
    EXPECT_EQ(cache->inc("f", 0.5), Value(0.5));
    EXPECT_EQ(cache->inc("f", 1), Value(1.5));

    cache->set("ttl", 1, 30);
    now = 2020.0;
    // The increment keeps the time-to-live of 30 and restarts it at 2020, so the entry is alive at
    // 2050 and gone at 2050.5.
    EXPECT_EQ(cache->inc("ttl"), Value(2));
    EXPECT_EQ(cache->getRaw("ttl").asMap().get("expire"), Value(30)) << "the time-to-live is kept";
    now = 2050.0;
    EXPECT_TRUE(cache->has("ttl").truth()) << "and its clock restarted at the increment";
    now = 2050.5;
    EXPECT_FALSE(cache->has("ttl").truth());

    cache->set("text", "a");
    EXPECT_THROW(cache->inc("text"), TypeError);
    EXPECT_EQ(cache->get("text"), Value("a"));
    // On a miss the step itself is stored, whatever its type. Adding to existing text fails with
    // TypeError and leaves the text as it was.
    EXPECT_EQ(cache->inc("fresh", "s"), Value("s")) << "nothing is added on a miss";
    EXPECT_THROW(cache->dec("text", "s"), TypeError);
}

TEST_F(MemoryStore, DeleteAndClearTag) {
    cache->set("a", 1);
    cache->set("b", 2);
    // Unlike the file store, delete_ of a missing key reports false.
    EXPECT_EQ(cache->delete_("missing"), Value(false));
    EXPECT_EQ(cache->delete_("a"), Value(true));
    EXPECT_FALSE(cache->has("a").truth());

    cache->set("a", 1);
    // clearTag matches storage keys only, so user keys remove nothing. The integer 7 is skipped,
    // while a non-list argument raises TypeError.
    cache->clearTag(List{"b", "c"});  // user keys: nothing matches
    EXPECT_TRUE(cache->has("b").truth());
    cache->clearTag(List{cache->getCacheKey("b"), Hash::md5("nothing"), 7});
    EXPECT_FALSE(cache->has("b").truth());
    EXPECT_TRUE(cache->has("a").truth());
    EXPECT_THROW(cache->clearTag(5), TypeError);
}

TEST_F(MemoryStore, KeysMustBeText) {
    // Every key-taking method must reject an integer key with exactly the same message.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"getCacheKey", [&] { cache->getCacheKey(1); }},
        {"getRaw", [&] { cache->getRaw(1); }},
        {"get", [&] { cache->get(1); }},
        {"set", [&] { cache->set(1, "v"); }},
        {"has", [&] { cache->has(1); }},
        {"inc", [&] { cache->inc(1); }},
        {"dec", [&] { cache->dec(1); }},
        {"delete_", [&] { cache->delete_(1); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " accepted an integer key";
        } catch (const TypeError& e) {
            EXPECT_STREQ(e.what(), "Argument 'key' has incorrect type (expected unicode, got int)") << name;
        }
    }
}

}  // namespace
