// MemoryDriver: the in-process cache store. Every MemoryDriver of the process shares one
// store and one option map, from the first use to the end of the process.
//
// Options (each construction merges its map into the shared one):
//   expire      0       default time-to-live in seconds for set without an expiry
//   prefix      ""      mixed into every storage key
//   tag_prefix  "tag:"  start of the tag keys
//   data_compress false, multi false: kept, not read
//
// The storage key of a user key is the MD5 hex digest of the prefix's text form, "." and
// the key ("None" for none). Values are kept as the caller's own objects, neither copied
// nor serialized: a list stored and changed later through any holder is changed in the
// store too. The store itself never changes a value it holds: push stores a new list or
// set, so a list handed out before (by get or getTagItems) stays as it was. An entry written at time W with time-to-live T (not 0) is alive while the
// clock (Quendrix::clock::now) is at most floor(W) + T; a read that finds it expired
// removes it. A negative time-to-live is stored and reads as expired.
//
// Threads: each access to the store (a lookup with its expiry test, a write, a removal,
// emptying it) is one locked step, and so is the whole of push (read, copy with the value
// added, store): tag handles may record and clear from many threads, and a thread walking
// a tag's items is never disturbed by another recording under it. The steps of other
// operations are not held together, so concurrent increments of one key may lose one of
// the steps; and a container stored with set is the caller's object, so a caller that
// changes it through its own reference while other threads read it needs its own
// serialisation.
#pragma once

#include <memory>

#include "Quendrix/helper/cache_driver/cache_contract.h"

namespace Quendrix {

// get, inc, has and getRaw come from EntryStore: get gives the stored value itself, as does
// getRaw's content, and inc keeps the entry's time-to-live and restarts its clock.
class MemoryDriver : public EntryStore {
public:
    // A store; `config`, when a map, is merged into the shared options.
    static std::shared_ptr<MemoryDriver> create(const Value& config = Value());

    static CacheOptions& classOptions();
    CacheOptions& options() const override;

    std::string getCacheKey(const Value& key) override;
    // Stores the value (not a copy): true.
    Value set(const Value& key, const Value& value, const Value& expire = Value()) override;
    // Whether an entry was removed.
    Value delete_(const Value& key) override;
    // Empties the store shared by every MemoryDriver: true.
    Value clear() override;
    // CacheInterface's push as one locked step: stores a copy of the stored list or set
    // with the value added, with the default expiry; the list or set stored before is left
    // as it was for whoever holds it.
    void push(const Value& key, const Value& value) override;
    // Removes the entries under the listed storage keys; absent keys are skipped.
    void clearTag(const Value& keys) override;

protected:
    explicit MemoryDriver(const Value& config);
    // The stored value itself and its time-to-live; an expired entry is removed.
    std::optional<CacheEntry> readEntry(const Value& key) override;
};

}  // namespace Quendrix
