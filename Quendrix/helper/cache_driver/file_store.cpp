#include "Quendrix/helper/cache_driver/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/handle.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/_textkit.h"
#include "Quendrix/helper/services.h"

namespace Quendrix {

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::int64_t kMaxTimeToLive = 0xFFFFFFFF;

struct EntryFile {
    std::uint32_t ttl;
    std::string payload;
    double mtime;
    dev_t device;
    ino_t inode;
};

// The header and the payload of the regular file at `path`, as large as the file was when
// it was opened (entries are replaced by renaming, never written in place); nothing when
// there is no regular file there, it cannot be read, or it is shorter than the header. The
// header and the payload go to their own places in one system call.
std::optional<EntryFile> readEntryFile(const std::string& path) {
    // Non-blocking, so a FIFO placed at the path cannot stall the read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < kHeaderSize) return std::nullopt;
    EntryFile entry{0, std::string(size - kHeaderSize, '\0'),
                    static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
                    st.st_dev, st.st_ino};
    unsigned char header[kHeaderSize];
    std::size_t done = 0;
    while (done < size) {
        iovec parts[2];
        int count = 0;
        if (done < kHeaderSize) parts[count++] = {header + done, kHeaderSize - done};
        const std::size_t payloadDone = done > kHeaderSize ? done - kHeaderSize : 0;
        parts[count++] = {entry.payload.data() + payloadDone, entry.payload.size() - payloadDone};
        const ssize_t n = ::readv(fd.get(), parts, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;  // cut short since it was opened
        done += static_cast<std::size_t>(n);
    }
    if (done < kHeaderSize) return std::nullopt;
    entry.payload.resize(done - kHeaderSize);
    entry.ttl = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    return entry;
}

// Whether the file at `path` is still the one that was read (not replaced since).
bool unchanged(const std::string& path, const EntryFile& read) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return st.st_dev == read.device && st.st_ino == read.inode && mtime == read.mtime;
}

// Creates `dir` and its missing parents. A directory that appears meanwhile, made by
// another writer, is fine; a parent that vanishes between its making and the making of
// `dir` (another writer's clear()) is made again, twice at most.
void makeDirectories(const std::string& dir) {
    struct stat st;
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    const std::size_t slash = dir.find_last_of('/');
    const bool hasParent = slash != std::string::npos && slash > 0;
    for (int attempt = 0;; ++attempt) {
        if (hasParent) makeDirectories(dir.substr(0, slash));
        if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return;
        if (errno != ENOENT || !hasParent || attempt == 2)
            throw FileSystemError(errno, dir, "cannot create the cache directory");
    }
}

void writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError(errno, path, "cannot write the cache file");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes `data` as the whole new content of `file`: into a temporary file in the same
// directory, renamed over `file` once complete, so `file` is never seen cut. The temporary
// name starts with "." and so never collides with an entry name.
void replaceFile(const std::string& file, std::string_view data) {
    static std::atomic<std::uint64_t> counter{0};
    std::size_t slash = file.find_last_of('/');
    std::string stem = file.substr(0, slash + 1) + "." + file.substr(slash + 1) + "." + std::to_string(::getpid()) + ".";
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        temp = stem + std::to_string(counter++) + ".tmp";
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt == 100))
            throw FileSystemError(errno, file, "cannot create the cache file");
    }
    try {
        writeAll(fd.get(), data, file);
        if (!fd.closeNow()) throw FileSystemError(errno, file, "cannot write the cache file");
        if (::rename(temp.c_str(), file.c_str()) != 0) throw FileSystemError(errno, file, "cannot write the cache file");
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

using UniqueDir = UniquePtrHandle<DIR, ::closedir>;

// Removes everything below the directory `dir`: each file (entries, and the temporary
// files of writers killed mid-write), then each directory, deepest first. Other writers
// may be at work in the tree: a name already gone when it is reached, and a directory that
// is not empty because a writer refilled it, are nothing to undo. Anything else (a
// directory that cannot be read, a removal refused) clears `complete`. Links are removed,
// never followed.
void sweep(const std::string& dir, bool& complete) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) complete = false;
        return;
    }
    UniqueDir stream(::fdopendir(fd.get()));
    if (!stream) {
        complete = false;
        return;
    }
    [[maybe_unused]] const int owned = fd.release();  // the stream closes it
    std::vector<std::pair<std::string, bool>> names;  // name, whether a directory
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::fstatat(::dirfd(stream.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
        }
        names.emplace_back(name, isDir);
    }
    if (errno != 0) complete = false;
    stream.reset();
    for (const auto& [name, isDir] : names) {
        const std::string path = dir + "/" + name;
        if (isDir) {
            sweep(path, complete);
            if (::rmdir(path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
                complete = false;
        } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            complete = false;
        }
    }
}

// Whether the file `path` lies inside the directory `root` (or a directory below it), once
// "..", "." and symbolic links of its directory are resolved.
bool isInside(const std::string& path, const std::string& root) {
    namespace fs = std::filesystem;
    fs::path p(path);
    if (!p.has_filename() || p.filename() == "." || p.filename() == "..") return false;
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) return false;
    fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return false;
    if (!base.has_filename()) base = base.parent_path();
    return std::mismatch(base.begin(), base.end(), dir.begin(), dir.end()).first == base.end();
}

}  // namespace

FileDriver::FileDriver(const Value& config) {
    CacheOptions& opts = classOptions();
    opts.merge(config);
    opts.with([](Map& map) {
        Value root = Str::default_(map.get("path"), Env::CACHE_PATH());
        if (!root.isText()) throw TypeError("the cache path must be text, not '" + root.typeName() + "'");
        std::string path = root.asText();
        if (path.empty() || path.front() != '/') {
            Value runtime = Env::RUNTIME_PATH();
            if (!runtime.isText()) throw TypeError("the runtime path must be text, not '" + runtime.typeName() + "'");
            path = runtime.asText() + "/" + path;
        }
        map.set("path", trustedText(std::move(path)));
    });
}

std::shared_ptr<FileDriver> FileDriver::create(const Value& config) {
    return std::shared_ptr<FileDriver>(new FileDriver(config));
}

CacheOptions& FileDriver::classOptions() {
    static CacheOptions options(Map{
        {"expire", 0},
        {"cache_subdir", true},
        {"prefix", ""},
        {"path", ""},
        {"hash_type", std::make_shared<Function>("Hash.md5", [](const List& args) {
             return Value(Hash::md5(args.empty() ? Value() : args[0]));
         })},
        {"data_compress", false},
        {"tag_prefix", "tag:"},
        {"serialize", List{}},
    });
    return options;
}

CacheOptions& FileDriver::options() const { return classOptions(); }

std::string FileDriver::getCacheKey(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    const std::string digest = Hash::md5(key);
    // <path>/[<prefix>/]<2 digits>/<30 digits>, from one look at the options.
    return options().with([&](const Map& map) {
        static const Value none;
        const Value* subdir = map.lookup("cache_subdir");
        const Value* prefix = map.lookup("prefix");
        const Value* path = map.lookup("path");
        std::string file = (path ? *path : none).str();
        file += '/';
        if (!Str::empty(prefix ? *prefix : none)) {
            file += prefix->str();
            file += '/';
        }
        if (subdir && subdir->truth()) {
            file.append(digest, 0, 2);
            file += '/';
            file.append(digest, 2);
        } else {
            file += digest;
        }
        return file;
    });
}

std::optional<CacheEntry> FileDriver::readEntry(const Value& key) {
    std::string file = getCacheKey(key);
    std::optional<EntryFile> entry = readEntryFile(file);
    if (!entry) return std::nullopt;
    const std::uint32_t ttl = entry->ttl;
    if (ttl != 0 && clock::now() - ttl > entry->mtime) {
        // A writer may have replaced the expired file since it was read: leave the new one.
        if (unchanged(file, *entry)) unlink(trustedText(file));
        return std::nullopt;
    }
    return CacheEntry{Bytes(std::move(entry->payload)), static_cast<std::int64_t>(ttl)};
}

Value FileDriver::decode(const Value& content) { return unserialize(content.asBytes().data); }

Value FileDriver::set(const Value& key, const Value& value, const Value& expire) {
    std::int64_t ttl = getExpireTime(expire.isNone() ? options().get("expire") : expire);
    std::string file = getCacheKey(key);
    const std::string dir = file.substr(0, file.find_last_of('/'));
    std::string payload = serialize(value);
    if (ttl < 0 || ttl > kMaxTimeToLive)
        throw ValueError("time-to-live " + std::to_string(ttl) + " is out of range (0 to 4294967295)");
    std::string data;
    data.reserve(kHeaderSize + payload.size());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((ttl >> (8 * i)) & 0xFF));
    data += payload;
    // A directory on the way may vanish under the write (a clear() in another thread or
    // process empties and removes it, maybe again and again): it is made again and the
    // write tried again, a bounded number of times.
    constexpr int kAttempts = 16;
    for (int attempt = 1;; ++attempt) {
        try {
            makeDirectories(dir);
            replaceFile(file, data);
            break;
        } catch (const FileSystemError& e) {
            if (e.errnum() != ENOENT || attempt == kAttempts) throw;
        }
    }
    return true;
}

Value FileDriver::delete_(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return unlink(trustedText(getCacheKey(key)));
}

Value FileDriver::clear() {
    const std::string root = options().get("path").str();
    struct stat st;
    if (root.find('\0') != std::string::npos || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    bool complete = true;
    sweep(root, complete);
    if (::rmdir(root.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) complete = false;
    return complete;
}

void FileDriver::clearTag(const Value& keys) {
    std::string root = options().get("path").str();
    for (const Value& file : iterate(keys))
        if (file.isText() && isInside(file.asText(), root)) unlink(file);
}

bool FileDriver::unlink(const Value& fname) {
    if (!fname.isText() || fname.asText().find('\0') != std::string::npos) return false;
    const char* path = fname.asText().c_str();
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
    return ::stat(path, &st) != 0;
}

}  // namespace Quendrix
