#include "Quendrix/helper/cache_driver/memory_store.h"

#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/helper/_hash.h"

namespace Quendrix {

namespace {

struct MemoryEntry {
    std::int64_t mtime;   // write time, whole seconds
    std::int64_t expire;  // time-to-live in seconds; 0 never expires
    Value data;
};

// The store of every MemoryDriver. Values leaving it are destroyed after the lock is
// released, so an object's destructor may use the store.
class MemoryStore {
public:
    // The entry's value and time-to-live, after removing it when it has expired at `now`.
    std::optional<CacheEntry> find(const std::string& key, double now) {
        Value dropped;
        return entries_.with([&](Entries& entries) -> std::optional<CacheEntry> {
            auto it = liveEntry(entries, key, now, dropped);
            if (it == entries.end()) return std::nullopt;
            return CacheEntry{it->second.data, it->second.expire};
        });
    }

    // push as one locked step: `add` makes the new value from the value under `key` (a new
    // empty list when there is none or it has expired at `now`), which is then stored,
    // written at `now` with time-to-live `ttl`. When `add` raises, nothing is stored.
    template <class Add>
    void push(const std::string& key, double now, std::int64_t ttl, Add add) {
        Value dropped;
        entries_.with([&](Entries& entries) {
            auto it = liveEntry(entries, key, now, dropped);
            Value item = add(it == entries.end() ? Value(List{}) : it->second.data);
            MemoryEntry& slot = it == entries.end() ? entries[key] : it->second;
            dropped = std::move(slot.data);
            slot = MemoryEntry{static_cast<std::int64_t>(std::trunc(now)), ttl, std::move(item)};
        });
    }

    void store(const std::string& key, MemoryEntry entry) {
        Value replaced;
        entries_.with([&](Entries& entries) {
            MemoryEntry& slot = entries[key];
            replaced = std::move(slot.data);
            slot = std::move(entry);
        });
    }

    bool erase(const std::string& key) {
        Value removed;
        return entries_.with([&](Entries& entries) {
            auto it = entries.find(key);
            if (it == entries.end()) return false;
            removed = std::move(it->second.data);
            entries.erase(it);
            return true;
        });
    }

    void clear() {
        Entries removed;
        entries_.with([&](Entries& entries) { removed.swap(entries); });
    }

    // Removes the entries under the storage keys that `keys` yields (texts; others are
    // skipped).
    void eraseAll(const Value& keys) {
        std::vector<Value> removed;
        entries_.with([&](Entries& entries) {
            for (const Value& key : iterate(keys)) {
                if (!key.isText()) continue;
                auto it = entries.find(key.asText());
                if (it == entries.end()) continue;
                removed.push_back(std::move(it->second.data));
                entries.erase(it);
            }
        });
    }

private:
    using Entries = std::unordered_map<std::string, MemoryEntry>;

    // The entry under `key`, or end() when there is none or it has expired at `now`; an
    // expired entry is removed, its value moved to `dropped`. Called with the lock held.
    static Entries::iterator liveEntry(Entries& entries, const std::string& key, double now, Value& dropped) {
        auto it = entries.find(key);
        if (it == entries.end()) return it;
        const MemoryEntry& e = it->second;
        if (e.expire != 0 && now - static_cast<double>(e.expire) > static_cast<double>(e.mtime)) {
            dropped = std::move(it->second.data);
            entries.erase(it);
            return entries.end();
        }
        return it;
    }

    Guarded<Entries> entries_;
};

MemoryStore& datas() {
    static MemoryStore store;
    return store;
}

}  // namespace

MemoryDriver::MemoryDriver(const Value& config) { classOptions().merge(config); }

std::shared_ptr<MemoryDriver> MemoryDriver::create(const Value& config) {
    return std::shared_ptr<MemoryDriver>(new MemoryDriver(config));
}

CacheOptions& MemoryDriver::classOptions() {
    static CacheOptions options(Map{
        {"expire", 0},
        {"prefix", ""},
        {"data_compress", false},
        {"tag_prefix", "tag:"},
        {"multi", false},
    });
    return options;
}

CacheOptions& MemoryDriver::options() const { return classOptions(); }

std::string MemoryDriver::getCacheKey(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    std::string text = options().with([](const Map& map) {
        const Value* prefix = map.lookup("prefix");
        return prefix ? prefix->str() : std::string();
    });
    text += '.';
    if (const std::string* k = key.textIf()) text += *k;
    else text += key.str();
    return Hash::md5(trustedText(std::move(text)));
}

std::optional<CacheEntry> MemoryDriver::readEntry(const Value& key) {
    return datas().find(getCacheKey(key), clock::now());
}

Value MemoryDriver::set(const Value& key, const Value& value, const Value& expire) {
    std::int64_t ttl = getExpireTime(expire.isNone() ? options().get("expire") : expire);
    std::string storageKey = getCacheKey(key);
    auto mtime = static_cast<std::int64_t>(std::trunc(clock::now()));
    datas().store(storageKey, MemoryEntry{mtime, ttl, value});
    return true;
}

Value MemoryDriver::delete_(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return datas().erase(getCacheKey(key));
}

Value MemoryDriver::clear() {
    datas().clear();
    return true;
}

void MemoryDriver::push(const Value& key, const Value& value) {
    checkArg(key, "key", Value::Kind::Text);
    std::int64_t ttl = getExpireTime(options().get("expire"));
    std::string storageKey = getCacheKey(key);
    // A new list or set with the value added, never the stored one changed: whoever got
    // the stored one (get, getTagItems) may be walking it with no lock.
    datas().push(storageKey, clock::now(), ttl, [&](const Value& stored) {
        Value item = stored;
        if (stored.isList()) {
            List copy;
            copy.reserve(stored.asList().size() + 1);  // room for the value: one allocation
            copy.assign(stored.asList().begin(), stored.asList().end());
            item = std::move(copy);
        } else if (stored.isSet()) {
            item = Set(stored.asSet());
        }
        addToCollection(item, value);
        return item;
    });
}

void MemoryDriver::clearTag(const Value& keys) { datas().eraseAll(keys); }

}  // namespace Quendrix
