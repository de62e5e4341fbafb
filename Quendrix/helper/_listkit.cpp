#include "Quendrix/helper/_listkit.h"

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

template struct ArrOps<Arr>;

namespace listkit {

namespace {

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Membership tests go through the item's hash, as set membership does: a set key is looked
// up in its frozen form and matches nothing, other unhashable keys raise TypeError.
enum class Probe { Lookup, NeverFound };

Probe probeFor(const Value& key) {
    if (key.isSet()) return Probe::NeverFound;
    (void)key.hash();  // raises TypeError for a list, a map or a tuple holding one
    return Probe::Lookup;
}

// The items of a list or tuple.
const std::vector<Value>& sequenceItems(const Value& arr) {
    if (arr.isList()) return arr.asList();
    return arr.asTuple();
}

// Set membership needs hashable items: a list or tuple holding a list, set or map fails.
void requireHashableItems(const Value& arr) {
    if (arr.isSet()) return;
    for (const Value& item : sequenceItems(arr))
        if (!item.hashable()) (void)item.hash();
}

bool foldedEquals(const Value& item, const Value& key, bool ignoreCase) {
    if (ignoreCase && item.isText() && key.isText()) return textEqualsFolded(item.asText(), key.asText());
    return item == key;
}

}  // namespace

Value fold(const Value& v, bool ignoreCase) {
    if (ignoreCase && v.isText()) return trustedText(unicode::lower(v.asText()));
    return v;
}

bool textEqualsFolded(const std::string& stored, std::string_view loweredKey) {
    if (isAscii(stored)) {
        if (stored.size() != loweredKey.size()) return false;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            char c = stored[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != loweredKey[i]) return false;
        }
        return true;
    }
    return unicode::lower(stored) == loweredKey;
}

const Value* findKeyIgnoreCase(const Map& map, std::string_view loweredKey) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->first.isText() && textEqualsFolded(it->first.asText(), loweredKey)) return &it->second;
    return nullptr;
}

const Value* walkPath(const Value& arr, std::string_view path, bool ignoreCase) {
    const Value* node = &arr;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = path.find('.', start);
        std::string_view segment = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!node->isMap()) return nullptr;
        const Map& map = node->asMap();
        node = ignoreCase ? findKeyIgnoreCase(map, segment) : map.lookup(trustedText(std::string(segment)));
        if (!node) return nullptr;
        if (dot == std::string_view::npos) return node;
        start = dot + 1;
    }
}

bool has(const Value& arr, const Value& key, bool ignoreCase) {
    if (!arr.isMap() && !arr.isSequence()) return false;
    Value k = fold(key, ignoreCase);

    if (arr.isMap()) {
        const Map& map = arr.asMap();
        if (probeFor(k) == Probe::Lookup) {
            if (ignoreCase && k.isText()) {
                if (findKeyIgnoreCase(map, k.asText())) return true;
            } else if (map.contains(k)) {
                return true;
            }
        }
        if (!k.isText() || k.asText().find('.') == std::string::npos) return false;
        return walkPath(arr, k.asText(), ignoreCase) != nullptr;
    }

    requireHashableItems(arr);
    if (probeFor(k) == Probe::NeverFound) return false;
    bool foldText = ignoreCase && k.isText();
    if (arr.isSet()) {
        const Set& set = arr.asSet();
        if (!foldText) return set.contains(k);
        for (const Value& item : set)
            if (foldedEquals(item, k, true)) return true;
        return false;
    }
    for (const Value& item : sequenceItems(arr))
        if (foldedEquals(item, k, foldText)) return true;
    return false;
}

Value get(const Value& arr, const Value& key, const Value& default_, bool ignoreCase) {
    if (!arr.isMap() && !arr.isSequence()) return default_;
    bool ic = ignoreCase && key.isText();
    Value k = fold(key, ic);

    if (arr.isList() || arr.isTuple()) {
        const auto& items = sequenceItems(arr);
        List found;
        for (std::size_t i = 0, n = items.size(); i < n; ++i)
            if (foldedEquals(items[i], k, ic)) found.push_back(items[i]);
        return found.empty() ? default_ : Value(std::move(found));
    }
    if (arr.isSet()) {
        Set found;
        for (const Value& item : arr.asSet())
            if (foldedEquals(item, k, ic)) found.insert(item);
        return found.empty() ? default_ : Value(std::move(found));
    }

    const Map& map = arr.asMap();
    if (const Value* v = map.lookup(k)) return *v;  // raises TypeError for an unhashable key
    if (!k.isText()) return default_;
    const std::string& text = k.asText();
    if (text.find('.') == std::string::npos) {
        if (!ic) return default_;
        const Value* v = findKeyIgnoreCase(map, text);
        return v ? *v : default_;
    }
    const Value* v = walkPath(arr, text, ic);
    return v ? *v : default_;
}

}  // namespace listkit
}  // namespace Quendrix
