#include "Quendrix/helper/_listkit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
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

[[gnu::noinline]] bool fullFoldEquals(const std::string& stored, std::string_view loweredKey) {
    return unicode::lower(stored) == loweredKey;
}

// Whether the lower-case form of `stored` is `loweredKey`. An ASCII character folds on its
// own, to one byte, and no character folds to nothing, so while the stored bytes are ASCII
// the first difference decides, and so does running out of either side. The first byte
// beyond ASCII hands the whole text to the full mapping, which may depend on the
// characters around it.
inline bool foldsTo(const std::string& stored, std::string_view loweredKey) {
    const std::size_t n = std::min(stored.size(), loweredKey.size());
    const char* s = stored.data();
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return fullFoldEquals(stored, loweredKey);
        if (static_cast<unsigned char>(c - 'A') < 26) c |= 0x20;
        if (c != static_cast<unsigned char>(loweredKey[i])) return false;
    }
    return stored.size() == loweredKey.size();
}

bool foldedEquals(const Value& item, const Value& key, bool ignoreCase) {
    if (ignoreCase && item.isText() && key.isText()) return foldsTo(item.asText(), key.asText());
    return item == key;
}

// The first text key of `map`, in order, whose lower-case form equals `loweredKey`. Most
// keys differ from it in their first byte, which is tested before anything else (the byte
// after the end of an empty text is its terminating NUL).
Map::const_iterator findVariant(const Map& map, std::string_view loweredKey) {
    const auto end = map.end();
    if (loweredKey.empty()) {
        for (auto it = map.begin(); it != end; ++it)
            if (const std::string* text = it->first.textIf(); text && foldsTo(*text, loweredKey)) return it;
        return end;
    }
    const auto first = static_cast<unsigned char>(loweredKey.front());
    for (auto it = map.begin(); it != end; ++it) {
        const std::string* text = it->first.textIf();
        if (!text) continue;
        auto c = static_cast<unsigned char>(text->data()[0]);
        if (static_cast<unsigned char>(c - 'A') < 26) c |= 0x20;
        if (c != first && c < 0x80) continue;
        if (foldsTo(*text, loweredKey)) return it;
    }
    return end;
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

namespace {
// Whether `text` holds a byte beyond ASCII or an upper-case ASCII letter: eight bytes at a
// time (for ASCII bytes, adding 0x3F sets the top bit from 'A' up, adding 0x25 from '[' up).
bool needsLowering(std::string_view text) noexcept {
    constexpr std::uint64_t top = 0x8080808080808080ULL;
    const auto flagged = [](std::uint64_t w) {
        return (w & top) || (((w + 0x3F3F3F3F3F3F3F3FULL) & ~(w + 0x2525252525252525ULL)) & top);
    };
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (flagged(w)) return true;
    }
    for (; n; ++p, --n) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

// The lower-case form of `text`: `text` itself when it is already lower-case ASCII, else
// the form made in `buffer`.
std::string_view lowered(std::string_view text, std::string& buffer) {
    if (!needsLowering(text)) return text;
    buffer = unicode::lower(text);
    return buffer;
}
}  // namespace

}  // namespace

const Value* findKeyIgnoreCase(const Map& map, std::string_view loweredKey) {
    auto it = findVariant(map, loweredKey);
    return it == map.end() ? nullptr : &it->second;
}

namespace {

const Value* walkPath(const Value& arr, std::string_view path, bool ignoreCase) {
    const Value* node = &arr;
    const char* const end = path.data() + path.size();
    for (const char* start = path.data();;) {
        const char* dot = start;
        while (dot != end && *dot != '.') ++dot;  // segments are short: no library call
        const std::string_view segment(start, static_cast<std::size_t>(dot - start));
        if (!node->isMap()) return nullptr;
        const Map& map = node->asMap();
        node = ignoreCase ? findKeyIgnoreCase(map, segment) : map.lookup(segment);
        if (!node) return nullptr;
        if (dot == end) return node;
        start = dot + 1;
    }
}

}  // namespace

bool has(const Value& arr, const Value& key, bool ignoreCase) {
    if (!arr.isMap() && !arr.isSequence()) return false;

    if (arr.isMap()) {
        const Map& map = arr.asMap();
        const std::string* text = key.textIf();
        if (!text) {
            if (probeFor(key) == Probe::Lookup && map.contains(key)) return true;
            return false;
        }
        std::string buffer;
        const std::string_view k = ignoreCase ? lowered(*text, buffer) : std::string_view(*text);
        if (ignoreCase ? findKeyIgnoreCase(map, k) != nullptr : map.lookup(k) != nullptr) return true;
        if (k.find('.') == std::string_view::npos) return false;
        return walkPath(arr, k, ignoreCase) != nullptr;
    }

    Value k = fold(key, ignoreCase);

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

namespace {
// get on a map: the key itself (lower-cased when `ignoreCase`), then its case variants or
// its dotted path. Text is looked up as bytes, never copied into a Value.
Value getFromMap(const Value& arr, const Value& key, const Value& default_, bool ignoreCase) {
    const Map& map = arr.asMap();
    const std::string* text = key.textIf();
    if (!text) {
        const Value* v = map.lookup(key);  // raises TypeError for an unhashable key
        return v ? *v : default_;
    }
    std::string buffer;
    const std::string_view k = ignoreCase ? lowered(*text, buffer) : std::string_view(*text);
    if (const Value* v = map.lookup(k)) return *v;
    const Value* v = nullptr;
    if (k.find('.') == std::string_view::npos) {
        if (ignoreCase) v = findKeyIgnoreCase(map, k);
    } else {
        v = walkPath(arr, k, ignoreCase);
    }
    return v ? *v : default_;
}
}  // namespace

Value get(const Value& arr, const Value& key, const Value& default_, bool ignoreCase) {
    if (!arr.isMap() && !arr.isSequence()) return default_;
    bool ic = ignoreCase && key.isText();
    if (arr.isMap()) return getFromMap(arr, key, default_, ic);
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

    return default_;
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
                if (it->first.isText() && foldsTo(it->first.asText(), lowered)) it.value() = v;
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
                if (it->second.isMap() && it->first.isText() && foldsTo(it->first.asText(), lowered))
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

namespace {

// Writes entries as setInMap does with ignoreCase, keeping, for every map it writes, the
// positions of its text keys by lower-case form. The index of a map is built on its first
// write and stays true because, while the writer works, the maps change only through it and
// lose no key. Each write then costs the length of its key and the number of its case
// variants, not the size of the map.
class FoldedWriter {
public:
    void set(const Value& owner, const Value& key, const Value& val) {
        const Value v = val;
        Map& map = owner.asMap();
        if (Value* stored = map.lookup(key)) {  // raises TypeError for an unhashable key
            *stored = v;
            return;
        }
        const std::string* text = key.textIf();
        if (!text) return;
        if (text->find('.') == std::string::npos) {
            std::vector<std::size_t>& variants = indexOf(owner)[unicode::lower(*text)];
            for (std::size_t position : variants) map.nth(position).value() = v;
            append(map, variants, key, v);
            return;
        }

        const std::vector<std::string_view> segments = splitPath(*text);
        Value node = owner;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            Map& current = node.asMap();
            std::vector<std::size_t>& variants = indexOf(node)[unicode::lower(segments[i])];
            Value child;
            for (std::size_t position : variants) {
                if (const Value& held = current.nth(position)->second; held.isMap()) {
                    child = held;
                    break;
                }
            }
            if (child.isNone()) {
                child = Value(Map{});
                const Value segment = segmentKey(segments[i]);
                if (Value* stored = current.lookup(segment)) *stored = child;  // a value that is no map
                else append(current, variants, segment, child);
            }
            node = std::move(child);
        }
        const Value last = segmentKey(segments.back());
        Map& current = node.asMap();
        if (Value* stored = current.lookup(last)) *stored = v;
        else append(current, indexOf(node)[unicode::lower(segments.back())], last, v);
    }

private:
    using Positions = std::unordered_map<std::string, std::vector<std::size_t>>;
    struct Index {
        Value owner;  // holds the map, so that its address is never reused by another
        Positions positions;
    };

    // Adds a key that `map` does not hold, last, and records its position.
    static void append(Map& map, std::vector<std::size_t>& variants, const Value& key, const Value& val) {
        variants.push_back(map.size());
        map.insert({key, val});
    }

    Positions& indexOf(const Value& owner) {
        const Map* map = &owner.asMap();
        auto [it, added] = indexes_.try_emplace(map);
        if (added) {
            it->second.owner = owner;
            std::size_t position = 0;
            for (const auto& [key, val] : *map) {
                if (const std::string* text = key.textIf()) it->second.positions[unicode::lower(*text)].push_back(position);
                ++position;
            }
        }
        return it->second.positions;
    }

    std::unordered_map<const Map*, Index> indexes_;
};

}  // namespace

void setAllInMap(const Value& target, const Map& entries, bool ignoreCase) {
    if (!ignoreCase) {
        for (const auto& [key, val] : entries) setInMap(target.asMap(), key, val, false);
        return;
    }
    FoldedWriter writer;
    for (const auto& [key, val] : entries) writer.set(target, key, val);
}

void setInSet(Set& set, const Value& item, bool ignoreCase) {
    const Value probe = fold(item, ignoreCase);
    bool present = false;
    if (probeFor(probe) == Probe::Lookup) {
        if (ignoreCase && probe.isText()) {
            for (const Value& member : set)
                if (member.isText() && foldsTo(member.asText(), probe.asText())) {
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

}  // namespace detail::listkit

void IgnoreCaseAppender::add(const Value& item) {
    if (list_.isList() && item.hashable() && indexed()) {
        List& list = list_.asList();
        Value form = detail::listkit::fold(item, true);
        const auto it = first_.find(form);
        if (it == first_.end()) {
            list.push_back(item);
            first_.emplace(std::move(form), list.size() - 1);
            size_ = list.size();
            return;
        }
        if (detail::listkit::foldedEquals(list[it->second], form, form.isText())) {
            list[it->second] = item;
            return;
        }
    }
    size_ = kNone;  // the list changed behind the index, or is not for it
    Arr::appendIgnoreCase(list_, item);
}

void IgnoreCaseAppender::append(const Value& item) {
    if (!list_.isList()) return;
    List& list = list_.asList();
    const bool wasIndexed = size_ == list.size();
    list.push_back(item);
    if (!wasIndexed) return;
    if (!item.hashable()) {
        size_ = kNone;
        return;
    }
    first_.try_emplace(detail::listkit::fold(item, true), list.size() - 1);
    size_ = list.size();
}

bool IgnoreCaseAppender::indexed() {
    const List& list = list_.asList();
    if (size_ == list.size()) return true;
    first_.clear();
    size_ = kNone;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].hashable()) return false;
        first_.try_emplace(detail::listkit::fold(list[i], true), i);
    }
    size_ = list.size();
    return true;
}

namespace detail::listkit {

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
        if (stored.isText() && foldsTo(stored.asText(), text)) variants.push_back(stored);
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

namespace {

bool isContainer(const Value& v) { return v.isList() || v.isTuple() || v.isSet() || v.isMap(); }

// Whether an item of the sequence `v` is a container.
bool holdsContainers(const Value& v) {
    if (v.isList()) return std::any_of(v.asList().begin(), v.asList().end(), isContainer);
    if (v.isTuple()) return std::any_of(v.asTuple().begin(), v.asTuple().end(), isContainer);
    return v.isSet() && std::any_of(v.asSet().begin(), v.asSet().end(), isContainer);
}

// The lists, sets and maps that make up the sequence `v` (each once; tuples are walked
// through), or none when no item of `v` is a container: `v` then holds no cycle.
std::vector<Value> containersIn(const Value& v) {
    std::vector<Value> found;
    if (!holdsContainers(v)) return found;
    std::vector<const Value*> pending{&v};
    std::unordered_set<const void*> seen;
    while (!pending.empty()) {
        const Value& at = *pending.back();
        pending.pop_back();
        const void* self = containerAddress(at);
        if (!self || !seen.insert(self).second) continue;
        forEachHeld(at, [&](const Value& held) { pending.push_back(&held); });
        if (!at.isTuple()) found.push_back(at);
    }
    return found;
}

}  // namespace

SequenceMerge::SequenceMerge(const Value& arr1, const Value& arr2) {
    if (isNonEmptySequence(arr1)) {
        kind_ = arr1.kind();
        work = arr1.deepCopy();
        copied_ = containersIn(work);
    }
    if (isNonEmptySequence(arr2)) {
        if (kind_ == Value::Kind::None) kind_ = arr2.kind();
        if (work.isTuple()) work = Value(List(work.asTuple().begin(), work.asTuple().end()));
        else if (work.isNone()) work = Value(List{});
        addsSecond_ = true;
    }
}

SequenceMerge::~SequenceMerge() {
    if (finished_) return;
    for (Value& v : copied_) {
        if (v.isList()) v.asList().clear();
        else if (v.isMap()) v.asMap().clear();
        else if (v.isSet()) v.asSet().clear();
    }
}

Value SequenceMerge::finish() {
    Value result;
    if (work.isNone() || work.kind() == kind_) {
        result = std::move(work);
    } else {
        std::vector<Value> items = work.items();
        switch (kind_) {
            case Value::Kind::Tuple:
                result = Tuple(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
                break;
            case Value::Kind::Set: {
                Set set;
                for (Value& item : items) set.insert(std::move(item));  // unhashable items: TypeError
                result = std::move(set);
                break;
            }
            default: result = List(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        }
    }
    finished_ = true;
    return result;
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
