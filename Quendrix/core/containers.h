// The container kinds a Value can hold. Included by value.h; include that instead.
#pragma once

#include <functional>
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

// An insertion-ordered set of hashable Values.
class Set : public tsl::ordered_set<Value, ValueHash, ValueEqual> {
public:
    using Base = tsl::ordered_set<Value, ValueHash, ValueEqual>;
    using Base::Base;
    Set() = default;
    Set(std::initializer_list<Value> init) : Base(init) {}
    bool contains(const Value& v) const { return find(v) != end(); }
};

// An insertion-ordered map from hashable Values to Values. Storing under a key that is
// already present keeps its position; erase() keeps the order of the others.
// Note: iterators give `it->first` and `it->second` read-only; write through `it.value()`.
class Map : public tsl::ordered_map<Value, Value, ValueHash, ValueEqual> {
public:
    using Base = tsl::ordered_map<Value, Value, ValueHash, ValueEqual>;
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
