// Many threads on one memory store and on one cache directory. Run under ThreadSanitizer
// as well as under the default sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

// Runs `body(thread index)` on kThreads threads at once and waits for them.
template <class Body>
void onThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& thread : threads) thread.join();
}

// What every thread does on a store: counters and values of its own, which must come out
// exact, and shared keys that all threads write, read and delete at once, which must read
// as a miss or as one whole value some thread wrote.
void exercise(const std::shared_ptr<CacheInterface>& cache, std::atomic<int>& torn) {
    for (int t = 0; t < kThreads; ++t) cache->delete_("own-" + std::to_string(t) + "-counter");
    onThreads([&](int t) {
        std::string own = "own-" + std::to_string(t);
        for (int i = 0; i < kRounds; ++i) try {
            cache->inc(own + "-counter");
            cache->set(own + "-value", List{t, i, std::string(static_cast<std::size_t>(i % 7) * 100, 'x')});
            Value mine = cache->get(own + "-value");
            if (mine.asList()[1] != Value(i)) ++torn;

            std::string shared = "shared-" + std::to_string(i % 5);
            if (i % 3 == 0) cache->delete_(shared);
            else cache->set(shared, List{t, std::string(static_cast<std::size_t>(t) * 500, 'y')});
            Value seen = cache->get(shared, "miss");
            if (seen != Value("miss")) {
                const List& l = seen.asList();
                if (l.size() != 2 || l[1].asText().size() != static_cast<std::size_t>(l[0].asInt()) * 500) ++torn;
            }
            cache->has(shared);
            cache->pull("pulled-" + std::to_string(i % 3));
            cache->set("pulled-" + std::to_string(i % 3), i);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++torn;
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(cache->get("own-" + std::to_string(t) + "-counter").repr(), std::to_string(kRounds)) << "thread " << t;
}

TEST(CacheThreads, OneMemoryStore) {
    auto cache = MemoryDriver::create(Map{{"prefix", "threads"}, {"expire", 0}});
    std::atomic<int> torn{0};
    exercise(cache, torn);
    EXPECT_EQ(torn.load(), 0);
}

TEST(CacheThreads, OneCacheDirectory) {
    test::TempDir dir;
    // A fresh root: the threads race to create the same directories.
    auto cache = FileDriver::create(Map{{"path", dir.path().string() + "/fresh"}, {"prefix", "p"}});
    std::atomic<int> torn{0};
    exercise(cache, torn);
    EXPECT_EQ(torn.load(), 0);
}

TEST(CacheThreads, ReadersNeverSeeACutFile) {
    test::TempDir dir;
    auto cache = FileDriver::create(Map{{"path", dir.path().string()}, {"prefix", ""}});
    const Value small = List{"s"}, large = List{std::string(200000, 'L')};
    cache->set("k", small);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) cache->set("k", i % 2 ? small : large);
        done = true;
    });
    onThreads([&](int) {
        while (!done) {
            try {
                Value v = cache->get("k", "miss");
                if (v != small && v != large) ++bad;
            } catch (const std::exception&) {
                ++bad;
            }
        }
    });
    writer.join();
    EXPECT_EQ(bad.load(), 0);
}

// One tag name recorded from many threads on one memory store: push reads, adds and
// writes back as one step there, so no recorded key is lost, and a clear running at the
// same time reads the list it clears under the same lock.
TEST(CacheThreads, OneTagNameFromManyThreads) {
    auto cache = MemoryDriver::create(Map{{"expire", 0}});
    auto tag = cache->tag("threads-one-name");
    tag->clear();
    onThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) tag->set("tagged-" + std::to_string(t) + "-" + std::to_string(i), i);
    });
    EXPECT_EQ(cache->getTagItems("threads-one-name").asList().size(), std::size_t{kThreads} * kRounds);

    std::atomic<bool> done{false};
    std::thread clearer([&] {
        while (!done) tag->clear();
    });
    onThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) tag->set("tagged-" + std::to_string(t) + "-" + std::to_string(i), i);
    });
    done = true;
    clearer.join();
    // A clear racing the writers may leave an entry whose key was recorded between the
    // clear's removal of the listed entries and its delete of the index entry: tag
    // operations shared between threads are the caller's to serialise. What must hold is
    // that nothing crashes and the index entry is whole afterwards.
    tag->clear();
    EXPECT_EQ(cache->getTagItems("threads-one-name").repr(), "[]");
}

// One thread records under a tag while another walks the tag's items: the list it got is
// never changed by the recording (each record stores a new list).
TEST(CacheThreads, WalkingATagsItemsWhileAnotherThreadRecords) {
    constexpr int kKeys = 600;
    auto cache = MemoryDriver::create(Map{{"expire", 0}});
    auto tag = cache->tag("threads-walked");
    tag->clear();
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        for (int i = 0; i < kKeys; ++i) tag->set("walked-" + std::to_string(i), i);
        done = true;
    });
    int bad = 0;
    std::size_t last = 0;
    while (!done) {
        const Value items = cache->getTagItems("threads-walked");
        std::size_t walked = 0;
        for (const Value& key : items.asList())
            if (key.isText() && key.asText().size() == 32) ++walked;
        if (walked != items.asList().size() || walked < last) ++bad;
        last = walked;
    }
    recorder.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(cache->getTagItems("threads-walked").asList().size(), std::size_t{kKeys});
    tag->clear();
}

TEST(CacheThreads, TagHandlesFromManyThreads) {
    auto cache = MemoryDriver::create();
    std::vector<std::shared_ptr<TagSet>> seen(kThreads);
    onThreads([&](int t) { seen[static_cast<std::size_t>(t)] = cache->tag(List{"threads", "tag"}); });
    for (const auto& handle : seen) EXPECT_EQ(handle, seen[0]);
}

}  // namespace
