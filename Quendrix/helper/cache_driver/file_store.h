// FileDriver: the cache store that keeps one file per key under a cache root directory.
//
// Options (one map for every FileDriver of the process; each construction merges its map
// into it and settles `path` again, so it changes the options of every existing store):
//   expire        0       default time-to-live in seconds for set without an expiry
//   cache_subdir  true    split the key digest into a two-character directory and the rest
//   prefix        ""      when not blank, one more directory level below the root
//   path          ""      the cache root; empty gives Env::CACHE_PATH(), and a relative
//                         root is placed under Env::RUNTIME_PATH()
//   hash_type     Hash::md5, data_compress false, serialize []: kept, not read
//   tag_prefix    "tag:"  start of the tag keys
//
// Layout: <path>[/<prefix>]/<first 2 digits>/<other 30 digits> of the lower-case MD5 hex
// digest of the user key (without cache_subdir: <path>[/<prefix>]/<32 digits>); no
// extension. getCacheKey returns that path: it is the storage key, and what tag handles
// record.
//
// Entry file: bytes 0-3 hold the time-to-live in seconds as an unsigned 32-bit
// little-endian integer (0: never expires); the rest of the file is the payload written by
// CacheInterface::serialize. An entry with time-to-live T is alive while the clock
// (Quendrix::clock::now) is at most the file's modification time + T; a read that finds it
// expired removes the file. A file shorter than 4 bytes, or one that cannot be read, is a
// miss and stays in place; a whole header with a payload that cannot be read is an entry
// whose get raises the serializer's error.
//
// Writes build the whole file in a temporary file beside the entry and rename it over the
// entry, so a reader sees the old entry or the new one and never a cut file, and directories
// that another writer creates at the same moment are taken as they are; a directory that
// another writer's clear() removes under a write is made again and the write tried again,
// up to 16 attempts in all (a clear() may remove it again and again). clear() removes every
// file it finds (entries, and the temporary files of writers killed mid-write) and then the
// directories, the root last; a directory that a writer refilled meanwhile stays. No lock
// is taken: concurrent writers of one key leave one of their entries, and concurrent
// increments of one key may lose one of the steps.
#pragma once

#include <memory>

#include "Quendrix/helper/cache_driver/cache_contract.h"

namespace Quendrix {

// get, inc, has and getRaw come from EntryStore; getRaw's content is the payload bytes as
// stored, and inc keeps the entry's time-to-live and restarts its clock.
class FileDriver : public EntryStore {
public:
    // A store; `config`, when a map, is merged into the shared options.
    static std::shared_ptr<FileDriver> create(const Value& config = Value());

    static CacheOptions& classOptions();
    CacheOptions& options() const override;

    // The path of the key's entry file.
    std::string getCacheKey(const Value& key) override;
    // Writes the entry: true. Raises every failure (the expiry, the key, creating the
    // directories, serializing, writing); a time-to-live below 0 (a point in time already
    // past, too) or above 4294967295 raises ValueError. An existing entry stays as it was
    // when the write fails.
    Value set(const Value& key, const Value& value, const Value& expire = Value()) override;
    // True when no file is left at the entry's path (also when there was none).
    Value delete_(const Value& key) override;
    // Removes every entry file under the root, then its directories and the root itself:
    // true unless something it found could not be removed (a file or directory gone
    // meanwhile, or a directory another writer refilled, is no failure). A missing root
    // gives false.
    Value clear() override;
    // Removes the listed entry files. A path outside this store's root, or one that is not
    // text, is skipped: tag records are ordinary entries that anyone may write.
    void clearTag(const Value& keys) override;
    // Removes the regular file at `fname`; false when something is still there afterwards
    // (a directory, a file that could not be removed) or `fname` is not a path.
    virtual bool unlink(const Value& fname);

protected:
    explicit FileDriver(const Value& config);
    // The entry file's payload bytes and time-to-live; an expired file is removed.
    std::optional<CacheEntry> readEntry(const Value& key) override;
    // The payload bytes read back with CacheInterface::unserialize.
    Value decode(const Value& content) override;
};

}  // namespace Quendrix
