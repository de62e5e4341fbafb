/*
 * Tests the cache value serializer and the operations shared by the memory and file stores.
 * Round-trip and exact-byte cases pin the payload layout, malformed and hostile payloads must be
 * refused with the right error in bounded memory, and a store subclass records which get, set and
 * delete calls the shared operations make. Tag handles are checked as process-wide objects keyed
 * by their joined name: the first store to ask binds a handle, and the handle keeps that store
 * alive. Each test starts from a cleared memory store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
int __sanitizer_get_ownership(const volatile void*);
std::size_t __sanitizer_get_allocated_size(const volatile void*);
}
#endif

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/cache_driver/memory_store.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;

namespace {

// ---------------------------------------------------------------------------------------
// Serializer

TEST(CacheSerializer, EveryKindRoundTripsExactly) {
    Value selfRef = List{1};
    // Each kind appears with its edge cases: integer and float limits, signed zero, infinity and
    // NaN, decimals whose precision and sign must survive, non-ASCII text, nested containers, map
    // keys of mixed kinds, and date-times with and without an offset.
    const Value values[] = {
        Value(),
        true,
        false,
        0,
        -1,
        127,
        128,
        -33,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        1.0,
        -0.0,
        0.1,
        1e300,
        std::numeric_limits<double>::infinity(),
        std::nan(""),
        Decimal("1.50"),
        Decimal("-0.00"),
        Decimal("1E+3"),
        Decimal("-12345678901234567890123456789.0123"),
        "",
        "héllo 中文",
        Bytes(""),
        Bytes(std::string("\x00\xff", 2)),
        List{},
        List{1, List{"a", Tuple{}}},
        Tuple{},
        Tuple{1, Tuple{2.0}, List{}},
        Set{},
        Set{3, "x", 1, Tuple{1, 2}},
        Map{},
        Map{{1, "int key"}, {Tuple{1, "a"}, "tuple key"}, {"s", Set{1}}, {true, Value()}, {2.5, Bytes("b")}},
        CalendarDate(2024, 2, 29),
        CalendarDate(1, 1, 1),
        DateTime(2024, 1, 31, 8, 5, 9, 123456),
        DateTime(2024, 1, 31, 8, 0, 0, 0, 8 * 3600),
        DateTime(2024, 1, 31, 8, 0, 0, 0, 0),
        DateTime(1999, 12, 31, 23, 59, 59, 999999, -(3 * 3600 + 30 * 60)),
        DateTime(9999, 12, 31, 23, 59, 59, 999999),
        List{CalendarDate(2024, 1, 1), DateTime(2024, 1, 1), Decimal("0"), 0, 0.0, false},
    };
    for (const Value& v : values) {
        Value back = CacheInterface::unserialize(CacheInterface::serialize(v));
        // Kind is checked apart from repr so that, for example, an integer 0 coming back as a
        // float would fail even where the two reprs might look alike.
        EXPECT_EQ(back.kind(), v.kind()) << v.repr();
        EXPECT_EQ(back.repr(), v.repr());
        // NaN never compares equal to itself, so for it only kind and repr are checked.
        if (!(v.isFloat() && std::isnan(v.asFloat()))) {
            EXPECT_EQ(back, v) << v.repr();
        }
    }
    // -0.0 compares equal to 0.0, so the sign bit is checked directly.
    EXPECT_TRUE(std::signbit(CacheInterface::unserialize(CacheInterface::serialize(-0.0)).asFloat()));
}

TEST(CacheSerializer, PayloadLayout) {
    using namespace std::string_literals;
    struct Case {
        Value value;
        std::string bytes;
    };
    // Each case fixes the exact bytes serialize writes, so any change to the layout shows up here
    // before it reaches stored cache files.
    const Case cases[] = {
        {Value(), "\xc0"s},
        {true, "\xc3"s},
        {5, "\x05"s},
        {-1, "\xff"s},
        {300, "\xcd\x01\x2c"s},
        {1.0, "\xcb\x3f\xf0\x00\x00\x00\x00\x00\x00"s},
        {"a", "\xa1" "a"s},
        {Bytes("a"), "\xc4\x01" "a"s},
        {List{1}, "\x91\x01"s},
        {Map{{"a", 1}}, "\x81\xa1" "a\x01"s},
        {Tuple{1}, "\xd5\x01\x91\x01"s},
        {Set{1, 2}, "\xc7\x03\x02\x92\x01\x02"s},
        {Decimal("1.50"), "\xc7\x06\x03" "150E-2"s},
        {Decimal("-0"), "\xd6\x03" "-0E0"s},
        {CalendarDate(2024, 1, 31), "\xd6\x04\x07\xe8\x01\x1f"s},
        {DateTime(1, 1, 1, 0, 0, 1), "\xd7\x05\x00\x00\x00\x00\x00\x0f\x42\x40"s},
        {DateTime(1, 1, 1, 0, 0, 1, 0, -1), "\xc7\x0c\x05\x00\x00\x00\x00\x00\x0f\x42\x40\xff\xff\xff\xff"s},
    };
    for (const Case& c : cases) EXPECT_EQ(CacheInterface::serialize(c.value), c.bytes) << c.value.repr();
}

// `n` as `width` big-endian bytes.
std::string bigEndian(std::size_t n, int width) {
    std::string out;
    // Emits the high byte first; bigEndian(300, 2) shifts by 8 then 0 and gives the bytes 0x01,
    // 0x2C.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    return out;
}

// The header of an ext value with a payload of `size` bytes, in its smallest form.
std::string extHeader(char type, std::size_t size) {
    std::string out;
    // The length field grows with the payload: one byte below 256, two below 65536, otherwise
    // four; extHeader(t, 300) is the lead byte, 0x01, 0x2C, then t.
    if (size < 256) out = "\xc7" + bigEndian(size, 1);
    else if (size < 65536) out = "\xc8" + bigEndian(size, 2);
    else out = "\xc9" + bigEndian(size, 4);
    return out + type;
}

std::string ext(char type, const std::string& payload) { return extHeader(type, payload.size()) + payload; }

TEST(CacheSerializer, MalformedPayloadsAreRefused) {
    using namespace std::string_literals;
    // Three hundred single-item arrays, each inside the next, with one integer at the centre.
    std::string deepArrays = std::string(300, '\x91') + "\x01";
    std::string deepTuples = "\x90"s;
    // Three hundred ext values of type 1, each holding a one-item array that holds the previous
    // layer, so the depth counts both arrays and ext values.
    for (int i = 0; i < 300; ++i) deepTuples = ext(1, "\x91" + deepTuples);
    const std::string bad[] = {
        ""s,
        "\x92\x01"s,                                   // cut array
        "\x01\x02"s,                                   // a second value after the first
        "\xc1"s,                                       // never used
        "\xd4\x09\x00"s,                               // unknown ext type
        "\xd6\x04\x07\xe8\x02\x1e"s,                   // 30 February
        "\xd4\x04\x00"s,                               // date payload of the wrong size
        ext(3, "1.5x"),                                // decimal payload
        ext(3, ""),                                    //
        ext(5, std::string(8, '\xff')),                // date-time before year 1
        ext(5, std::string(8, '\0') + "\x00\x01\x5f\x90"s),  // offset of a whole day
        "\xd4\x01\x01"s,                               // tuple payload that is no array
        ext(2, "\x91\x01\x01"s),                       // set payload with trailing bytes
        "\xdd\xff\xff\xff\xff"s,                       // 4 billion items announced
        "\xdf\xff\xff\xff\xff"s,                       // 4 billion pairs announced
        "\xcf\xff\xff\xff\xff\xff\xff\xff\xff"s,       // above the 64-bit signed range
        deepArrays,
        deepTuples,
    };
    // The payload size is printed so a failing case can be told apart.
    for (const std::string& bytes : bad) EXPECT_THROW(CacheInterface::unserialize(bytes), ValueError) << bytes.size();
    // Text whose bytes fail to decode raises EncodingError, not ValueError.
    EXPECT_THROW(CacheInterface::unserialize("\xa2\xff\xfe"s), EncodingError);
    EXPECT_THROW(CacheInterface::unserialize("\x81\x90\x01"s), TypeError) << "a list cannot be a map key";
    EXPECT_THROW(CacheInterface::unserialize(ext(2, "\x91\x90"s)), TypeError) << "nor a set member";
}

#if defined(__SANITIZE_ADDRESS__)
// The most heap bytes held at once by what `fn` allocates.
std::size_t peakAllocation(const std::function<void()>& fn) {
    static std::atomic<bool> tracking{false};
    static std::atomic<std::size_t> current{0}, peak{0};
    // The hooks are installed once per process by this static initializer and stay installed; the
    // tracking flag decides whether they count anything.
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                if (!tracking) return;
                std::size_t now = current += size;
                // compare_exchange_weak reloads seen on failure, so the loop ends once peak
                // already covers now or the swap succeeds.
                for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
            },
            [](const volatile void* p) {
                // Only blocks the sanitizer owns are counted, and the subtraction is clamped so a
                // block allocated before tracking began cannot wrap current below zero: with
                // current at 100, freeing 4096 bytes leaves 0.
                if (tracking && __sanitizer_get_ownership(p)) current -= std::min<std::size_t>(current, __sanitizer_get_allocated_size(p));
            });
        return true;
    }();
    (void)installed;
    // Both counters are reset before tracking is switched on, so each call measures only its own
    // run of fn.
    current = 0;
    peak = 0;
    tracking = true;
    try {
        fn();
    } catch (...) {
        // Tracking stops before the exception is rethrown, so allocations made while the test
        // framework handles it are not counted.
        tracking = false;
        throw;
    }
    tracking = false;
    return peak;
}
#endif

// Crafted payloads: extension values nested without an array between them, and counts
// that announce far more items, over all levels, than the payload holds. Each is refused
// with ValueError, in bounded stack and memory, whether read directly or from a cache file.
TEST(CacheSerializer, HostilePayloadsAreRefusedCleanly) {
    using namespace std::string_literals;
    // `count` ext values of `type`, each the whole payload of the one around it, around
    // an empty array; built from the inside out, each header once.
    auto extLayers = [](char type, int count) {
        std::vector<std::string> headers;
        // Starts at 1 for the empty array at the centre; each header then covers all bytes inside
        // it.
        std::size_t size = 1;
        for (int i = 0; i < count; ++i) {
            // The first header wraps one byte and is three bytes long, so the second wraps four;
            // once the wrapped size reaches 256, each header takes a two-byte length.
            headers.push_back(extHeader(type, size));
            size += headers.back().size();
        }
        std::string out;
        for (auto it = headers.rbegin(); it != headers.rend(); ++it) out += *it;
        return out + "\x90";
    };
    // Twenty thousand layers, far past any nesting bound, with no array between them, so the bound
    // must count ext values on their own.
    const std::string tupleLayers = extLayers(1, 20000), setLayers = extLayers(2, 20000);
    // 255 levels of arrays (or maps), each announcing a million items, in one megabyte.
    std::string arrays, maps;
    for (int i = 0; i < 255; ++i) {
        // Each level is five bytes announcing a million items; maps announce half a million pairs,
        // a million items too. The 255 levels take 1275 bytes, and the rest is filler.
        arrays += "\xdd" + bigEndian(1000000, 4);
        maps += "\xdf" + bigEndian(500000, 4);
    }
    arrays.resize(1 << 20, '\xc0');
    maps.resize(1 << 20, '\xc0');
    // ext(1, arrays) puts the array levels inside a tuple, so the bound must hold across both
    // kinds.
    const std::string payloads[] = {tupleLayers, setLayers, ext(1, arrays), arrays, maps};
    for (const std::string& payload : payloads) {
        auto read = [&] { EXPECT_THROW(CacheInterface::unserialize(payload), ValueError) << payload.size(); };
#if defined(__SANITIZE_ADDRESS__)
        // The reader may hold at most 64 MiB at once, far below what the announced counts would
        // need if storage were reserved up front.
        EXPECT_LT(peakAllocation(read), std::size_t{64} << 20) << payload.size();
#else
        read();
#endif
    }

    test::TempDir dir;
    auto files = FileDriver::create(Map{{"path", dir.path().string()}});
    for (const std::string& payload : {tupleLayers, arrays}) {
        // The set makes sure the key's file exists before its contents are replaced.
        files->set("k", 1);
        // The file named by getCacheKey is overwritten with four zero bytes followed by the
        // hostile payload.
        std::ofstream(files->getCacheKey("k"), std::ios::binary | std::ios::trunc) << std::string(4, '\0') << payload;
        EXPECT_THROW(files->get("k"), ValueError);
        EXPECT_THROW(files->inc("k"), ValueError);
        EXPECT_THROW(files->pull("k"), ValueError);
    }
    // A payload near the nesting bound still reads back.
    Value deep = 1;
    // Odd levels wrap a tuple and even levels a list, 255 levels in all, so both kinds count
    // towards the depth.
    for (int i = 0; i < 255; ++i) deep = i % 2 ? Value(Tuple{deep}) : Value(List{deep});
    EXPECT_EQ(CacheInterface::unserialize(CacheInterface::serialize(deep)), deep);
}

TEST(CacheSerializer, UnwritableValues) {
    // A function value has no serialized form and is refused with TypeError.
    EXPECT_THROW(CacheInterface::serialize(Value(std::make_shared<Function>("f", [](const List&) { return Value(); }))),
                 TypeError);
    Value loop = List{};
    // The list now holds itself, and serialize must detect the cycle rather than recurse forever.
    loop.asList().push_back(loop);
    EXPECT_THROW(CacheInterface::serialize(loop), ValueError);
    loop.asList().clear();  // break the cycle
}

// ---------------------------------------------------------------------------------------
// A memory store that records the store calls the shared operations make.

class RecordingStore : public MemoryDriver {
public:
    RecordingStore() : MemoryDriver(Value()) {}
    std::vector<std::string> calls;
    // When set, replaces what set returns for a key, so callers can see how setMultiple reacts to
    // a failed write.
    std::function<Value(const Value& key)> setResult;

    Value get(const Value& key, const Value& default_ = Value()) override {
        calls.push_back("get " + key.str());
        return MemoryDriver::get(key, default_);
    }
    Value set(const Value& key, const Value& value, const Value& expire = Value()) override {
        calls.push_back("set " + key.str());
        Value written = MemoryDriver::set(key, value, expire);
        // The write to the memory store still happens; only the reported result changes.
        return setResult ? setResult(key) : written;
    }
    Value delete_(const Value& key) override {
        calls.push_back("delete " + key.str());
        return MemoryDriver::delete_(key);
    }
};

class SharedOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what a driver with an empty prefix sees, before the recording store is made, so
        // keys from an earlier test are not seen.
        MemoryDriver::create(Map{{"prefix", ""}, {"expire", 0}})->clear();
        store = std::make_shared<RecordingStore>();
    }
    std::shared_ptr<RecordingStore> store;
};

TEST_F(SharedOperations, Pull) {
    store->set("k", "v");
    store->calls.clear();
    EXPECT_EQ(store->pull("k"), Value("v"));
    EXPECT_FALSE(store->has("k").truth());
    store->calls.clear();
    EXPECT_EQ(store->pull("k", "default"), Value("default"));
    // A miss makes no get or delete call, so pull must learn the key is absent without a recorded
    // read.
    EXPECT_TRUE(store->calls.empty()) << "a miss neither reads nor deletes";
}

TEST_F(SharedOperations, PushOnBothStores) {
    test::TempDir dir;
    std::shared_ptr<CacheInterface> stores[] = {store, FileDriver::create(Map{{"path", dir.path().string()}})};
    for (const auto& cache : stores) {
        cache->push("l", 1);
        // The repeated 1 is not appended again, so a list push skips values it already holds, like
        // a set.
        cache->push("l", 1);
        cache->push("l", 2);
        EXPECT_EQ(cache->get("l").repr(), "[1, 2]");
        cache->set("s", Set{"a"});
        cache->push("s", "b");
        cache->push("s", "a");
        EXPECT_EQ(cache->get("s").repr(), "{'a', 'b'}");

        // A tuple, text, integer or map is refused with this exact message, and the stored value
        // must be left unchanged.
        for (const Value& held : {Value(Tuple{1}), Value("text"), Value(3), Value(Map{})}) {
            cache->set("x", held, 60);
            try {
                cache->push("x", 1);
                ADD_FAILURE() << "push onto " << held.repr();
            } catch (const TypeError& e) {
                EXPECT_STREQ(e.what(), "only list/set cache can be push");
            }
            EXPECT_EQ(cache->get("x"), held);
        }
        cache->set("n", Value());
        EXPECT_THROW(cache->push("n", 1), TypeError) << "a stored none is no list";
    }
}

TEST_F(SharedOperations, PushRewritesWithTheDefaultExpiry) {
    store->set("l", List{}, 60);
    store->push("l", 1);
    // The push writes the list back with the default expiry of 0, not the 60 seconds given when it
    // was stored.
    EXPECT_EQ(store->getRaw("l").asMap().get("expire"), Value(0));
}

TEST_F(SharedOperations, IncAndDecOnBothStores) {
    test::TempDir dir;
    std::shared_ptr<CacheInterface> stores[] = {store, FileDriver::create(Map{{"path", dir.path().string()}})};
    for (const auto& cache : stores) {
        // A missing counter starts from 0, and a decimal step keeps its two places, so 1 + 0.50 is
        // 1.50.
        EXPECT_EQ(cache->inc("c", 2), Value(2));
        EXPECT_EQ(cache->dec("c"), Value(1));
        EXPECT_EQ(cache->inc("c", Decimal("0.50")).repr(), "Decimal('1.50')");
        EXPECT_EQ(cache->dec("c", Decimal("1.50")).repr(), "Decimal('0.00')");
        EXPECT_THROW(cache->dec("c", "x"), TypeError);
        // The key here is the integer 1, and a non-text key is refused.
        EXPECT_THROW(cache->dec(1), TypeError);
    }
}

TEST_F(SharedOperations, MultipleKeys) {
    store->set("a", "A");
    // The repeated "a" gives one map entry, and the missing "b" takes the default 0.
    Value got = store->getMultiple(List{"a", "b", "a"}, 0);
    EXPECT_EQ(got.repr(), "{'a': 'A', 'b': 0}");
    EXPECT_EQ(store->getMultiple("ab").repr(), "{'a': 'A', 'b': None}") << "a text yields its characters";
    EXPECT_EQ(store->getMultiple(List{}).repr(), "{}");

    EXPECT_EQ(store->setMultiple(Map{{"x", 1}, {"y", 2}}, 60), Value(true));
    EXPECT_EQ(store->getRaw("y").asMap().get("expire"), Value(60));
    EXPECT_EQ(store->setMultiple(Map{}), Value(true));
    // A list is not a mapping and gives TypeError, while none gives AttributeError.
    EXPECT_THROW(store->setMultiple(List{}), TypeError);
    EXPECT_THROW(store->setMultiple(Value()), AttributeError);

    store->calls.clear();
    store->setResult = [](const Value& key) { return key == Value("k2") ? Value(false) : Value(true); };
    // The k2 write reports false, so setMultiple stops there and k3 is never written.
    EXPECT_EQ(store->setMultiple(Map{{"k1", 1}, {"k2", 2}, {"k3", 3}}), Value(false));
    EXPECT_EQ(store->calls, (std::vector<std::string>{"set k1", "set k2"}));
    store->setResult = [](const Value&) { return Value(); };
    // Only a result that is exactly false stops the loop; none does not.
    EXPECT_EQ(store->setMultiple(Map{{"k1", 1}, {"k2", 2}}), Value(true)) << "only false itself stops";

    EXPECT_EQ(store->deleteMultiple(List{"x", "y", "never"}), Value(true));
    EXPECT_FALSE(store->has("x").truth());
}

TEST_F(SharedOperations, ExpireTime) {
    // With now fixed, the case table puts it ten seconds before 22:13:30 UTC on the given date.
    const double now = 1700000000.0;
    clock::ScopedOverride at(now);
    struct Case {
        Value expire;
        std::int64_t seconds;
    };
    // Numbers are cut toward zero (59.9 to 59, -1.5 to -1), a past moment is negative, dates and
    // parsable text count from now, and unparsable text is taken as the epoch itself, hence minus
    // now.
    const Case cases[] = {
        {3600, 3600},
        {59.9, 59},
        {-1.5, -1},
        {true, 1},
        {Decimal("7.9"), 7},
        {DateTime::fromTimestampLocal(now + 90.5), 90},
        {DateTime::fromTimestampLocal(now - 100.5), -100},
        // less than a second away: alive for a second, or already expired; never 0
        {DateTime::fromTimestampLocal(now + 0.4), 1},
        {DateTime::fromTimestampLocal(now - 0.4), -1},
        {DateTime::fromTimestampLocal(now), -1},
        {DateTime(2023, 11, 14, 22, 13, 30, 0, 0), 10},
        {CalendarDate(2023, 11, 15), 3600 + 46 * 60 + 40},
        {"2023-11-14 22:15:00", 100},
        {"not a date", -1700000000},
    };
    for (const Case& c : cases) EXPECT_EQ(store->getExpireTime(c.expire), c.seconds) << c.expire.repr();
    for (const Value& bad : {Value(), Value(List{}), Value(Bytes("1"))})
        EXPECT_THROW(store->getExpireTime(bad), TypeError) << bad.repr();
    EXPECT_THROW(store->getExpireTime(std::nan("")), ValueError);
    // "3600" is parsed as a date, so the result is not 3600 seconds.
    EXPECT_NE(store->getExpireTime("3600"), 3600) << "a text of digits is a date, not seconds";
}

TEST_F(SharedOperations, Keys) {
    // A tag's key is "tag:" followed by the md5 of its name.
    EXPECT_EQ(store->getTagKey("news"), "tag:" + Hash::md5("news"));
    EXPECT_THROW(store->getTagKey(Value()), AttributeError);
    EXPECT_THROW(store->getTagKey(5), TypeError);
    store->set(store->getTagKey("t"), Set{"x"});
    try {
        // Items stored under a tag key must be a list; a set is refused with a message naming both
        // kinds.
        store->getTagItems("t");
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Expected list, got set");
    }
    // A tag with nothing stored reads as an empty list.
    EXPECT_EQ(store->getTagItems("untouched").repr(), "[]");
}

// ---------------------------------------------------------------------------------------
// Tag handles

// Handles live for the process: a name of its own for each run of a test.
std::string fresh(const std::string& name) {
    // The counter only ever grows, so each call gives a name no earlier call in the process used.
    static int runs = 0;
    return name + "#" + std::to_string(++runs);
}

TEST_F(SharedOperations, TagHandlesAreSharedByJoinedName) {
    auto handle = store->tag("news-1");
    EXPECT_EQ(store->tag("news-1"), handle);
    EXPECT_EQ(store->tag(List{"news-1"}), handle);
    EXPECT_EQ(store->tag(List{"news", "1"}), handle) << "joined with '-'";

    auto first = store->tag(List{"a1", "b-c"});
    // Both name lists join to "a1-b-c", so they share a handle, which keeps the names from the
    // first call.
    EXPECT_EQ(store->tag(Tuple{"a1-b", "c"}), first);
    EXPECT_EQ(first->tagNames().repr(), "['a1', 'b-c']");

    // An empty name list joins to the empty string.
    EXPECT_EQ(store->tag(List{}), store->tag(""));

    Value names = List{fresh("kept")};
    auto kept = store->tag(names);
    EXPECT_TRUE(kept->tagNames().sameObject(names)) << "the caller's list, not a copy";

    try {
        store->tag(List{"ok", 2});
        FAIL();
    } catch (const TypeError& e) {
        // The message gives the index and kind of the first name that is not text.
        EXPECT_STREQ(e.what(), "tag names must be text: item 1 is int");
    }
}

TEST_F(SharedOperations, TheFirstStoreToAskBindsTheHandle) {
    test::TempDir dir;
    auto files = FileDriver::create(Map{{"path", dir.path().string()}});
    std::string name = fresh("bound-to-files");
    auto handle = files->tag(name);
    // The handle is found by name, so the memory store gets the handle the file store made, and
    // writes through it go to the files.
    EXPECT_EQ(store->tag(name), handle);
    handle->set("k", "v");
    EXPECT_EQ(files->get("k"), Value("v"));
    EXPECT_FALSE(store->has("k").truth());
}

TEST_F(SharedOperations, AHandleKeepsItsStoreAlive) {
    std::weak_ptr<MemoryDriver> weak;
    std::shared_ptr<TagSet> handle;
    {
        auto temporary = MemoryDriver::create();
        weak = temporary;
        handle = temporary->tag(fresh("outlives-its-caller"));
    }
    // The handle holds a reference to its store, so the store outlives the scope that created it.
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(handle->set("k", 1));
    EXPECT_TRUE(handle->clear());

    RecordingStore unowned;
    // A store made on the stack, not under a shared pointer, cannot bind a handle, and tag throws
    // RuntimeError.
    EXPECT_THROW(unowned.tag("x"), RuntimeError);
}

}  // namespace
