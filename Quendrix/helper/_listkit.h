// Arr: the container toolkit. Looks values up in, writes values into and reshapes maps,
// lists, tuples and sets, by plain key or by dotted path ("union.type" addresses nested
// maps), exactly or ignoring the case of text.
//
// Arr is a namespace of class-level operations. The operations live in ArrOps<Cls> and
// reach their siblings through Cls, so a class `MyArr : ArrOps<MyArr>` that redefines
// `has`, `get`, `set`, `update`, `remove`, `merge`, `dot` or `unique` changes the
// operations built on it as well (`isIn`, `getIgnoreCase`, `append`, `mergeIgnoreCase`, ...).
//
// Case-insensitive comparison: only text is folded, through its full Unicode lower-case
// form; every other kind compares exactly. Folding serves comparison only: lookups return
// stored keys and values unchanged, and writes store text as the caller spelled it.
//
// Dotted paths: a text key containing "." is first looked up as one whole key; only when
// that fails is it split at every "." and walked through nested maps. Segments are text,
// so they never index a list or match a non-text key. A failed lookup walk is a miss; a
// write creates the maps on the way and replaces a value there that is not a map.
//
// The writing operations (set, update, remove, append and their twins) change the
// caller's map, list or set in place and store the caller's values themselves, not
// copies. Nothing is caught: a failure leaves whatever was changed before it. merge, dot,
// unique, chunk and search never change their arguments.
//
// `ignoreCase` is taken by its truth, so any Value may be passed.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/value.h"
#include "Quendrix/helper/detail/listkit.h"

namespace Quendrix {

template <class Cls>
struct ArrOps {
    // Whether `key` is a key of the map `arr` (whole or as a dotted path), or an item of
    // the list, tuple or set `arr`. Any other `arr` gives false. A list or map key, or a
    // list or tuple `arr` holding an unhashable item, raises TypeError.
    static bool has(const Value& arr, const Value& key, const Value& ignoreCase = false) {
        return detail::listkit::has(arr, key, ignoreCase.truth());
    }
    // The same question with the key first: the class's `has`.
    static bool isIn(const Value& key, const Value& arr, const Value& ignoreCase = false) {
        return Cls::has(arr, key, ignoreCase);
    }
    static bool inIgnoreCase(const Value& key, const Value& arr) { return Cls::has(arr, key, true); }

    // Puts one value into a map, list or set and returns none; any other `arr` is returned
    // unchanged and not written.
    // Map: a present key (exact match) gets `val`. Otherwise a text key without "." is
    // added (last in order), and with `ignoreCase` every stored case variant of it gets
    // `val` as well; a text key with "." is written through the path, creating maps on the
    // way (with `ignoreCase` it descends into the first case variant that holds a map; the
    // last segment is always matched exactly). Other keys are not written.
    // List or set: the item is `val`, or `key` when `val` is none. A list without an equal
    // item (the class's `has`) gets it appended, else its first equal item is replaced by
    // it; a set gets it added unless a member equals it. Items that cannot be set members
    // raise TypeError, except that a set item is appended to a list.
    static Value set(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                     const Value& ignoreCase = false) {
        const bool ic = ignoreCase.truth();
        if (arr.isMap()) {
            detail::listkit::setInMap(arr.asMap(), key, val, ic);
        } else if (arr.isList()) {
            const Value& item = val.isNone() ? key : val;
            if (Cls::has(arr, item, ignoreCase)) detail::listkit::replaceFirst(arr.asList(), item, ic);
            else arr.asList().push_back(item);
        } else if (arr.isSet()) {
            detail::listkit::setInSet(arr.asSet(), val.isNone() ? key : val, ic);
        } else {
            return arr;
        }
        return Value();
    }

    // The value under `key` (or its dotted path) in the map `arr` (the stored value itself),
    // or a new list (for a list or tuple) or set (for a set) of the items equal to `key`;
    // `default_` on a miss, and for any other `arr`.
    static Value get(const Value& arr, const Value& key, const Value& default_ = Value(),
                     const Value& ignoreCase = false) {
        return detail::listkit::get(arr, key, default_, ignoreCase.truth());
    }

    // Takes the entry at `key` (whole key, else with `ignoreCase` every case variant of a
    // text key without "." (only when `ignoreCase` is the boolean true itself), else the end
    // of the dotted path) out of a map, or every matching item out of a list or set. A path
    // through a value that is not a map ends quietly when the value does not hold the next
    // segment; otherwise it raises TypeError or AttributeError.
    static void remove(const Value& arr, const Value& key, const Value& ignoreCase = false) {
        detail::listkit::remove(arr, key, ignoreCase.truth(), ignoreCase.isBool() && ignoreCase.asBool());
    }

    // Map with a map `val`: merges `val` (shallow, keys matched exactly) into the map the
    // class's `get` finds at `key`, or stores `val` itself there with the class's `set`
    // when no map is there. List or set with a list, set or tuple `val` (or `key`, when
    // `val` is none): adds its items; with `ignoreCase` only items not present yet ignoring
    // case. Every other combination does nothing.
    static void update(const Value& arr, const Value& key = Value(), const Value& val = Value(),
                       const Value& ignoreCase = false) {
        if (!arr.isMap()) {
            detail::listkit::addItems(arr, val.isNone() ? key : val, ignoreCase.truth());
            return;
        }
        if (!val.isMap()) return;
        Value current = Cls::get(arr, key, Value(), ignoreCase);
        if (current.isMap()) detail::listkit::mergeInto(current.asMap(), val.asMap());
        else Cls::set(arr, key, val, ignoreCase);
    }

    // Two maps: a new map, built by flattening both with the class's `dot`, overlaying the
    // second on the first and writing every entry back with the class's `set`. Otherwise a
    // sequence merge: a deep copy of a non-empty list, set or tuple `arr1`, with the items
    // of a non-empty list, set or tuple `arr2` added by the class's `update`, of the kind of
    // the first non-empty one. None when an argument is none or nothing is left to merge.
    // A class that keeps this `set` has the entries written directly, with the same result,
    // in time proportional to their number.
    static Value merge(const Value& arr1, const Value& arr2, const Value& ignoreCase = false) {
        if (arr1.isNone() || arr2.isNone()) return Value();
        if (arr1.isMap() && arr2.isMap()) {
            Map overlaid = Cls::dot(arr1).asMap();
            detail::listkit::mergeInto(overlaid, Cls::dot(arr2).asMap());
            Value result{Map{}};
            if constexpr (keepsOwnSet()) {
                detail::listkit::setAllInMap(result, overlaid, ignoreCase.truth());
            } else {
                for (const auto& [key, val] : overlaid) Cls::set(result, key, val, ignoreCase);
            }
            return result;
        }
        detail::listkit::SequenceMerge merging(arr1, arr2);
        if (merging.addsSecond()) Cls::update(merging.work, arr2, Value(), ignoreCase);
        return merging.finish();
    }
    static Value mergeIgnoreCase(const Value& arr1, const Value& arr2) { return Cls::merge(arr1, arr2, true); }

    static bool hasIgnoreCase(const Value& arr, const Value& key) { return Cls::has(arr, key, true); }
    static void setIgnoreCase(const Value& arr, const Value& key = Value(), const Value& val = Value()) {
        Cls::set(arr, key, val, true);
    }
    static Value getIgnoreCase(const Value& arr, const Value& key, const Value& default_ = Value()) {
        return Cls::get(arr, key, default_, true);
    }
    static void removeIgnoreCase(const Value& arr, const Value& key) { Cls::remove(arr, key, true); }
    static void updateIgnoreCase(const Value& arr, const Value& key = Value(), const Value& val = Value()) {
        Cls::update(arr, key, val, true);
    }

    // Adds `val` to a list or set unless an equal item is there (on a list the first equal
    // item is replaced by it); on a map, stores none under `val`. The class's `set`.
    static void append(const Value& arr, const Value& val, const Value& ignoreCase = false) {
        Cls::set(arr, val, Value(), ignoreCase);
    }
    static void appendIgnoreCase(const Value& arr, const Value& val) { Cls::setIgnoreCase(arr, val); }

    // Flattens nested maps into a new map of one level: each non-map value under the text
    // forms of `prepend` and of the keys on its path, joined by ".". Empty nested maps leave
    // nothing. `arr` must be a map (TypeError otherwise; none raises AttributeError). A map
    // that holds itself, or maps nested more than 1000 deep, raise RuntimeError.
    static Value dot(const Value& arr, const Value& prepend = "") {
        checkArg(arr, "arr", Value::Kind::Map);
        detail::listkit::FlattenGuard guard(arr);
        const std::string prefix = prepend.str();
        Map result;
        for (const auto& [key, val] : arr.asMap()) {
            if (val.isMap()) {
                Value nested = Cls::dot(val, detail::listkit::flatKey(prefix, key, "."));
                for (const auto& [k, v] : nested.asMap()) result[k] = v;
            } else {
                result[detail::listkit::flatKey(prefix, key)] = val;
            }
        }
        return result;
    }

    // A new value of the kind of `arr` without repeated items, first occurrences kept in
    // order; items are deep copies. A map keeps each key whose case variant came first,
    // with the value it holds (always ignoring case). Text gives the text form of the list
    // of its distinct characters, bytes the distinct bytes. Other kinds raise TypeError.
    static Value unique(const Value& arr, const Value& ignoreCase = false) {
        return detail::listkit::unique(arr, ignoreCase.truth());
    }
    static Value uniqueIgnoreCase(const Value& arr) { return Cls::unique(arr, true); }

    // Cuts a deep copy of the items of `arr` (the keys of a map, the characters of a text)
    // into consecutive new lists of `length` items; the last may be shorter. None or an
    // empty `arr` gives []; a negative `length` gives []. A `length` of 0 raises
    // ValueError, one that is no integer TypeError, as does an `arr` without a length.
    static Value chunk(const Value& arr, const Value& length) { return detail::listkit::chunk(arr, length); }

    // The key (map) or position (list, tuple) of the first value equal to `val`, ignoring
    // case by default; none when there is none. Map keys are not searched; other kinds
    // give none.
    static Value search(const Value& arr, const Value& val, const Value& ignoreCase = true) {
        return detail::listkit::search(arr, val, ignoreCase.truth());
    }

private:
    // Whether `Cls::set` is this template's own `set` (the class does not redefine it).
    static constexpr bool keepsOwnSet() {
        using Setter = Value (*)(const Value&, const Value&, const Value&, const Value&);
        if constexpr (requires { static_cast<Setter>(&Cls::set); })
            return static_cast<Setter>(&Cls::set) == static_cast<Setter>(&ArrOps::set);
        else
            return false;
    }
};

struct Arr : ArrOps<Arr> {};

extern template struct ArrOps<Arr>;

// Adds items to one list, one at a time, as Arr::appendIgnoreCase does: an item equal to
// one the list holds (text compared in lower case) replaces the first such item in its
// place, any other is appended. The list's items are indexed by lower-case form on the
// first add, so a run of n adds costs time in proportion to n, not to n squared. Meant for
// the adds of one call: the index follows the adds made through it, and is made again when
// the list's length has changed in between. Anything but a list, an item that cannot be
// hashed and a list holding one go to Arr::appendIgnoreCase itself, results and errors
// alike.
class IgnoreCaseAppender {
public:
    explicit IgnoreCaseAppender(Value list) : list_(std::move(list)) {}
    void add(const Value& item);
    // Appends `item` without looking for an equal one, as the list's own push_back does;
    // anything but a list is left alone.
    void append(const Value& item);

private:
    // Whether the index describes the list, making it again when it does not.
    bool indexed();

    Value list_;
    std::unordered_map<Value, std::size_t, ValueHash, ValueEqual> first_;  // form -> first position
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t size_ = kNone;  // the list's length as the index knows it
};

}  // namespace Quendrix
