// The container kinds a Value can hold. Included by value.h; include that instead.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix {

// A mutable sequence, shared by reference when held in a Value.
class List : public std::vector<Value> {
public:
    using std::vector<Value>::vector;
    List() = default;
};

// An immutable sequence; never equal to a List.
class Tuple : public std::vector<Value> {
public:
    using std::vector<Value>::vector;
    Tuple() = default;
};

namespace detail {
using MapEntry = std::pair<Value, Value>;
using MapBucket = tsl::detail_ordered_hash::bucket_entry<std::uint_least32_t>;

// Room for a map's bucket array and entries in the heap block of its shared owner, so that
// a map made there (a result row) costs one allocation (see mapInOneBlock). Each area is
// lent once, to the map's first bucket array or first entries: once the map outgrows it,
// the area stays unused until the block goes. Only the map made in the block uses its
// arena (Map never hands that map's storage to another map), so it takes no lock.
class MapArena {
public:
    MapArena(void* buckets, std::size_t bucketBytes, void* entries, std::size_t entryBytes) noexcept
        : buckets_(bucketBytes ? buckets : nullptr), entries_(entryBytes ? entries : nullptr),
          bucketBytes_(bucketBytes), entryBytes_(entryBytes) {}
    MapArena(const MapArena&) = delete;
    MapArena& operator=(const MapArena&) = delete;

    void* lendBuckets(std::size_t bytes) noexcept { return lend(buckets_, bucketBytes_, bucketsLent_, bytes); }
    void* lendEntries(std::size_t bytes) noexcept { return lend(entries_, entryBytes_, entriesLent_, bytes); }
    // Whether `p` is one of the areas, which go back with the block rather than one by one.
    bool holds(const void* p) const noexcept { return p && (p == buckets_ || p == entries_); }

private:
    static void* lend(void* area, std::size_t size, bool& lent, std::size_t bytes) noexcept {
        if (lent || !area || bytes > size) return nullptr;
        lent = true;
        return area;
    }
    void* const buckets_;
    void* const entries_;
    const std::size_t bucketBytes_, entryBytes_;
    bool bucketsLent_ = false, entriesLent_ = false;
};

// The allocator of a map's bucket array and entries: the heap, or first the arena of the
// block the map was made in. Its storage travels with the storage it allocated (moves and
// swaps of the vectors carry it along); a copy of a map is an ordinary map on the heap.
template <class T>
class MapAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    MapAllocator() noexcept = default;
    explicit MapAllocator(MapArena* arena) noexcept : arena_(arena) {}
    template <class U>
    MapAllocator(const MapAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(std::size_t n) {
        if (arena_) {
            const std::size_t bytes = n * sizeof(T);
            void* area = std::is_same_v<T, MapEntry> ? arena_->lendEntries(bytes) : arena_->lendBuckets(bytes);
            if (area) return static_cast<T*>(area);
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ && arena_->holds(p)) return;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    // Copying an entry (as copying a map does, a row's prototype above all) is done inline,
    // both Values at once.
    [[gnu::flatten]] void construct(MapEntry* p, const MapEntry& entry) {
        ::new (static_cast<void*>(p)) MapEntry(entry);
    }
    MapAllocator select_on_container_copy_construction() const noexcept { return MapAllocator(); }

    MapArena* arena() const noexcept { return arena_; }
    template <class U>
    bool operator==(const MapAllocator<U>& other) const noexcept { return arena_ == other.arena(); }

private:
    MapArena* arena_ = nullptr;
};

// Maps and sets keep their entries in a vector: an empty one allocates nothing, entries lie
// side by side, and a move is a few pointer copies. Unlike a deque, a vector moves the
// entries when it grows: a reference into a map or set does not survive a later insertion.
using MapBase = tsl::ordered_map<Value, Value, ValueHash, ValueEqual, MapAllocator<MapEntry>,
                                 std::vector<MapEntry, MapAllocator<MapEntry>>>;
using SetBase = tsl::ordered_set<Value, ValueHash, ValueEqual, std::allocator<Value>, std::vector<Value>>;

// A text key given as bytes, looked up without making a Value of it.
template <class K>
concept TextKey = std::convertible_to<const K&, std::string_view> && !std::same_as<K, Value>;
}  // namespace detail

// An insertion-ordered set of hashable Values.
class Set : public detail::SetBase {
public:
    using Base = detail::SetBase;
    using Base::Base;
    Set() = default;
    Set(std::initializer_list<Value> init) : Base(init) {}
    bool contains(const Value& v) const { return find(v) != end(); }
};

// An insertion-ordered map from hashable Values to Values. Storing under a key that is
// already present keeps its position; erase() keeps the order of the others.
// Note: iterators give `it->first` and `it->second` read-only; write through `it.value()`.
// `nth(i)` reaches the i-th entry in order.
class Map : public detail::MapBase {
public:
    using Base = detail::MapBase;
    using Base::Base;
    Map() = default;
    Map(std::initializer_list<std::pair<Value, Value>> init) : Base(init) {}
    Map(const Map&) = default;
    Map& operator=(const Map&) = default;
    // A map made in its owner's block (a row) never hands its storage to another map:
    // before it is moved from or swapped, its entries are copied out of the block (so
    // moving such a map allocates, and may throw).
    Map(Map&& other) : Base(std::move(other.leaveBlock())) {}
    Map& operator=(Map&& other) {
        if (this != &other) {
            Base taken(std::move(other.leaveBlock()));
            Base::operator=(std::move(taken));  // the old entries (and storage) go with `taken`
        }
        return *this;
    }
    void swap(Map& other) {
        leaveBlock();
        other.leaveBlock();
        Base::swap(other);
    }
    friend void swap(Map& a, Map& b) { a.swap(b); }

    bool contains(const Value& key) const { return find(key) != end(); }
    // The stored value or nullptr.
    const Value* lookup(const Value& key) const {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }
    Value* lookup(const Value& key) {
        auto it = find(key);
        return it == end() ? nullptr : &it.value();
    }
    // The same for a text key given as bytes ("name", a std::string_view).
    template <detail::TextKey K>
    const Value* lookup(const K& key) const {
        auto it = find(std::string_view(key));
        return it == end() ? nullptr : &it->second;
    }
    template <detail::TextKey K>
    Value* lookup(const K& key) {
        auto it = find(std::string_view(key));
        return it == end() ? nullptr : &it.value();
    }
    // The stored value, or `fallback` when the key is absent.
    Value get(const Value& key, const Value& fallback = Value()) const {
        const Value* v = lookup(key);
        return v ? *v : fallback;
    }
    // Stores under `key`; an existing key keeps its position.
    void set(const Value& key, Value v) { (*this)[key] = std::move(v); }

private:
    // Moves the entries of a map made in a block to the heap, with an allocator of the heap.
    Base& leaveBlock() {
        if (get_allocator().arena()) {
            Base copy(static_cast<const Base&>(*this));
            Base::operator=(std::move(copy));  // the storage in the block goes back with `copy`
        }
        return *this;
    }
};

namespace detail {
// A new map in a shared owner made with one allocation, holding room for its bucket array
// and entries: a copy of `prototype` (whose bucket array and entries it takes over in
// place, without hashing a key), or an empty map with room for `capacity` entries.
std::shared_ptr<Map> mapInOneBlock(const Map& prototype);
std::shared_ptr<Map> mapInOneBlock(std::size_t capacity);
}  // namespace detail

inline std::span<const Value> Value::sequence() const noexcept {
    if (isList()) return **std::get_if<std::shared_ptr<List>>(&v_);
    if (isTuple()) return asTuple();
    return {};
}

// A callable operation held in a Value (what Utils::isCallable recognises).
class Function : public Object {
public:
    using Fn = std::function<Value(const List& args)>;
    Function(std::string name, Fn fn);
    ~Function() override;
    Value operator()(const List& args = {}) const;
    const std::string& name() const noexcept { return name_; }
    std::string typeName() const override;
    std::string repr() const override;
    bool isCallable() const noexcept override;

private:
    std::string name_;
    Fn fn_;
};

}  // namespace Quendrix
