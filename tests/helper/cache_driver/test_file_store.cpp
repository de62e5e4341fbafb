/*
 * Tests a file-backed cache driver that writes each entry under a temporary root. The tests cover
 * how keys map to paths, how the root is resolved from options and environment, and the on-disk
 * entry layout. They also cover expiry by modification time, damaged files, and the clear,
 * clearTag and unlink calls, including one clear run against a writer in another process. The
 * helpers read, forge and re-date raw files, so tests can inspect what the driver wrote or hand it
 * files it never wrote. Each test gets a fresh driver, but later FileDriver::create calls change
 * options that this driver also reads, as PathLayout and Root rely on.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/helper/cache_driver/file_store.h"
#include "Quendrix/helper/services.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent directories are made first, so a file can be forged where the driver has made none yet.
// The ofstream truncates, so a second call replaces the old bytes instead of adding to them, and
// the explicit size keeps embedded NUL bytes.
void writeFile(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Splits seconds into whole and nanosecond parts and gives both to access and modification time;
// 1700000000.0 gives tv_sec 1700000000 and tv_nsec 0. An ASSERT inside a void helper only returns
// from the helper, so the calling test keeps running after a failure.
void setMtime(const std::string& path, double seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is a not-yet-existing subdirectory of the temp dir, which is why clear() on a
        // fresh fixture finds nothing to remove.
        root = dir.path().string() + "/cache";
        cache = FileDriver::create(Map{{"path", root}, {"prefix", ""}, {"cache_subdir", true}, {"expire", 0}});
    }
    test::TempDir dir;
    std::string root;
    std::shared_ptr<FileDriver> cache;
};

// Each case re-creates the driver with a prefix and a subdir flag, then checks the fixture
// driver's path for "abc". A non-blank prefix becomes directories ("a/b" gives two levels), while
// blank or none prefixes are dropped. A true flag splits the hash after two hex digits, so "app"
// with true gives /app/90/0150…; false or 0 keeps the hash whole.
TEST_F(FileStore, PathLayout) {
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
    struct Case {
        Value prefix, subdir;
        std::string rest;
    };
    const Case cases[] = {
        {"", true, "/90/0150983cd24fb0d6963f7d28e17f72"},
        {"app", true, "/app/90/0150983cd24fb0d6963f7d28e17f72"},
        {"a/b", true, "/a/b/90/0150983cd24fb0d6963f7d28e17f72"},
        {"  ", true, "/90/0150983cd24fb0d6963f7d28e17f72"},
        {Value(), true, "/90/0150983cd24fb0d6963f7d28e17f72"},
        {"", false, "/900150983cd24fb0d6963f7d28e17f72"},
        {"app", 0, "/app/900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case& c : cases) {
        // No path is passed here, so the root from SetUp stays in force, as the Root test checks.
        FileDriver::create(Map{{"prefix", c.prefix}, {"cache_subdir", c.subdir}});
        EXPECT_EQ(cache->getCacheKey("abc"), root + c.rest) << c.prefix.repr() << " " << c.subdir.repr();
    }
    // A none key is refused with AttributeError instead of being hashed.
    EXPECT_THROW(cache->getCacheKey(Value()), AttributeError);
}

TEST_F(FileStore, Root) {
    FileDriver::create();
    EXPECT_EQ(FileDriver::classOptions().get("path"), Value(root)) << "a store without a path keeps the root";

    // The environment settings are reset at the end of this block. EXPECT failures do not abort
    // the test, so the reset runs and later tests never see them.
    Env::setAttr("RUNTIME_PATH", "/srv/run");
    Env::setAttr("CACHE_PATH", "/srv/cache-env");
    // A relative path is joined to RUNTIME_PATH, so "cache" becomes /srv/run/cache.
    FileDriver::create(Map{{"path", "cache"}});
    EXPECT_EQ(FileDriver::classOptions().get("path"), Value("/srv/run/cache"));
    FileDriver::create(Map{{"path", ""}});
    EXPECT_EQ(FileDriver::classOptions().get("path"), Value("/srv/cache-env"));
    Env::setAttr("CACHE_PATH", "rel");
    // A blank path falls back to CACHE_PATH, and a relative CACHE_PATH is itself joined to
    // RUNTIME_PATH: "rel" becomes /srv/run/rel.
    FileDriver::create(Map{{"path", " "}});
    EXPECT_EQ(FileDriver::classOptions().get("path"), Value("/srv/run/rel"));
    Env::resetAttr("RUNTIME_PATH");
    Env::resetAttr("CACHE_PATH");

    // A non-text path is refused. Configs that are not maps, such as a list or a bare string, are
    // ignored and leave the root as it was.
    EXPECT_THROW(FileDriver::create(Map{{"path", 5}}), TypeError);
    FileDriver::create(Map{{"path", root}});
    for (const Value& config : {Value(List{"path", "/x"}), Value("/x")}) {
        FileDriver::create(config);
        EXPECT_EQ(FileDriver::classOptions().get("path"), Value(root)) << config.repr();
    }
}

// Each entry file is a four-byte little-endian time-to-live followed by the serialized value. With
// no expiry given, the default 0 writes four zero bytes.
TEST_F(FileStore, EntryFileFormat) {
    Value value = Map{{"a", List{1, 2.5}}};
    ASSERT_EQ(cache->set("k", value), Value(true));
    std::string forever = readFile(cache->getCacheKey("k"));
    EXPECT_EQ(forever.substr(0, 4), std::string("\x00\x00\x00\x00", 4));
    EXPECT_EQ(forever.substr(4), CacheInterface::serialize(value));

    cache->set("k", value, 60);
    // 60 is 0x3c, so the header reads 3c 00 00 00. 4294967295 is the largest value that fits, and
    // 0x01020304 is stored low byte first as 04 03 02 01.
    EXPECT_EQ(readFile(cache->getCacheKey("k")).substr(0, 4), std::string("\x3c\x00\x00\x00", 4));
    cache->set("k", value, 4294967295LL);
    EXPECT_EQ(readFile(cache->getCacheKey("k")).substr(0, 4), "\xff\xff\xff\xff");
    cache->set("k", value, 0x01020304);
    EXPECT_EQ(readFile(cache->getCacheKey("k")).substr(0, 4), "\x04\x03\x02\x01");

    // 2^32 and -1 do not fit the four-byte header and are refused before anything is written, so
    // the previous entry's header and value stay.
    for (const Value& ttl : {Value(4294967296LL), Value(-1)}) {
        EXPECT_THROW(cache->set("k", "other", ttl), ValueError) << ttl.repr();
        EXPECT_EQ(readFile(cache->getCacheKey("k")).substr(0, 4), "\x04\x03\x02\x01") << "the old entry stays";
    }
    EXPECT_EQ(cache->get("k"), value);

    // Nothing but entries is left behind by the writes.
    std::size_t files = 0;
    // Only one regular file may remain after all these writes, so no temporary file from a write,
    // failed or not, is left beside the entry.
    for (const auto& e : fs::recursive_directory_iterator(root)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// Values that test false are stored and read back as hits with the same kind, so none, false, 0
// and "" never turn into the default.
TEST_F(FileStore, FalsyValuesAreNotMisses) {
    for (const Value& v : {Value(), Value(false), Value(0), Value("")}) {
        cache->set("k", v);
        Value got = cache->get("k", "default");
        EXPECT_EQ(got, v);
        EXPECT_EQ(got.kind(), v.kind());
    }
}

// An entry lives while the clock is at most the file's mtime plus its time-to-live. At m + 60 it
// is still read; at m + 60.001 it misses and its file is deleted. A time-to-live of 0 never
// expires.
TEST_F(FileStore, ExpiresAfterTheModificationTimePlusTheTimeToLive) {
    const double m = 1700000000.0;
    cache->set("k", "v", 60);
    cache->set("forever", "v", 0);
    std::string file = cache->getCacheKey("k");
    setMtime(file, m);
    setMtime(cache->getCacheKey("forever"), m);
    {
        // The inner override ends with its block, so the second override below replaces it instead
        // of nesting under it.
        clock::ScopedOverride at(m + 60);
        EXPECT_EQ(cache->get("k"), Value("v"));
    }
    clock::ScopedOverride at(m + 60.001);
    EXPECT_EQ(cache->get("forever"), Value("v"));
    EXPECT_EQ(cache->get("k", "miss"), Value("miss"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileStore, IncrementKeepsTheTimeToLive) {
    // A missing counter starts from the step with no expiry.
    EXPECT_EQ(cache->inc("n", 5), Value(5));
    EXPECT_EQ(cache->getRaw("n").asMap().get("expire"), Value(0));
    EXPECT_EQ(cache->dec("n", 2), Value(3));

    cache->set("t", 5, 60);
    std::string file = cache->getCacheKey("t");
    setMtime(file, 1000.0);
    clock::ScopedOverride at(1050.0);
    // The increment keeps the 60-second header but rewrites the file, giving it a fresh
    // modification time, so expiry counts again from the increment.
    EXPECT_EQ(cache->inc("t"), Value(6));
    EXPECT_EQ(readFile(file).substr(0, 4), std::string("\x3c\x00\x00\x00", 4));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000) << "the write restarted the clock";

    cache->set("s", "text");
    // A non-numeric entry refuses the increment and stays unchanged.
    EXPECT_THROW(cache->inc("s"), TypeError);
    EXPECT_EQ(cache->get("s"), Value("text"));
}

TEST_F(FileStore, DamagedFiles) {
    std::string file = cache->getCacheKey("k");
    // Files of 0 to 3 bytes hold no full header and count as missing for get, has and inc, yet the
    // read leaves them on disk. inc then overwrites the file with 1, and the next round's
    // writeFile truncates it again.
    for (std::size_t size = 0; size < 4; ++size) {
        writeFile(file, std::string(size, '\0'));
        EXPECT_EQ(cache->get("k", "miss"), Value("miss")) << size << " bytes";
        EXPECT_EQ(cache->has("k"), Value(false));
        EXPECT_TRUE(fs::exists(file)) << "a miss leaves the file in place";
        EXPECT_EQ(cache->inc("k"), Value(1)) << "a cut file counts as missing";
    }
    // A header with no payload passes has(), since only the header is checked there, but get()
    // fails to deserialize the empty payload.
    writeFile(file, std::string(4, '\0'));
    EXPECT_EQ(cache->has("k"), Value(true));
    EXPECT_THROW(cache->get("k"), ValueError) << "an empty payload cannot be read";

    std::string cut = CacheInterface::serialize(List{"abc", 1});
    // The serialized value minus its last two bytes cannot be deserialized either.
    writeFile(file, std::string(4, '\0') + cut.substr(0, cut.size() - 2));
    EXPECT_THROW(cache->get("k"), ValueError);

    fs::remove(file);
    // A directory where the entry file belongs is a miss for get, is left alone by delete_, and
    // makes set fail with FileSystemError.
    fs::create_directories(file);
    EXPECT_EQ(cache->get("k", "miss"), Value("miss")) << "a directory is no entry";
    EXPECT_EQ(cache->delete_("k"), Value(false)) << "and is not removed";
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_THROW(cache->set("k", 1), FileSystemError);
}

// The header and the payload are read in one go: payloads of every size, a few bytes to
// more than a read of the kernel's usual size, come back whole.
TEST_F(FileStore, PayloadsOfEverySizeComeBackWhole) {
    // The sizes run from empty to 3 << 20 (3145728 bytes). A letter stamped every 97 bytes makes a
    // chunk read out of place or dropped show up as a different value, and the raw content must
    // equal the serialized bytes exactly.
    for (std::size_t size : {0, 1, 13, 4096, 70000, 3 << 20}) {
        std::string text(size, 'a');
        for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(cache->set("k", List{text, Bytes(text)}), Value(true));
        EXPECT_EQ(cache->get("k"), Value(List{text, Bytes(text)})) << size;
        EXPECT_EQ(cache->getRaw("k").asMap().get("content").asBytes().data,
                  CacheInterface::serialize(List{text, Bytes(text)}))
            << size;
    }
}

TEST_F(FileStore, DeleteAndClear) {
    // clear() reports false when the root does not exist yet. delete_ of a key never written
    // reports true, since nothing is left to remove.
    EXPECT_EQ(cache->clear(), Value(false)) << "no root yet";
    EXPECT_EQ(cache->delete_("never"), Value(true));
    cache->set("a", 1);
    EXPECT_EQ(cache->delete_("a"), Value(true));
    EXPECT_FALSE(fs::exists(cache->getCacheKey("a")));

    cache->set("a", 1);
    // clear() removes the root itself, and the next set recreates it.
    EXPECT_EQ(cache->clear(), Value(true));
    EXPECT_FALSE(fs::exists(root));
    cache->set("b", 2);
    EXPECT_EQ(cache->get("b"), Value(2));
}

// clear() while another process keeps writing into the same root: the writer refills
// directories that clear() has just emptied, and its directories vanish under its writes.
TEST_F(FileStore, ClearAgainstAWriterInAnotherProcess) {
    constexpr int kStored = 500;
    for (int i = 0; i < kStored; ++i) cache->set("stored-" + std::to_string(i), i);
    // A leftover temporary file from a dead writer sits among the entries, and the final clear
    // must still remove the whole root.
    writeFile(root + "/ab/.cd.1234.0.tmp", "left by a writer killed mid-write");

    // What the writer reports, in memory shared with it.
    struct Shared {
        std::atomic<bool> stop;
        std::atomic<long> written, failed;
    };
    // An anonymous shared mapping keeps the counters visible to both processes after fork;
    // placement new builds the atomics in it.
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared{{false}, {0}, {0}};
    const pid_t writer = ::fork();
    ASSERT_NE(writer, -1);
    // The child cycles through 100 keys until told to stop or 60 seconds pass. An exception is
    // counted instead of ending the loop, and _exit skips destructors, so the child never tears
    // down the parent's temp dir or fixture.
    if (writer == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (long i = 0; !shared->stop && std::chrono::steady_clock::now() < deadline; ++i) {
            try {
                cache->set("written-" + std::to_string(i % 100), i);
                ++shared->written;
            } catch (const std::exception&) {
                ++shared->failed;
            }
        }
        ::_exit(0);
    }
    // Only clear() removes the root: once the writer has written after it, there is one.
    const auto writesAfterThis = [&] {
        const long seen = shared->written;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shared->written < seen + 20 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    };
    writesAfterThis();

    EXPECT_EQ(cache->clear(), Value(true));
    int readable = 0;
    // Every key written before the clear must now be unreadable, even though the writer keeps
    // refilling the directories.
    for (int i = 0; i < kStored; ++i) readable += cache->has("stored-" + std::to_string(i)).truth();
    EXPECT_EQ(readable, 0) << "every entry stored before the clear is gone";
    for (int round = 0; round < 20; ++round) {
        writesAfterThis();
        EXPECT_EQ(cache->clear(), Value(true)) << "round " << round;
    }

    shared->stop = true;
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Directories vanishing under the writer must never fail one of its writes.
    EXPECT_EQ(shared->failed, 0) << "of " << shared->written << " writes";
    EXPECT_EQ(cache->clear(), Value(true));
    EXPECT_FALSE(fs::exists(root)) << "with the writer gone, the root goes too";
    ::munmap(memory, sizeof(Shared));
}

// clearTag takes storage paths and deletes only regular entry files inside the root. The missing
// path, the directory, the outside file, the relative name and the integer are all passed over
// without an error.
TEST_F(FileStore, ClearTagRemovesOnlyEntryFilesInsideTheRoot) {
    cache->set("a", 1);
    cache->set("b", 2);
    std::string a = cache->getCacheKey("a"), b = cache->getCacheKey("b");
    std::string outside = dir.path().string() + "/precious";
    writeFile(outside, "keep");
    fs::create_directories(root + "/sub");
    // The ".." parts resolve to the temp dir's precious file, outside the root.
    std::string traversal = root + "/90/../../precious";
    // This path begins with the root's own text but lies in a sibling directory, so comparing only
    // leading characters would take it for inside.
    std::string sneaky = root + "-evil/x";
    writeFile(sneaky, "keep");

    cache->clearTag(List{a, a + "-gone", root + "/sub", outside, traversal, sneaky, "precious", 5});
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::is_directory(root + "/sub"));
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_EQ(readFile(sneaky), "keep");

    // A link inside the root points at the temp dir, so a path through it reaches the outside
    // file, which must survive.
    fs::create_directory_symlink(dir.path(), root + "/link");
    cache->clearTag(List{root + "/link/precious"});
    EXPECT_EQ(readFile(outside), "keep") << "a link out of the root leads outside it";
}

TEST_F(FileStore, Unlink) {
    std::string file = root + "/f";
    writeFile(file, "x");
    // unlink reports true when it removed the file and also when nothing was there. It reports
    // false for a directory or a non-text path.
    EXPECT_TRUE(cache->unlink(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(cache->unlink(file)) << "nothing there";
    fs::create_directories(file);
    EXPECT_FALSE(cache->unlink(file));
    EXPECT_FALSE(cache->unlink(5));
}

}  // namespace
