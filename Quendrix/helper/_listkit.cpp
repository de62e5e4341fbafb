#include "Quendrix/helper/_listkit.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/nesting.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

template struct ArrOps<Arr>;

namespace detail::listkit {

namespace {

// Folded form: the lower-case form of text when `ignoreCase`, otherwise the value itself.
Value fold(const Value& v, bool ignoreCase);
// Whether the stored text `stored` equals `loweredKey` (already lower-case) ignoring case.
bool textEqualsFolded(const std::string& stored, std::string_view loweredKey);
// The first text key of `map`, in order, whose lower-case form equals `loweredKey`.
const Value* findKeyIgnoreCase(const Map& map, std::string_view loweredKey);
// Walks the dotted path `path` from `arr`; the value reached, or nullptr on a miss.
// With `ignoreCase`, `path` must already be lower-case.
const Value* walkPath(const Value& arr, std::string_view path, bool ignoreCase);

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

// The first text key of `map`, in order, whose lower-case form equals `loweredKey`.
Map::const_iterator findVariant(const Map& map, std::string_view loweredKey) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->first.isText() && textEqualsFolded(it->first.asText(), loweredKey)) return it;
    return map.end();
}

// The segments of a dotted path, empty ones included.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t dot; (dot = path.find('.', start)) != std::string_view::npos; start = dot + 1)
        segments.push_back(path.substr(start, dot - start));
    segments.push_back(path.substr(start));
    return segments;
}

Value segmentKey(std::string_view segment) { return trustedText(std::string(segment)); }

bool isNonEmptySequence(const Value& v) {
    if (v.isSet()) return !v.asSet().empty();
    return (v.isList() || v.isTuple()) && !sequenceItems(v).empty();
}

template <class F>
void forEachItem(const Value& seq, F&& f) {
    if (seq.isSet()) {
        for (const Value& item : seq.asSet()) f(item);
    } else {
        for (const Value& item : sequenceItems(seq)) f(item);
    }
}

// The keys already met, for de-duplication by equality: hashable ones in a set, the rest
// (lists, sets, maps) in a list compared one by one. A hashable value never equals an
// unhashable one, so the two never need to be compared with each other.
class Seen {
public:
    // Records `v`; false when an equal value was recorded before.
    bool add(const Value& v) {
        if (v.hashable()) return hashed_.insert(v).second;
        if (std::find(unhashed_.begin(), unhashed_.end(), v) != unhashed_.end()) return false;
        unhashed_.push_back(v);
        return true;
    }

private:
    Set hashed_;
    std::vector<Value> unhashed_;
};

// Whether the value met on a dotted removal path holds the segment, as a membership test
// does: equal keys or items, or a substring of a text. Other kinds raise TypeError.
bool holdsSegment(const Value& node, const Value& segment) {
    switch (node.kind()) {
        case Value::Kind::Map: return node.asMap().contains(segment);
        case Value::Kind::Set: return node.asSet().contains(segment);
        case Value::Kind::List:
        case Value::Kind::Tuple: {
            const auto& items = sequenceItems(node);
            return std::find(items.begin(), items.end(), segment) != items.end();
        }
        case Value::Kind::Text: return node.asText().find(segment.asText()) != std::string::npos;
        default: throw TypeError("argument of type '" + node.typeName() + "' is not iterable");
    }
}

// Removes the entry at the end of a dotted path; only that entry goes.
void removePath(const Value& root, std::string_view path, bool ignoreCase) {
    const std::vector<std::string_view> segments = splitPath(path);
    Value node = root;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        Value key;
        if (ignoreCase) {
            if (!node.isMap()) throw AttributeError("'" + node.typeName() + "' object has no attribute 'keys'");
            auto it = findVariant(node.asMap(), segments[i]);
            if (it == node.asMap().end()) return;
            key = it->first;
        } else {
            key = segmentKey(segments[i]);
            if (!holdsSegment(node, key)) return;
            if (!node.isMap()) {
                if (last) throw TypeError("'" + node.typeName() + "' object does not support item deletion");
                throw AttributeError("'" + node.typeName() + "' object has no attribute 'get'");
            }
        }
        Map& map = node.asMap();
        if (last) {
            map.erase(key);
            return;
        }
        Value next = *map.lookup(key);
        node = std::move(next);
    }
}

thread_local std::vector<const Map*> tlFlattening;

Value fold(const Value& v, bool ignoreCase) {
    if (ignoreCase && v.isText()) return trustedText(unicode::lower(v.asText()));
    return v;
}

bool textEqualsFolded(const std::string& stored, std::string_view loweredKey) {
    if (unicode::isAscii(stored)) {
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
    auto it = findVariant(map, loweredKey);
    return it == map.end() ? nullptr : &it->second;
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

}  // namespace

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

void setInMap(Map& map, const Value& key, const Value& val, bool ignoreCase) {
    // Copies: the caller's key or value may live inside `map` and move when it grows.
    const Value v = val;
    if (Value* stored = map.lookup(key)) {  // raises TypeError for an unhashable key
        *stored = v;
        return;
    }
    if (!key.isText()) return;
    const std::string& text = key.asText();
    if (text.find('.') == std::string::npos) {
        const Value k = key;
        if (ignoreCase) {
            const std::string lowered = unicode::lower(text);
            for (auto it = map.begin(); it != map.end(); ++it)
                if (it->first.isText() && textEqualsFolded(it->first.asText(), lowered)) it.value() = v;
        }
        map[k] = v;
        return;
    }

    const std::vector<std::string_view> segments = splitPath(text);
    Map* node = &map;
    Value child;  // keeps the map being written alive
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const Value segment = segmentKey(segments[i]);
        const Value* found = nullptr;
        if (ignoreCase) {
            const std::string lowered = unicode::lower(segments[i]);
            for (auto it = node->begin(); it != node->end() && !found; ++it)
                if (it->second.isMap() && it->first.isText() && textEqualsFolded(it->first.asText(), lowered))
                    found = &it->second;
        } else if (const Value* stored = node->lookup(segment); stored && stored->isMap()) {
            found = stored;
        }
        if (found) {
            child = *found;
        } else {
            child = Value(Map{});
            (*node)[segment] = child;
        }
        node = &child.asMap();
    }
    (*node)[segmentKey(segments.back())] = v;
}

void setInSet(Set& set, const Value& item, bool ignoreCase) {
    const Value probe = fold(item, ignoreCase);
    bool present = false;
    if (probeFor(probe) == Probe::Lookup) {
        if (ignoreCase && probe.isText()) {
            for (const Value& member : set)
                if (member.isText() && textEqualsFolded(member.asText(), probe.asText())) {
                    present = true;
                    break;
                }
        } else {
            present = set.contains(probe);
        }
    }
    if (!present) set.insert(item);  // a set item cannot be a member: TypeError
}

void replaceFirst(List& list, const Value& item, bool ignoreCase) {
    const Value probe = fold(item, ignoreCase);
    const bool foldText = ignoreCase && probe.isText();
    for (std::size_t i = 0, n = list.size(); i < n; ++i) {
        if (foldedEquals(list[i], probe, foldText)) {
            list[i] = item;
            return;
        }
    }
}

void mergeInto(Map& target, const Map& source) {
    if (&target == &source) return;
    for (const auto& [key, val] : source) target[key] = val;
}

void addItems(const Value& arr, const Value& items, bool ignoreCase) {
    if (!(arr.isList() || arr.isSet()) || !items.isSequence()) return;
    // A container given its own items reads them from a snapshot.
    Value source = items;
    if (items.sameObject(arr)) {
        std::vector<Value> snapshot = items.items();
        source = Tuple(snapshot.begin(), snapshot.end());
    }

    if (!ignoreCase) {
        if (arr.isList()) {
            List& list = arr.asList();
            forEachItem(source, [&](const Value& item) { list.push_back(item); });
        } else {
            // Every item must be able to be a member before any is added.
            if (!source.isSet()) forEachItem(source, [](const Value& item) { (void)item.hash(); });
            Set& set = arr.asSet();
            forEachItem(source, [&](const Value& item) { set.insert(item); });
        }
        return;
    }

    Set forms;  // the folded forms present; an unhashable item raises TypeError
    forEachItem(arr, [&](const Value& item) { forms.insert(fold(item, true)); });
    forEachItem(source, [&](const Value& item) {
        Value form = fold(item, true);
        if (probeFor(form) == Probe::Lookup && forms.contains(form)) return;
        if (arr.isList()) arr.asList().push_back(item);
        else arr.asSet().insert(item);
        forms.insert(std::move(form));
    });
}

void remove(const Value& arr, const Value& key, bool ignoreCase, bool flagIsTrue) {
    if (!(arr.isMap() || arr.isList() || arr.isSet())) return;
    const bool ic = ignoreCase && key.isText();
    const Value k = fold(key, ic);
    const auto matches = [&](const Value& item) { return foldedEquals(item, k, ic); };

    if (arr.isList()) {
        std::erase_if(arr.asList(), matches);
        return;
    }
    if (arr.isSet()) {
        Set& set = arr.asSet();
        std::vector<Value> gone;
        std::copy_if(set.begin(), set.end(), std::back_inserter(gone), matches);
        for (const Value& member : gone) set.erase(member);
        return;
    }

    Map& map = arr.asMap();
    if (map.contains(k)) {  // raises TypeError for an unhashable key
        map.erase(k);
        return;
    }
    if (!k.isText()) return;
    const std::string& text = k.asText();
    if (text.find('.') != std::string::npos) {
        removePath(arr, text, ic);
        return;
    }
    if (!flagIsTrue) return;
    std::vector<Value> variants;
    for (const auto& [stored, val] : map)
        if (stored.isText() && textEqualsFolded(stored.asText(), text)) variants.push_back(stored);
    for (const Value& variant : variants) map.erase(variant);
}

Value flatKey(const std::string& prefix, const Value& key, std::string_view suffix) {
    std::string out = prefix;
    out += key.str();
    out += suffix;
    return trustedText(std::move(out));
}

FlattenGuard::FlattenGuard(const Value& arr) {
    if (arr.isNone()) throw AttributeError("'NoneType' object has no attribute 'items'");
    const Map* map = &arr.asMap();
    if (std::find(tlFlattening.begin(), tlFlattening.end(), map) != tlFlattening.end())
        throw RuntimeError("maximum recursion depth exceeded: the map holds itself");
    if (tlFlattening.size() >= detail::kMaxNesting) detail::nestingTooDeep("while flattening a map");
    tlFlattening.push_back(map);
}

FlattenGuard::~FlattenGuard() { tlFlattening.pop_back(); }

SequenceMerge::SequenceMerge(const Value& arr1, const Value& arr2) {
    if (isNonEmptySequence(arr1)) {
        kind_ = arr1.kind();
        work = arr1.deepCopy();
    }
    if (isNonEmptySequence(arr2)) {
        if (kind_ == Value::Kind::None) kind_ = arr2.kind();
        if (work.isTuple()) work = Value(List(work.asTuple().begin(), work.asTuple().end()));
        else if (work.isNone()) work = Value(List{});
        addsSecond_ = true;
    }
}

Value SequenceMerge::finish() {
    if (work.isNone() || work.kind() == kind_) return std::move(work);
    std::vector<Value> items = work.items();
    switch (kind_) {
        case Value::Kind::Tuple: return Tuple(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        case Value::Kind::Set: {
            Set set;
            for (Value& item : items) set.insert(std::move(item));  // unhashable items: TypeError
            return set;
        }
        default: return List(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
}

Value unique(const Value& arr, bool ignoreCase) {
    std::vector<Value> items;
    switch (arr.kind()) {
        case Value::Kind::Map:
            ignoreCase = true;
            items.reserve(arr.asMap().size());
            for (const auto& [key, val] : arr.asMap()) items.push_back(key);
            break;
        case Value::Kind::List:
        case Value::Kind::Tuple:
        case Value::Kind::Set: items = arr.deepCopy().items(); break;
        case Value::Kind::Text: items = iterate(arr); break;
        case Value::Kind::Bytes: items = iterate(arr); break;
        default: throw TypeError("'" + arr.typeName() + "' object is not iterable");
    }

    std::vector<Value> kept;
    Seen seen;
    for (Value& item : items)
        if (seen.add(ignoreCase ? fold(item, true) : item)) kept.push_back(std::move(item));

    switch (arr.kind()) {
        case Value::Kind::Map: {
            const Map& source = arr.asMap();
            Map result;
            for (Value& key : kept) {
                Value val = *source.lookup(key);
                result.insert({std::move(key), std::move(val)});
            }
            return result;
        }
        case Value::Kind::Tuple: return Tuple(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        case Value::Kind::Set: return Set(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        case Value::Kind::Text: return trustedText(Value(List(kept.begin(), kept.end())).str());
        case Value::Kind::Bytes: {
            std::string bytes;
            for (const Value& b : kept) bytes += static_cast<char>(b.asInt());
            return Bytes(std::move(bytes));
        }
        default: return List(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    }
}

Value chunk(const Value& arr, const Value& length) {
    std::vector<Value> items;
    switch (arr.kind()) {
        case Value::Kind::None: break;
        case Value::Kind::List: items = std::move(static_cast<std::vector<Value>&>(arr.deepCopy().asList())); break;
        case Value::Kind::Tuple:
        case Value::Kind::Set: items = arr.deepCopy().items(); break;
        case Value::Kind::Map:
            for (const auto& [key, val] : arr.asMap()) items.push_back(key.deepCopy());
            break;
        case Value::Kind::Text: items = iterate(arr); break;
        case Value::Kind::Bytes: items = iterate(arr); break;
        default: throw TypeError("object of type '" + arr.typeName() + "' has no len()");
    }
    List chunks;
    if (items.empty()) return chunks;
    if (!length.isInt() && !length.isBool())
        throw TypeError("'" + length.typeName() + "' object cannot be interpreted as an integer");
    const std::int64_t step = length.asInt();
    if (step == 0) throw ValueError("chunk length must not be zero");
    if (step < 0) return chunks;
    const auto width = static_cast<std::size_t>(step);
    for (std::size_t start = 0; start < items.size(); start += width) {
        const std::size_t end = start + std::min(width, items.size() - start);
        chunks.emplace_back(List(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
                                 std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return chunks;
}

Value search(const Value& arr, const Value& val, bool ignoreCase) {
    const Value probe = fold(val, ignoreCase);
    const bool foldText = ignoreCase && probe.isText();
    if (arr.isMap()) {
        for (const auto& [key, candidate] : arr.asMap())
            if (foldedEquals(candidate, probe, foldText)) return key;
    } else if (arr.isList() || arr.isTuple()) {
        const auto& items = sequenceItems(arr);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (foldedEquals(items[i], probe, foldText)) return static_cast<std::int64_t>(i);
    }
    return Value();
}

}  // namespace detail::listkit
}  // namespace Quendrix
