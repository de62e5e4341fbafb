// Internal to the _listkit module: the work behind ArrOps<Cls>, whose operations forward
// here wherever no sibling operation is involved. Included by _listkit.h for its
// templates; not meant to be called directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix {

namespace detail::listkit {

bool has(const Value& arr, const Value& key, bool ignoreCase);
Value get(const Value& arr, const Value& key, const Value& default_, bool ignoreCase);
// The value under the first text key of `map`, in order, whose lower-case form equals
// `loweredKey`; nullptr when none does.
const Value* findKeyIgnoreCase(const Map& map, std::string_view loweredKey);

// Writes `val` under `key` (whole key, case variants or dotted path) in `map`.
void setInMap(Map& map, const Value& key, const Value& val, bool ignoreCase);
// Writes every entry of `entries`, in order, into the map `target` as setInMap does: what
// ArrOps::set does entry by entry. With `ignoreCase`, an index of the keys of every map
// written, by lower-case form, is kept for the whole call, so writing n entries costs time
// in proportion to n and not to n squared.
void setAllInMap(const Value& target, const Map& entries, bool ignoreCase);
// Adds `item` to `set` unless a member equals it (ignoring case when asked).
void setInSet(Set& set, const Value& item, bool ignoreCase);
// Replaces the first item of `list` that equals `item` (ignoring case when asked).
void replaceFirst(List& list, const Value& item, bool ignoreCase);
// Stores every entry of `source` in `target`, in order (a shallow merge).
void mergeInto(Map& target, const Map& source);
// Adds the items of the list, set or tuple `items` to the list or set `arr`; with
// `ignoreCase`, only those whose folded form is not there yet. Other kinds do nothing.
void addItems(const Value& arr, const Value& items, bool ignoreCase);
// Removes `key` (whole, by case variants or by dotted path) or the matching items.
// `flagIsTrue` says whether the caller's flag is the boolean true itself.
void remove(const Value& arr, const Value& key, bool ignoreCase, bool flagIsTrue);

// The flattened key: the text forms of `prefix` and `key`, then `suffix`.
Value flatKey(const std::string& prefix, const Value& key, std::string_view suffix = {});
// Marks a map as being flattened on this thread. A none `arr` raises AttributeError (it
// has no entries); a map that holds itself, or maps nested more than 1000 deep, raise
// RuntimeError instead of recursing forever.
class FlattenGuard {
public:
    explicit FlattenGuard(const Value& arr);
    ~FlattenGuard();
    FlattenGuard(const FlattenGuard&) = delete;
    FlattenGuard& operator=(const FlattenGuard&) = delete;
};

// The sequence merge of two values that are not both maps: starts from a deep copy of a
// non-empty `arr1`, says whether the items of `arr2` are to be added to `work`, and turns
// the result into the kind it must have.
// A merge that fails before finish() empties every container of its copy, so a copy that
// holds itself (the copy of a sequence that does) is not kept alive by its own cycle.
struct SequenceMerge {
    SequenceMerge(const Value& arr1, const Value& arr2);
    ~SequenceMerge();
    SequenceMerge(const SequenceMerge&) = delete;
    SequenceMerge& operator=(const SequenceMerge&) = delete;
    bool addsSecond() const noexcept { return addsSecond_; }
    Value finish();

    Value work;

private:
    Value::Kind kind_ = Value::Kind::None;
    bool addsSecond_ = false;
    bool finished_ = false;
    std::vector<Value> copied_;  // the containers of the deep copy, which nothing else holds
};

Value unique(const Value& arr, bool ignoreCase);
Value chunk(const Value& arr, const Value& length);
Value search(const Value& arr, const Value& val, bool ignoreCase);
}  // namespace detail::listkit

}  // namespace Quendrix
