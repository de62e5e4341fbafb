/*
 * Tests the Redis driver stub. It keeps nothing, so every read and write answers none, pull falls
 * back to its default, and push raises TypeError. Its keys are used as given, with no prefix or
 * hashing, while tag keys are the md5 of the tag name. Some methods check argument types and set
 * does not.
 */
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/cache_driver/redis_store.h"

using namespace Quendrix;

namespace {

TEST(RedisStub, KeepsNothingAndAnswersNone) {
    auto cache = RedisDriver::create();
    EXPECT_TRUE(cache->config().isNone());
    EXPECT_TRUE(cache->set("k", "v").isNone());
    EXPECT_TRUE(cache->set(5, "v").isNone()) << "set checks nothing";
    const Value results[] = {
        cache->get("k"),
        cache->has("k"),
        cache->inc("k"),
        cache->dec("k"),
        cache->delete_("k"),
        cache->clear(),
        cache->getMultiple(List{"k"}),
        cache->setMultiple(Map{{"k", 1}}),
        cache->deleteMultiple(List{"k"}),
        cache->getTagItems("t"),
    };
    for (const Value& r : results) EXPECT_TRUE(r.isNone()) << r.repr();
    // get answers none, so pull returns the default it was given.
    EXPECT_EQ(cache->pull("k", "default"), Value("default"));
    // push raises TypeError; tagged writes on this stub fail the same way in test_tag_index.
    EXPECT_THROW(cache->push("k", 1), TypeError);
    EXPECT_NO_THROW(cache->clearTag(5));
}

TEST(RedisStub, ChecksTypedArguments) {
    auto cache = RedisDriver::create();
    EXPECT_THROW(cache->get(1), TypeError);
    EXPECT_THROW(cache->has(1), TypeError);
    EXPECT_THROW(cache->inc(1), TypeError);
    EXPECT_THROW(cache->delete_(1), TypeError);
    try {
        cache->setMultiple(List{});
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'values' has incorrect type (expected dict, got list)");
    }
}

TEST(RedisStub, KeysWithoutOptions) {
    Value config = Map{{"host", "localhost"}};
    auto cache = RedisDriver::create(config);
    EXPECT_TRUE(cache->config().sameObject(config));
    // The key comes back as given, and none becomes "None". The tag key is the bare md5 of the
    // name, with no "tag:" prefix.
    EXPECT_EQ(cache->getCacheKey("user:1"), "user:1");
    EXPECT_EQ(cache->getCacheKey(Value()), "None");
    EXPECT_EQ(cache->getTagKey("news"), Hash::md5("news"));
}

}  // namespace
