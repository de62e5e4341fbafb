/*
 * Tests tag handles on the file, memory and Redis-stub drivers. A tagged write stores the entry,
 * then pushes its storage key onto a list kept under "tag:" plus the md5 of the tag name. Clearing
 * a handle deletes every listed entry and then the list itself. Each test uses tag names of its
 * own, as the comment on the fixture states.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "Quendrix/helper/cache_driver/redis_store.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

// Handles live for the process, keyed by name: every test uses names of its own.
class TagSets : public ::testing::Test {
protected:
    void SetUp() override {
        files = FileDriver::create(Map{{"path", (dir.path() / "cache").string()}, {"prefix", ""}, {"expire", 0}});
        memory = MemoryDriver::create(Map{{"prefix", ""}, {"expire", 0}});
        // The memory store is shared by the whole process, so it is emptied before each test.
        memory->clear();
    }
    test::TempDir dir;
    std::shared_ptr<FileDriver> files;
    std::shared_ptr<MemoryDriver> memory;
};

TEST_F(TagSets, RecordsTheStorageKeyUnderTheTagKey) {
    auto handle = files->tag("file-one");
    EXPECT_TRUE(handle->set("k", "v"));
    EXPECT_EQ(files->get("k"), Value("v"));
    std::string index = "tag:" + Hash::md5("file-one");
    EXPECT_EQ(files->getTagKey("file-one"), index);
    EXPECT_EQ(files->get(index), Value(List{files->getCacheKey("k")}));
    // Writing the same key again does not add a second record, since push skips a value already in
    // the list.
    handle->set("k", "w");
    EXPECT_EQ(files->getTagItems("file-one").asList().size(), 1u);
}

TEST_F(TagSets, ClearRemovesEntriesAndRecordsOfEveryName) {
    // A handle over two names records each key under both, and its clear removes the entry and
    // both records. A second clear, with nothing left, still reports true.
    auto handle = memory->tag(List{"two-a", "two-b"});
    handle->set("k", 1);
    Value storageKey = memory->getCacheKey("k");
    EXPECT_EQ(memory->getTagItems("two-a"), Value(List{storageKey}));
    EXPECT_EQ(memory->getTagItems("two-b"), Value(List{storageKey}));
    EXPECT_TRUE(handle->clear());
    EXPECT_FALSE(memory->has("k").truth());
    EXPECT_FALSE(memory->has(memory->getTagKey("two-a")).truth());
    EXPECT_FALSE(memory->has(memory->getTagKey("two-b")).truth());
    EXPECT_TRUE(handle->clear()) << "empty records";
}

TEST_F(TagSets, OverlappingHandles) {
    auto a = files->tag("ov-a");
    auto ab = files->tag(List{"ov-a", "ov-b"});
    a->set("one", 1);
    ab->set("two", 2);
    // ab recorded "two" under ov-a too, so clearing ov-a removes it. ov-b's record is untouched
    // and still lists the key.
    a->clear();
    EXPECT_FALSE(files->has("one").truth());
    EXPECT_FALSE(files->has("two").truth()) << "recorded under ov-a by the other handle";
    EXPECT_FALSE(files->has(files->getTagKey("ov-a")).truth());
    EXPECT_EQ(files->getTagItems("ov-b"), Value(List{files->getCacheKey("two")}));

    // This write is untagged, but ov-b's record still holds the storage key, so clearing ov-b
    // removes the entry.
    files->set("two", "again");
    files->tag("ov-b")->clear();
    EXPECT_FALSE(files->has("two").truth());
    EXPECT_FALSE(files->has(files->getTagKey("ov-b")).truth());
}

TEST_F(TagSets, SetMultipleAndAppend) {
    auto handle = files->tag("multi");
    // The time-to-live passed to setMultiple reaches each entry. A list of pairs raises TypeError,
    // none raises AttributeError, and neither writes anything.
    EXPECT_TRUE(handle->setMultiple(Map{{"x", 1}, {"y", 2}}, 60));
    EXPECT_EQ(files->getRaw("x").asMap().get("expire"), Value(60));
    EXPECT_EQ(files->getTagItems("multi").asList().size(), 2u);
    EXPECT_TRUE(handle->setMultiple(Map{}));
    EXPECT_THROW(handle->setMultiple(List{Tuple{"z", 1}}), TypeError);
    EXPECT_THROW(handle->setMultiple(Value()), AttributeError);
    EXPECT_FALSE(files->has("z").truth());

    // append records a key that was never written, and clear still reports true though that key
    // has no entry.
    handle->append("never-written");
    EXPECT_EQ(files->getTagItems("multi").asList().size(), 3u);
    EXPECT_TRUE(handle->clear());
    EXPECT_FALSE(files->has("x").truth());
}

TEST_F(TagSets, KeysAreRecordedEvenWhenTheWriteFails) {
    // This store writes the value but reports false. The tagged set still returns true and records
    // the key.
    class Refusing : public MemoryDriver {
    public:
        Refusing() : MemoryDriver(Value()) {}
        Value set(const Value& key, const Value& value, const Value& expire = Value()) override {
            MemoryDriver::set(key, value, expire);
            return false;
        }
    };
    auto store = std::make_shared<Refusing>();
    EXPECT_TRUE(store->tag("refused")->set("k", 1));
    EXPECT_EQ(store->getTagItems("refused"), Value(List{store->getCacheKey("k")}));
    EXPECT_THROW(store->tag("refused")->set(5, 1), TypeError) << "a bad key fails in the store";
}

TEST_F(TagSets, RecordsExpireWithTheDefaultTimeToLive) {
    double now = 1000.0;
    clock::ScopedOverride clock([&] { return now; });
    MemoryDriver::create(Map{{"expire", 10}});
    auto handle = memory->tag("short-lived");
    // The record is written with the store's default time-to-live of 10, not the entry's 0. By
    // 1011 the record has expired, so clear finds no keys and the entry stays.
    handle->set("k", 1, 0);
    now = 1011.0;
    EXPECT_TRUE(handle->clear());
    EXPECT_TRUE(memory->has("k").truth()) << "the record had expired, so nothing was removed";
}

TEST_F(TagSets, AForgedRecordCannotRemoveFilesOutsideTheRoot) {
    std::string outside = (dir.path() / "elsewhere").string();
    std::ofstream(outside) << "keep";
    auto handle = files->tag("forged");
    handle->set("k", 1);
    // Pushing straight onto the record forges an entry outside the root and an escaping ".." path.
    // Clearing removes only k's file.
    files->push(files->getTagKey("forged"), outside);
    files->push(files->getTagKey("forged"), files->getCacheKey("k") + "/../../../elsewhere");
    handle->clear();
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(files->has("k").truth());
}

TEST_F(TagSets, OnTheRedisStub) {
    auto handle = RedisDriver::create()->tag("on-redis");
    try {
        // The entry write goes through, but recording the key uses push, which the stub refuses
        // with this exact message. clear still reports true.
        handle->set("k", 1);
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "only list/set cache can be push");
    }
    EXPECT_TRUE(handle->clear());
}

}  // namespace
