// Arr: the container toolkit. Looks values up in maps, lists, tuples and sets, by plain key
// or by dotted path ("union.type" addresses nested maps), exactly or ignoring the case of
// text.
//
// Arr is a namespace of class-level operations. The operations live in ArrOps<Cls> and
// reach their siblings through Cls, so a class `MyArr : ArrOps<MyArr>` that redefines
// `has` changes `isIn`, `inIgnoreCase` and `hasIgnoreCase` as well.
//
// Case-insensitive comparison: only text is folded, through its full Unicode lower-case
// form; every other kind compares exactly. Folding serves comparison only: lookups return
// stored keys and values unchanged.
//
// Dotted paths: a text key containing "." is first looked up as one whole key; only when
// that fails is it split at every "." and walked through nested maps. Segments are text,
// so they never index a list or match a non-text key. A failed walk is a miss.
//
// `ignoreCase` is taken by its truth, so any Value may be passed.
#pragma once

#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

namespace listkit {
// The lookups themselves; ArrOps forwards to them.
bool has(const Value& arr, const Value& key, bool ignoreCase);
Value get(const Value& arr, const Value& key, const Value& default_, bool ignoreCase);

// Folded form: the lower-case form of text when `ignoreCase`, otherwise the value itself.
Value fold(const Value& v, bool ignoreCase);
// Whether the stored text `stored` equals `loweredKey` (already lower-case) ignoring case.
bool textEqualsFolded(const std::string& stored, std::string_view loweredKey);
// The first text key of `map`, in order, whose lower-case form equals `loweredKey`.
const Value* findKeyIgnoreCase(const Map& map, std::string_view loweredKey);
// Walks the dotted path `path` from `arr`; the value reached, or nullptr on a miss.
// With `ignoreCase`, `path` must already be lower-case.
const Value* walkPath(const Value& arr, std::string_view path, bool ignoreCase);
}  // namespace listkit

template <class Cls>
struct ArrOps {
    // Whether `key` is a key of the map `arr` (whole or as a dotted path), or an item of
    // the list, tuple or set `arr`. Any other `arr` gives false. A list or map key, or a
    // list or tuple `arr` holding an unhashable item, raises TypeError.
    static bool has(const Value& arr, const Value& key, const Value& ignoreCase = false) {
        return listkit::has(arr, key, ignoreCase.truth());
    }
    // The same question with the key first: the class's `has`.
    static bool isIn(const Value& key, const Value& arr, const Value& ignoreCase = false) {
        return Cls::has(arr, key, ignoreCase);
    }
    static bool inIgnoreCase(const Value& key, const Value& arr) { return Cls::has(arr, key, true); }
    static bool hasIgnoreCase(const Value& arr, const Value& key) { return Cls::has(arr, key, true); }

    // The value under `key` (or its dotted path) in the map `arr` (the stored value itself),
    // or a new list (for a list or tuple) or set (for a set) of the items equal to `key`;
    // `default_` on a miss, and for any other `arr`.
    static Value get(const Value& arr, const Value& key, const Value& default_ = Value(),
                     const Value& ignoreCase = false) {
        return listkit::get(arr, key, default_, ignoreCase.truth());
    }
    static Value getIgnoreCase(const Value& arr, const Value& key, const Value& default_ = Value()) {
        return Cls::get(arr, key, default_, true);
    }
};

struct Arr : ArrOps<Arr> {};

extern template struct ArrOps<Arr>;

}  // namespace Quendrix
