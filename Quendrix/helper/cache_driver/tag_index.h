// TagSet: the tag handle of the cache, made by CacheInterface::tag.
//
// Writing through a handle writes the entry to the handle's store and records its storage
// key under each of the handle's tag names; clearing the handle removes every entry
// recorded under its names, whichever handle recorded it, and then the records. A record is
// an ordinary entry of the store: under the tag key of the name (CacheInterface::getTagKey)
// the list of storage keys, each once, in the order first recorded, written with the
// store's default expiry. Handles whose names overlap share the records of the common
// names.
//
// A handle reaches its store only through the store's virtual operations (set,
// getCacheKey, getTagKey, push, getTagItems, clearTag, delete_) and keeps the store alive.
// Errors of the store reach the caller unchanged, with what was done before them left
// done. Recording a key reads, changes and rewrites the record, so callers that record
// under one tag name from several threads or processes at once serialise those calls.
#pragma once

#include <memory>
#include <utility>

#include "Quendrix/core/value.h"

namespace Quendrix {

class CacheInterface;

class TagSet {
public:
    // `tag`: the names, a list, tuple or set of texts, kept as given (not copied); the
    // operations visit them in its iteration order. `driver`: the store.
    // Inline, so that CacheInterface::tag makes handles without linking this module.
    TagSet(Value tag, std::shared_ptr<CacheInterface> driver) : _tag(std::move(tag)), _handler(std::move(driver)) {}

    // Writes the entry through the store's set (its result is not examined), then records
    // the key: true.
    bool set(const Value& key, const Value& value, const Value& expire = Value());
    // `set` for each pair of the map `values`, in order, with `ttl`; TypeError for a
    // `values` that is not a map, AttributeError for none, both before any write.
    bool setMultiple(const Value& values, const Value& ttl = Value());
    // Records the storage key of the user key `name` under every tag name of the handle.
    void append(const Value& name);
    // For each tag name: removes the recorded entries, then the record itself. True.
    bool clear();

    const Value& tagNames() const noexcept { return _tag; }
    const std::shared_ptr<CacheInterface>& handler() const noexcept { return _handler; }

private:
    Value _tag;
    std::shared_ptr<CacheInterface> _handler;
};

}  // namespace Quendrix
