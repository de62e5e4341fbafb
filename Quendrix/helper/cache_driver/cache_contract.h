// CacheInterface: the interface of every cache store, the operations shared by all stores,
// and the serializer of cache payloads.
//
// Stores (FileDriver, MemoryDriver, RedisDriver) derive from CacheInterface and supply
// get, set, inc, delete_, clear, clearTag and has; the operations here are built on those,
// called through the object, so a store that redefines one changes every operation built
// on it. Stores are shared-owned: they are made by their `create` factory, and a TagSet
// handed out by `tag` keeps its store alive.
//
// Keys. A user key is the text a caller passes (text or none; other kinds raise the
// argument TypeError naming `key`). `getCacheKey` turns it into the storage key under which
// the store keeps the entry; `getTagKey` turns a tag name into a tag key, itself a user key,
// under which the store keeps the list of storage keys recorded for that tag.
//
// Expiry. `getExpireTime` turns an expiry into whole seconds of time-to-live: a number is
// truncated toward zero (a boolean counts as 0 or 1); a text, date or date-time is a point in
// time, read with Date::strtotime, and gives the seconds from now until it: a point in the
// future at least 1, a point at or before now at most -1 (an entry already expired), never
// 0, which means "never expires".
//
// Payload layout. `serialize` writes one MessagePack value and nothing after it; every
// Value kind but Object reads back as the same kind with the same content:
//
//   none         nil
//   bool         true / false
//   int          the smallest positive or negative int format that holds it
//   float        float 64, always (1.0 stays a float, -0.0 keeps its sign)
//   text         str, UTF-8
//   bytes        bin
//   list         array
//   map          map, pairs in the map's order; keys are any hashable Value
//   tuple        ext 1; the payload is one MessagePack array of the items
//   set          ext 2; the payload is one MessagePack array of the members, in order
//   decimal      ext 3; the payload is ASCII: an optional "-", the coefficient digits, "E"
//                and the exponent in decimal ("150E-2" is 1.50, "-0E0" is -0), so the
//                scale and the sign of zero are kept
//   date         ext 4; 4 bytes: the year as a big-endian unsigned 16-bit integer, the
//                month, the day
//   date-time    ext 5; 8 bytes: the big-endian signed 64-bit count of microseconds since
//                0001-01-01 00:00:00 on the wall clock; for a date-time with a UTC offset 4
//                more bytes: the offset in seconds east of UTC, big-endian signed 32-bit
//
// Containers nest at most 256 deep (a container holding itself cannot be written).
// `serialize` raises TypeError for an Object and ValueError for nesting too deep;
// `unserialize` raises ValueError for bytes that are not exactly one such value (cut,
// followed by more bytes, an unknown ext type, a malformed ext payload, nesting too deep,
// array and map counts that together announce more items than the bytes could hold),
// EncodingError for a str that is not UTF-8 and TypeError for an unhashable map key or set
// member.
//
// Threads. The handle map and the option maps are process-wide; each access to one takes
// a short lock. No lock is held across the steps of an operation (pull, push and the
// multiple-key forms are sequences of separate store calls), except where a store makes
// an operation one step of its own (MemoryDriver's push).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quendrix/core/guarded.h"
#include "Quendrix/core/value.h"
#include "Quendrix/helper/cache_driver/tag_index.h"

namespace Quendrix {

// The option map of one store class, shared by every store object of that class and every
// thread; each access takes the map's lock.
class CacheOptions {
public:
    explicit CacheOptions(Map defaults = {});

    // The value under `key`, or `default_` when there is none.
    Value get(const Value& key, const Value& default_ = Value()) const;
    void set(const Value& key, const Value& value);
    // When `config` is a map, its entries replace or join the existing ones; any other
    // value is ignored.
    void merge(const Value& config);
    // Runs `fn` on the map while holding the lock, for a read or change made as one step.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        return map_.with(std::forward<Fn>(fn));
    }

private:
    Guarded<Map> map_;
};

class CacheInterface : public std::enable_shared_from_this<CacheInterface> {
public:
    virtual ~CacheInterface();
    CacheInterface(const CacheInterface&) = delete;
    CacheInterface& operator=(const CacheInterface&) = delete;

    // Kept for callers that count reads and writes; the stores do not change them.
    static std::atomic<std::int64_t> readTimes;
    static std::atomic<std::int64_t> writeTimes;

    // This class's own option map: empty. Stores with options of their own replace
    // `options()`.
    static CacheOptions& classOptions();
    // The option map that getCacheKey and getTagKey read (`prefix`, `tag_prefix`).
    virtual CacheOptions& options() const;

    // The value stored under the user key, or `default_` when there is none or it has
    // expired.
    virtual Value get(const Value& key, const Value& default_ = Value()) = 0;
    // Stores the value; `expire` in any form getExpireTime takes, none meaning the store's
    // default. Whether the entry was written.
    virtual Value set(const Value& key, const Value& value, const Value& expire = Value()) = 0;
    // Adds `step` to the stored number (a missing entry counts as `step`): the new value, or
    // false when it could not be written.
    virtual Value inc(const Value& key, const Value& step = 1) = 0;
    // inc with the negated step (TypeError for a step that cannot be negated).
    virtual Value dec(const Value& key, const Value& step = 1);
    // Removes the entry; whether that worked (stores differ for a missing key).
    virtual Value delete_(const Value& key) = 0;
    // Removes every entry of the store.
    virtual Value clear() = 0;
    // Whether a live entry exists; here only the key check, giving none.
    virtual Value has(const Value& key);

    // The tag handle for a tag name or a list, tuple or set of names (all text, else
    // TypeError). Handles live for the process in one map keyed by the names joined with
    // "-": the first store to ask for a joined text binds the handle, and later askers,
    // from any store, get that same handle.
    virtual std::shared_ptr<TagSet> tag(const Value& name);

    // The value and its removal: `default_` (without reading or removing) unless `has`.
    virtual Value pull(const Value& key, const Value& default_ = Value());
    // Adds `value` to the list or set stored under the key (a missing entry starts as an
    // empty list; a value already held is not added twice) and writes it back with the
    // store's default expiry. Any other stored value raises TypeError "only list/set cache
    // can be push".
    virtual void push(const Value& key, const Value& value);
    // A new map from each key that `keys` yields (a text yields its characters) to its
    // value or `default_`.
    virtual Value getMultiple(const Value& keys, const Value& default_ = Value());
    // Sets every pair of the map `values` with `ttl`, in order; returns false at the first
    // `set` that returns false, else true. None raises AttributeError.
    virtual Value setMultiple(const Value& values, const Value& ttl = Value());
    // Deletes every key that `keys` yields; true.
    virtual Value deleteMultiple(const Value& keys);

    // Whole seconds of time-to-live for an expiry (see the top of this header).
    virtual std::int64_t getExpireTime(const Value& expire);
    // The `prefix` option's text form followed by the key ("None" for none).
    virtual std::string getCacheKey(const Value& key);
    // The `tag_prefix` option's text form followed by the MD5 hex digest of the tag name.
    virtual std::string getTagKey(const Value& tag);
    // Removes the entries under the listed storage keys.
    virtual void clearTag(const Value& keys) = 0;
    // The storage keys recorded for a tag name: a list, or none from a store that keeps
    // nothing; any other stored value raises the result TypeError.
    virtual Value getTagItems(const Value& tag);

    // The payload bytes of a Value, and the Value read back from them (layout above).
    static std::string serialize(const Value& data);
    static Value unserialize(std::string_view data);

protected:
    CacheInterface() = default;

    // What push does to the value it read: adds `value` to the list or set `item` in place
    // (Arr::set), or raises TypeError "only list/set cache can be push" for any other kind.
    static void addToCollection(const Value& item, const Value& value);
};

// An entry as a store keeps it: the stored content (what getRaw shows under "content") and
// its time-to-live in seconds (0: never expires).
struct CacheEntry {
    Value content;
    std::int64_t expire = 0;
};

// The half shared by the stores that keep entries with a time-to-live (FileDriver,
// MemoryDriver): get, inc, has and getRaw are built here on the store's readEntry and
// decode, called through the object.
class EntryStore : public CacheInterface {
public:
    // The entry as a map {content: the content as stored, expire: the time-to-live}, or
    // none for a miss or an expired entry.
    virtual Value getRaw(const Value& key);
    // The value of the entry, or `default_` for a miss or an expired entry.
    Value get(const Value& key, const Value& default_ = Value()) override;
    // Adds `step` to the entry's value (a missing entry counts as `step`) and writes the sum
    // with set, keeping the entry's time-to-live and restarting its clock: the sum, or false
    // when set gives false.
    Value inc(const Value& key, const Value& step = 1) override;
    // Whether a live entry exists (its content is not decoded).
    Value has(const Value& key) override;

protected:
    EntryStore() = default;
    // The live entry under the user key, or nothing for a miss or an expired entry (which
    // the store may remove). The key has been checked.
    virtual std::optional<CacheEntry> readEntry(const Value& key) = 0;
    // The value that a stored content holds; here the content itself.
    virtual Value decode(const Value& content);
};

}  // namespace Quendrix
