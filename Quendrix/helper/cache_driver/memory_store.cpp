#include "Quendrix/helper/cache_driver/memory_store.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Quendrix/core/clock.h"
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
    std::optional<std::pair<Value, std::int64_t>> find(const std::string& key, double now) {
        Value dropped;
        std::lock_guard lock(mutex_);
        auto it = liveEntry(key, now, dropped);
        if (it == datas_.end()) return std::nullopt;
        return std::pair(it->second.data, it->second.expire);
    }

    // push as one locked step: `add` adds to the value under `key` (a new empty list when
    // there is none or it has expired at `now`), which is then stored again, written at
    // `now` with time-to-live `ttl`. When `add` raises, nothing is stored.
    template <class Add>
    void push(const std::string& key, double now, std::int64_t ttl, Add add) {
        Value dropped;
        std::lock_guard lock(mutex_);
        auto it = liveEntry(key, now, dropped);
        Value item = it == datas_.end() ? Value(List{}) : it->second.data;
        add(item);
        MemoryEntry& slot = it == datas_.end() ? datas_[key] : it->second;
        dropped = std::move(slot.data);
        slot = MemoryEntry{static_cast<std::int64_t>(std::trunc(now)), ttl, std::move(item)};
    }

    void store(const std::string& key, MemoryEntry entry) {
        Value replaced;
        std::lock_guard lock(mutex_);
        MemoryEntry& slot = datas_[key];
        replaced = std::move(slot.data);
        slot = std::move(entry);
    }

    bool erase(const std::string& key) {
        Value removed;
        std::lock_guard lock(mutex_);
        auto it = datas_.find(key);
        if (it == datas_.end()) return false;
        removed = std::move(it->second.data);
        datas_.erase(it);
        return true;
    }

    void clear() {
        std::unordered_map<std::string, MemoryEntry> removed;
        std::lock_guard lock(mutex_);
        removed.swap(datas_);
    }

    // Removes the entries under the storage keys that `keys` yields (texts; others are
    // skipped). `keys` is read under the lock too: it is usually a tag list of this store,
    // which push changes in place under the same lock.
    void eraseAll(const Value& keys) {
        std::vector<Value> removed;
        std::lock_guard lock(mutex_);
        for (const Value& key : iterate(keys)) {
            if (!key.isText()) continue;
            auto it = datas_.find(key.asText());
            if (it == datas_.end()) continue;
            removed.push_back(std::move(it->second.data));
            datas_.erase(it);
        }
    }

private:
    using Entries = std::unordered_map<std::string, MemoryEntry>;

    // The entry under `key`, or end() when there is none or it has expired at `now`; an
    // expired entry is removed, its value moved to `dropped`. Called with the lock held.
    Entries::iterator liveEntry(const std::string& key, double now, Value& dropped) {
        auto it = datas_.find(key);
        if (it == datas_.end()) return it;
        const MemoryEntry& e = it->second;
        if (e.expire != 0 && now - static_cast<double>(e.expire) > static_cast<double>(e.mtime)) {
            dropped = std::move(it->second.data);
            datas_.erase(it);
            return datas_.end();
        }
        return it;
    }

    std::mutex mutex_;
    Entries datas_;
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
    return Hash::md5(trustedText(options().get("prefix", "").str() + "." + key.str()));
}

Value MemoryDriver::getRaw(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    std::string storageKey = getCacheKey(key);
    auto found = datas().find(storageKey, clock::now());
    if (!found) return Value();
    return Map{{"content", std::move(found->first)}, {"expire", found->second}};
}

Value MemoryDriver::get(const Value& key, const Value& default_) {
    checkArg(key, "key", Value::Kind::Text);
    Value raw = getRaw(key);
    return raw.isNone() ? default_ : raw.asMap().get("content");
}

Value MemoryDriver::set(const Value& key, const Value& value, const Value& expire) {
    std::int64_t ttl = getExpireTime(expire.isNone() ? options().get("expire") : expire);
    std::string storageKey = getCacheKey(key);
    auto mtime = static_cast<std::int64_t>(std::trunc(clock::now()));
    datas().store(storageKey, MemoryEntry{mtime, ttl, value});
    return true;
}

Value MemoryDriver::inc(const Value& key, const Value& step) {
    checkArg(key, "key", Value::Kind::Text);
    Value raw = getRaw(key);
    Value value = step, ttl;
    if (!raw.isNone()) {
        const Map& entry = raw.asMap();
        value = add(entry.get("content"), step);
        ttl = entry.get("expire");
    }
    return set(key, value, ttl).truth() ? value : Value(false);
}

Value MemoryDriver::delete_(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return datas().erase(getCacheKey(key));
}

Value MemoryDriver::clear() {
    datas().clear();
    return true;
}

Value MemoryDriver::has(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return !getRaw(key).isNone();
}

void MemoryDriver::push(const Value& key, const Value& value) {
    checkArg(key, "key", Value::Kind::Text);
    std::int64_t ttl = getExpireTime(options().get("expire"));
    std::string storageKey = getCacheKey(key);
    datas().push(storageKey, clock::now(), ttl, [&](const Value& item) { addToCollection(item, value); });
}

void MemoryDriver::clearTag(const Value& keys) { datas().eraseAll(keys); }

}  // namespace Quendrix
