// The container kinds a Value can hold. Included by value.h; include that instead.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string_view>
#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>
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
// Maps and sets keep their entries in a vector: an empty one allocates nothing, entries lie
// side by side, and a move is a few pointer copies. Unlike a deque, a vector moves the
// entries when it grows: a reference into a map or set does not survive a later insertion.
using MapBase = tsl::ordered_map<Value, Value, ValueHash, ValueEqual, std::allocator<std::pair<Value, Value>>,
                                 std::vector<std::pair<Value, Value>>>;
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
};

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
