/*
 * Value holds each kind in one variant, with containers behind shared pointers so that copies of a
 * Value share one container. A map can be built in a single allocation that holds its shared
 * owner, the map, and an arena for the map's buckets and entries. Releasing a container held alone
 * goes through a per-thread queue, so nested containers are destroyed without deep recursion.
 * Printing, deep copying and comparing stop with an error past detail::kMaxNesting levels. Hashing
 * agrees with equality across the numeric kinds.
 */
#include "Quendrix/core/value.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/nesting.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

// ---------------------------------------------------------------------------------------
// Object and Function

Object::~Object() = default;
std::string Object::typeName() const { return "object"; }
// Uses typeName(), so the printed form carries the type's own name, as in "<object object>" for a
// plain Object.
std::string Object::repr() const {
    std::string out = "<";
    out += typeName();
    out += " object>";
    return out;
}
bool Object::isCallable() const noexcept { return false; }

Function::Function(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
Function::~Function() = default;
// Calls the stored function with the argument list; its result or exception passes straight
// through.
Value Function::operator()(const List& args) const { return fn_(args); }
std::string Function::typeName() const { return "method"; }
// Prints as "<bound method NAME>", with the name given at construction.
std::string Function::repr() const { return "<bound method " + name_ + ">"; }
bool Function::isCallable() const noexcept { return true; }

// ---------------------------------------------------------------------------------------
// UTF-8 validation

bool isValidUtf8(std::string_view s) noexcept {
    // Walks the bytes once. ASCII runs are skipped a word or a byte at a time, and each other lead
    // byte is checked along with its continuation bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    while (p < end) {
        // A run of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // Any byte with its top bit set ends the fast run; the byte loop below then stops at
            // exactly that byte.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        if (p == end) return true;
        const unsigned char c = *p;
        std::size_t extra;
        char32_t cp;
        // Accepts valid lead bytes only: C0 and C1 could start only overlong two-byte forms, and
        // F5 and above only code points past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        // The lead byte needs `extra` more bytes after it, so having no more than `extra` bytes
        // left from the lead means the sequence is cut off.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = p[k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects what the lead byte alone does not: E0 80 80 decodes to 0, below 0x800
        // (overlong); ED A0 80 decodes to 0xD800 (a surrogate); F4 90 80 80 decodes to 0x110000
        // (past the last code point).
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

void Value::invalidText() { throw EncodingError("text is not valid UTF-8"); }

// ---------------------------------------------------------------------------------------
// Construction

namespace {
// Unsigned values above INT64_MAX do not fit the stored integer: 9223372036854775808 raises
// ValueError, while 9223372036854775807 is kept.
std::int64_t checkedInt64(unsigned long v) {
    if (v > static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max()))
        throw ValueError("integer " + std::to_string(v) + " is out of the 64-bit range");
    return static_cast<std::int64_t>(v);
}
}  // namespace

Value::Value(unsigned long v) : v_(checkedInt64(v)) {}
Value::Value(unsigned long long v) : Value(static_cast<unsigned long>(v)) {}
// Containers are held through shared pointers, so copies of the Value share the one container; a
// tuple is held as const.
Value::Value(List v) : v_(std::make_shared<List>(std::move(v))) {}
Value::Value(Tuple v) : v_(std::shared_ptr<const Tuple>(std::make_shared<Tuple>(std::move(v)))) {}
Value::Value(Set v) : v_(std::make_shared<Set>(std::move(v))) {}
Value::Value(Map v) : v_(std::make_shared<Map>(std::move(v))) {}
// A null pointer is not kept as a container; the storage is reset to its default-constructed state
// instead.
Value::Value(std::shared_ptr<List> v) : v_(std::move(v)) { if (!std::get<std::shared_ptr<List>>(v_)) v_ = {}; }
Value::Value(std::shared_ptr<Set> v) : v_(std::move(v)) { if (!std::get<std::shared_ptr<Set>>(v_)) v_ = {}; }
Value::Value(std::shared_ptr<Map> v) : v_(std::move(v)) { if (!std::get<std::shared_ptr<Map>>(v_)) v_ = {}; }
Value::Value(std::shared_ptr<const Tuple> v) : v_(std::move(v)) {
    if (!std::get<std::shared_ptr<const Tuple>>(v_)) v_ = {};
}
Value::Value(std::shared_ptr<Object> v) : v_(std::move(v)) {
    if (!std::get<std::shared_ptr<Object>>(v_)) v_ = {};
}

Value Value::newMap(std::size_t capacity) {
    // Room for a row's worth of entries goes in the owner's block; a larger map is reserved
    // on the heap, where a size beyond any map raises as reserve does.
    constexpr std::size_t kRoomInBlock = 1024;
    // A capacity of 0 never takes the block path; it gives a plain heap map with nothing reserved.
    if (capacity && capacity <= kRoomInBlock) return Value(detail::mapInOneBlock(capacity));
    auto map = std::make_shared<Map>();
    if (capacity) map->reserve(capacity);
    return Value(std::move(map));
}

// ---------------------------------------------------------------------------------------
// Maps made in one block

namespace {
// What the block of a map made in one allocation holds after the owner: the room for the
// bucket array and for the entries; the arena is filled in when the block is allocated.
struct BlockPlan {
    // Bytes for the bucket array and for the entries. `arena` is set by allocate and then read by
    // construct.
    std::size_t bucketBytes;
    std::size_t entryBytes;
    detail::MapArena* arena = nullptr;
};

// Rounds up to the strictest fundamental alignment so that every part of the block starts aligned.
// With an alignment of 16, 17 becomes 32 and 32 stays 32.
constexpr std::size_t roundUp(std::size_t n) noexcept {
    constexpr std::size_t align = alignof(std::max_align_t);
    return (n + align - 1) / align * align;
}

// The allocator std::allocate_shared makes the owner with: the owner (its counts and the
// map), then the arena and its two areas, in one block; and the map built in it, with the
// arena as its allocator's. The plan is read only while the owner is made: the copy the
// owner keeps to release itself uses deallocate and destroy alone.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockPlan* plan;

    explicit BlockAllocator(BlockPlan* p) noexcept : plan(p) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) noexcept : plan(other.plan) {}

    // Lays out one block as owner, arena, bucket area and entry area, each offset rounded up. It
    // builds the arena in place over the two areas and returns the block's start as the owner's
    // storage.
    T* allocate(std::size_t n) {
        const std::size_t arenaAt = roundUp(n * sizeof(T));
        const std::size_t bucketsAt = roundUp(arenaAt + sizeof(detail::MapArena));
        const std::size_t entriesAt = roundUp(bucketsAt + plan->bucketBytes);
        // One allocation for everything. The owner's part is n * sizeof(T), because
        // allocate_shared rebinds this allocator to its own control-block type rather than to Map.
        auto* block = static_cast<char*>(::operator new(entriesAt + plan->entryBytes));
        plan->arena = ::new (block + arenaAt)
            detail::MapArena(block + bucketsAt, plan->bucketBytes, block + entriesAt, plan->entryBytes);
        return reinterpret_cast<T*>(block);
    }
    // The arena and the areas are trivially destructible: the block goes as a whole.
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

    // A copy of the prototype: made empty on the arena, then assigned, so that its bucket
    // array and entries are copied into the areas as they are (no key is hashed again).
    void construct(Map* map, const Map& prototype) {
        ::new (map) Map(detail::MapAllocator<detail::MapEntry>(plan->arena));
        // If the copy throws, the half-made map is destroyed before the exception goes on, so
        // allocate_shared can free the block with no live map in it.
        try {
            *map = prototype;
        } catch (...) {
            map->~Map();
            throw;
        }
    }
    // An empty map with room for `capacity` entries and their buckets.
    void construct(Map* map, std::size_t buckets, std::size_t capacity) {
        ::new (map) Map(buckets, detail::MapAllocator<detail::MapEntry>(plan->arena));
        map->reserve(capacity);  // the entries' area; the buckets are already enough
    }
    void destroy(Map* map) noexcept { map->~Map(); }

    // Any two allocators compare equal, because deallocate needs no plan, so any copy can free a
    // block that another allocated.
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
};
}  // namespace

// Sizes the two areas from the prototype's bucket count and entry count. `plan` lives on the stack
// and is read only during allocate_shared.
std::shared_ptr<Map> detail::mapInOneBlock(const Map& prototype) {
    BlockPlan plan{prototype.bucket_count() * sizeof(MapBucket), prototype.size() * sizeof(MapEntry)};
    return std::allocate_shared<Map>(BlockAllocator<Map>(&plan), prototype);
}

std::shared_ptr<Map> detail::mapInOneBlock(std::size_t capacity) {
    // As many buckets as Map::reserve(capacity) asks for: a power of two at or above
    // capacity / max_load_factor().
    static const float maxLoad = Map().max_load_factor();
    // Worked case: with a max load factor of 1, a capacity of 10 wants 10 buckets, and the loop
    // doubles 1 up to 16.
    const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<float>(capacity) / maxLoad));
    std::size_t buckets = 1;
    while (buckets < wanted) buckets *= 2;
    BlockPlan plan{buckets * sizeof(MapBucket), capacity * sizeof(MapEntry)};
    return std::allocate_shared<Map>(BlockAllocator<Map>(&plan), buckets, capacity);
}

// ---------------------------------------------------------------------------------------
// Destruction

namespace {
// Relies on List, Tuple, Set and Map being consecutive kinds.
bool isContainer(const Value& v) noexcept { return v.kind() >= Value::Kind::List && v.kind() <= Value::Kind::Map; }

template <class Items>
bool anyContainer(const Items& items) noexcept {
    for (const Value& item : items)
        if (isContainer(item)) return true;
    return false;
}
}  // namespace

// Reports whether any item, or any key or value of a map, is itself a container. A false result
// lets a release skip the queue, since nothing inside can nest.
bool Value::holdsContainers() const noexcept {
    switch (kind()) {
        case Kind::List: return anyContainer(**std::get_if<std::shared_ptr<List>>(&v_));
        case Kind::Tuple: return anyContainer(**std::get_if<std::shared_ptr<const Tuple>>(&v_));
        case Kind::Set: return anyContainer(**std::get_if<std::shared_ptr<Set>>(&v_));
        case Kind::Map:
            for (const auto& [key, value] : **std::get_if<std::shared_ptr<Map>>(&v_))
                if (isContainer(key) || isContainer(value)) return true;
            return false;
        default: return false;
    }
}

// Whether ThreadSanitizer instruments this build (g++ and clang say so differently).
#if defined(__SANITIZE_THREAD__)
#define QUENDRIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDRIX_THREAD_SANITIZER 1
#endif
#endif
#ifndef QUENDRIX_THREAD_SANITIZER
#define QUENDRIX_THREAD_SANITIZER 0
#endif

// Releases a container without nesting destructors. When this value holds the only reference, the
// outermost call on the thread destroys it and queues each container inside it that was also held
// alone. It then destroys those one by one, so deep nesting costs queue entries rather than stack
// frames.
void Value::releaseContainer() noexcept {
    // The reference count of the container's shared pointer; any other kind has nothing to release
    // here.
    long holders = 0;
    switch (kind()) {
        case Kind::List: holders = std::get<std::shared_ptr<List>>(v_).use_count(); break;
        case Kind::Tuple: holders = std::get<std::shared_ptr<const Tuple>>(v_).use_count(); break;
        case Kind::Set: holders = std::get<std::shared_ptr<Set>>(v_).use_count(); break;
        case Kind::Map: holders = std::get<std::shared_ptr<Map>>(v_).use_count(); break;
        default: return;
    }
    // Shared with another holder (or moved from): dropping the reference is all there is.
    if (holders != 1) return;
#if QUENDRIX_THREAD_SANITIZER
    // ThreadSanitizer does not model fences: no item is read before the last reference is
    // dropped, and every container held alone takes the queue below.
#else
    // use_count() is a relaxed read: the fence orders this thread's reads of the items after
    // the writes other threads made before dropping their references, as the destructor's
    // own decrement would.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Holding no container (a row, an empty map), its own destructor is all there is, and
    // it cannot nest: no queue is needed.
    if (!holdsContainers()) return;
#endif
    // The containers to release on this thread, while the outermost release runs.
    static thread_local std::vector<Storage>* pending = nullptr;
    try {
        if (pending) {
            // Released later by the outermost release, once the container holding this
            // one is gone, so the destructors never nest more than a level.
            pending->push_back(std::move(v_));
            return;
        }
        // The queue allocates only when a container held alone is found inside this one, so
        // releasing a container of plain values (a row, an empty map) allocates nothing.
        std::vector<Storage> queue;
        // From here until `pending` is cleared, every container held alone that is released on
        // this thread, at any depth, lands in `queue`.
        pending = &queue;
        {
            Storage top = std::move(v_);
        }  // `top` is destroyed here; its items queue the containers they held alone
        // Worked case: a list of three lists, each held alone. Destroying `top` pushes the three
        // inner storages. Each turn pops one and destroys it, pushing any containers it held
        // alone, until none are left.
        while (!queue.empty()) {
            Storage last = std::move(queue.back());
            queue.pop_back();
        }  // `last` is destroyed here, the same way
        // Cleared before returning, so the next release on this thread starts a queue of its own.
        pending = nullptr;
    } catch (...) {
        // No memory for the queue: the container is released by recursion instead.
    }
}


// ---------------------------------------------------------------------------------------
// Kinds and typed access

const char* Value::kindName(Kind kind) noexcept {
    // The names used in typeName() and TypeError messages: "dict" for Map, "unicode" for Text and
    // "NoneType" for none.
    switch (kind) {
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Decimal: return "decimal.Decimal";
        case Kind::Text: return "unicode";
        case Kind::Bytes: return "bytes";
        case Kind::List: return "list";
        case Kind::Tuple: return "tuple";
        case Kind::Set: return "set";
        case Kind::Map: return "dict";
        case Kind::Date: return "datetime.date";
        case Kind::DateTime: return "datetime.datetime";
        case Kind::Object: return "object";
    }
    // Reached only by a kind outside the listed enumerators.
    return "object";
}

std::string Value::typeName() const {
    // An object reports its own typeName(); every other kind reports its kind name.
    if (isObject()) return std::get<std::shared_ptr<Object>>(v_)->typeName();
    return kindName(kind());
}

bool Value::isNumber() const noexcept {
    Kind k = kind();
    // Bool counts as a number, so equality and hashing treat True as 1.
    return k == Kind::Bool || k == Kind::Int || k == Kind::Float || k == Kind::Decimal;
}

namespace {
// The message reads like "expected bool, got list", naming the value's own type.
[[noreturn]] void wrongKind(const Value& v, const char* expected) {
    throw TypeError(std::string("expected ") + expected + ", got " + v.typeName());
}
}  // namespace

void Value::kindError(const char* expected) const { wrongKind(*this, expected); }

bool Value::asBool() const {
    if (!isBool()) wrongKind(*this, "bool");
    return std::get<bool>(v_);
}
// Bool widens to 0 or 1; any other kind but Int raises.
std::int64_t Value::asInt() const {
    if (isBool()) return std::get<bool>(v_) ? 1 : 0;
    if (!isInt()) wrongKind(*this, "int");
    return std::get<std::int64_t>(v_);
}
double Value::asFloat() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Float: return std::get<double>(v_);
        case Kind::Decimal: return std::get<Decimal>(v_).toDouble();
        // wrongKind never returns, so no value is needed after it.
        default: wrongKind(*this, "float");
    }
}
const Decimal& Value::asDecimal() const {
    if (!isDecimal()) wrongKind(*this, "decimal.Decimal");
    return std::get<Decimal>(v_);
}
const Bytes& Value::asBytes() const {
    if (!isBytes()) wrongKind(*this, "bytes");
    return std::get<Bytes>(v_);
}
const Tuple& Value::asTuple() const {
    if (!isTuple()) wrongKind(*this, "tuple");
    return *std::get<std::shared_ptr<const Tuple>>(v_);
}
Set& Value::asSet() const {
    if (!isSet()) wrongKind(*this, "set");
    return *std::get<std::shared_ptr<Set>>(v_);
}
const CalendarDate& Value::asDate() const {
    if (!isDate()) wrongKind(*this, "datetime.date");
    return std::get<CalendarDate>(v_);
}
const DateTime& Value::asDateTime() const {
    if (!isDateTime()) wrongKind(*this, "datetime.datetime");
    return std::get<DateTime>(v_);
}
const std::shared_ptr<Object>& Value::asObject() const {
    if (!isObject()) wrongKind(*this, "object");
    return std::get<std::shared_ptr<Object>>(v_);
}
std::shared_ptr<List> Value::listPtr() const {
    if (!isList()) wrongKind(*this, "list");
    return std::get<std::shared_ptr<List>>(v_);
}
std::shared_ptr<Set> Value::setPtr() const {
    if (!isSet()) wrongKind(*this, "set");
    return std::get<std::shared_ptr<Set>>(v_);
}
std::shared_ptr<Map> Value::mapPtr() const {
    if (!isMap()) wrongKind(*this, "dict");
    return std::get<std::shared_ptr<Map>>(v_);
}
std::shared_ptr<const Tuple> Value::tuplePtr() const {
    if (!isTuple()) wrongKind(*this, "tuple");
    return std::get<std::shared_ptr<const Tuple>>(v_);
}

// Copies the items into a new vector: a list or tuple in order, a set in its iteration order. Any
// other kind raises.
std::vector<Value> Value::items() const {
    switch (kind()) {
        case Kind::List: return asList();
        case Kind::Tuple: return asTuple();
        case Kind::Set: return {asSet().begin(), asSet().end()};
        default: wrongKind(*this, "list, tuple or set");
    }
}

// ---------------------------------------------------------------------------------------
// Truth

bool Value::truthOfOtherKinds() const noexcept {
    // None, zero numbers and empty text, bytes or containers are false; dates, datetimes and
    // objects are always true.
    switch (kind()) {
        case Kind::None: return false;
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<std::int64_t>(v_) != 0;
        case Kind::Float: return std::get<double>(v_) != 0.0;
        case Kind::Decimal: return !std::get<Decimal>(v_).isZero();
        case Kind::Text: return !std::get<std::string>(v_).empty();
        case Kind::Bytes: return !std::get<Bytes>(v_).data.empty();
        case Kind::List: return !std::get<std::shared_ptr<List>>(v_)->empty();
        case Kind::Tuple: return !std::get<std::shared_ptr<const Tuple>>(v_)->empty();
        case Kind::Set: return !std::get<std::shared_ptr<Set>>(v_)->empty();
        case Kind::Map: return !std::get<std::shared_ptr<Map>>(v_)->empty();
        case Kind::Date:
        case Kind::DateTime:
        case Kind::Object: return true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Text and printed forms

namespace {

std::string floatRepr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then the layout of the printed form: positional
    // notation for exponents -4 < e <= 16 (with ".0" for whole numbers), else d.dde+XX.
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double, in the form d.ddde±x.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool neg = sci.front() == '-';
    if (neg) sci.remove_prefix(1);
    std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::string_view expText = sci.substr(ePos + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    // `decpt` is how many digits stand before the decimal point. For example, 123.45 has digits
    // 12345 and exponent 2, so decpt is 3 and the result is "123.45".
    int decpt = exp10 + 1;
    auto ndigits = static_cast<int>(digits.size());
    std::string out = neg ? "-" : "";
    // Worked bounds: 0.0001 (decpt -3) prints as 0.0001 but 0.00001 (decpt -4) as 1e-05; 1e15
    // (decpt 16) prints as 1000000000000000.0 but 1e16 (decpt 17) as 1e+16.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // Below one: zeros follow the point. For example, 0.001 has digits 1 and decpt -2,
            // giving "0.001".
            out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
        } else if (decpt >= ndigits) {
            // Whole number: the digits are padded with zeros and ".0" is added, so 2.5e3 (digits
            // 25, decpt 4) gives "2500.0".
            out += digits + std::string(static_cast<std::size_t>(decpt - ndigits), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
                   digits.substr(static_cast<std::size_t>(decpt));
        }
    } else {
        out += digits.substr(0, 1);
        if (ndigits > 1) out += "." + digits.substr(1);
        int e = decpt - 1;
        char ebuf[16];
        // The exponent has a sign and at least two digits: -5 prints as e-05 and 16 as e+16.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        out += ebuf;
    }
    return out;
}

// Uses single quotes unless the text holds a ' and no ", as in it's, which then prints in double
// quotes with nothing escaped.
char quoteFor(std::string_view s) {
    bool single = s.find('\'') != std::string_view::npos;
    bool dbl = s.find('"') != std::string_view::npos;
    return single && !dbl ? '"' : '\'';
}

void hexEscape(std::string& out, const char* prefix, unsigned value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
    out += buf;
}

std::string textRepr(std::string_view s) {
    char q = quoteFor(s);
    std::string out(1, q);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t c = unicode::decode(s, pos);
        if (c == static_cast<char32_t>(q) || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') out += "\\t";
        else if (c == U'\n') out += "\\n";
        else if (c == U'\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) hexEscape(out, "\\x", c, 2);
        else if (c < 0x7F) out += static_cast<char>(c);
        else if (unicode::isPrintable(c)) out.append(s.substr(start, pos - start));
        else if (c <= 0xFF) hexEscape(out, "\\x", c, 2);
        else if (c <= 0xFFFF) hexEscape(out, "\\u", c, 4);
        else hexEscape(out, "\\U", c, 8);
    }
    out += q;
    return out;
}

// Bytes print with a b prefix and the same quote choice, and every byte outside printable ASCII
// becomes \xNN, so 0xFF gives \xff.
std::string bytesRepr(std::string_view s) {
    char q = quoteFor(s);
    std::string out = "b";
    out += q;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c >= 0x7F) hexEscape(out, "\\x", c, 2);
        else out += ch;
    }
    out += q;
    return out;
}

// Containers being printed on this thread, so a container holding itself prints as [...].
thread_local std::vector<const void*> tlPrinting;

// One container being printed; nesting past detail::kMaxNesting raises RuntimeError.
struct PrintGuard {
    // Whether this container is already being printed further out; such a guard pushes nothing and
    // pops nothing.
    bool recursive;
    explicit PrintGuard(const void* p) {
        recursive = std::find(tlPrinting.begin(), tlPrinting.end(), p) != tlPrinting.end();
        if (recursive) return;
        // The depth is checked before pushing, so the stack never holds more than kMaxNesting
        // entries.
        if (tlPrinting.size() >= detail::kMaxNesting) detail::nestingTooDeep("while getting the printed form");
        tlPrinting.push_back(p);
    }
    ~PrintGuard() {
        if (!recursive) tlPrinting.pop_back();
    }
};

template <class Range>
std::string joinRepr(const Range& r) {
    std::string out;
    bool first = true;
    for (const Value& v : r) {
        if (!first) out += ", ";
        first = false;
        out += v.repr();
    }
    return out;
}

}  // namespace

std::string Value::repr() const {
    switch (kind()) {
        case Kind::None: return "None";
        case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
        case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
        case Kind::Float: return floatRepr(std::get<double>(v_));
        case Kind::Decimal: return "Decimal('" + std::get<Decimal>(v_).str() + "')";
        case Kind::Text: return textRepr(std::get<std::string>(v_));
        case Kind::Bytes: return bytesRepr(std::get<Bytes>(v_).data);
        case Kind::List: {
            const List& l = asList();
            PrintGuard g(&l);
            // A list that holds itself prints its inner occurrence as [...]; the outer one prints
            // normally.
            if (g.recursive) return "[...]";
            return "[" + joinRepr(l) + "]";
        }
        case Kind::Tuple: {
            const Tuple& t = asTuple();
            PrintGuard g(&t);
            if (g.recursive) return "(...)";
            // A one-item tuple needs the trailing comma, as in (1,), to read as a tuple.
            return t.size() == 1 ? "(" + t[0].repr() + ",)" : "(" + joinRepr(t) + ")";
        }
        case Kind::Set: {
            const Set& s = asSet();
            // An empty set prints as set(), because {} is the empty map's form.
            if (s.empty()) return "set()";
            return "{" + joinRepr(s) + "}";
        }
        case Kind::Map: {
            const Map& m = asMap();
            PrintGuard g(&m);
            if (g.recursive) return "{...}";
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : m) {
                if (!first) out += ", ";
                first = false;
                out += k.repr() + ": " + v.repr();
            }
            return out + "}";
        }
        case Kind::Date: return std::get<CalendarDate>(v_).repr();
        case Kind::DateTime: return std::get<DateTime>(v_).repr();
        case Kind::Object: return std::get<std::shared_ptr<Object>>(v_)->repr();
    }
    return "";
}

// Text comes without quotes, decimals and dates in their own str forms, and every other kind as
// repr().
std::string Value::str() const {
    switch (kind()) {
        case Kind::Text: return std::get<std::string>(v_);
        case Kind::Decimal: return std::get<Decimal>(v_).str();
        case Kind::Date: return std::get<CalendarDate>(v_).str();
        case Kind::DateTime: return std::get<DateTime>(v_).str();
        default: return repr();
    }
}

// ---------------------------------------------------------------------------------------
// Deep copy

namespace {
using Memo = std::unordered_map<const void*, Value>;

// `depth` counts the containers around `v`.
Value deepCopyImpl(const Value& v, Memo& memo, std::size_t depth) {
    // The depth limit applies only to sequences and maps, and it is checked before the container
    // is entered.
    if (depth >= detail::kMaxNesting && (v.isSequence() || v.isMap())) detail::nestingTooDeep("while copying");
    switch (v.kind()) {
        case Value::Kind::List: {
            const List* src = &v.asList();
            // One copy per source container: an item shared twice stays shared in the copy, and a
            // list that holds itself becomes a copy that holds itself.
            if (auto it = memo.find(src); it != memo.end()) return it->second;
            auto copy = std::make_shared<List>();
            Value result(copy);
            // Recorded before the items are copied, so a path back to this list finds the copy in
            // progress.
            memo.emplace(src, result);
            copy->reserve(src->size());
            for (const Value& item : *src) copy->push_back(deepCopyImpl(item, memo, depth + 1));
            return result;
        }
        case Value::Kind::Tuple: {
            const Tuple* src = &v.asTuple();
            if (auto it = memo.find(src); it != memo.end()) return it->second;
            // A tuple is built whole and only then recorded.
            Tuple copy;
            copy.reserve(src->size());
            for (const Value& item : *src) copy.push_back(deepCopyImpl(item, memo, depth + 1));
            Value result(std::move(copy));
            memo.emplace(src, result);
            return result;
        }
        case Value::Kind::Set: {
            const Set* src = &v.asSet();
            if (auto it = memo.find(src); it != memo.end()) return it->second;
            auto copy = std::make_shared<Set>();
            Value result(copy);
            memo.emplace(src, result);
            for (const Value& item : *src) copy->insert(deepCopyImpl(item, memo, depth + 1));
            return result;
        }
        case Value::Kind::Map: {
            const Map* src = &v.asMap();
            if (auto it = memo.find(src); it != memo.end()) return it->second;
            auto copy = std::make_shared<Map>();
            Value result(copy);
            memo.emplace(src, result);
            for (const auto& [k, val] : *src) copy->insert({deepCopyImpl(k, memo, depth + 1), deepCopyImpl(val, memo, depth + 1)});
            return result;
        }
        default:
            return v;
    }
}
}  // namespace

Value Value::deepCopy() const {
    // A fresh memo for each call, so separate deep copies share nothing.
    Memo memo;
    return deepCopyImpl(*this, memo, 0);
}

// ---------------------------------------------------------------------------------------
// Hashing

namespace {
constexpr std::size_t kSeed = 0x9e3779b97f4a7c15ULL;

// Folds v into h with the seed and two shifts of h, so the result depends on the order of folding.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + kSeed + (h << 6) + (h >> 2)); }

// Multiplies the std::hash result by the seed, spreading nearby integers across the bits.
std::size_t hashInt(std::int64_t i) { return std::hash<std::int64_t>{}(i) * kSeed; }

// Equal numbers hash alike: whole values within 64 bits hash as that integer.
std::size_t hashDouble(double d) {
    // The bounds are -2^63 inclusive and 2^63 exclusive, the doubles whose whole value fits in
    // int64, so the cast is defined. 3.0 then hashes as 3, while 3.5 takes std::hash<double>.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
        return hashInt(static_cast<std::int64_t>(d));
    return std::hash<double>{}(d);
}
}  // namespace

// Lists, sets and maps never are hashable; a tuple is hashable when every item is, checked all the
// way down.
bool Value::hashable() const noexcept {
    switch (kind()) {
        case Kind::List:
        case Kind::Set:
        case Kind::Map: return false;
        case Kind::Tuple:
            for (const Value& v : asTuple())
                if (!v.hashable()) return false;
            return true;
        default: return true;
    }
}

// Equal values hash alike across numeric kinds: True, 1, 1.0 and a whole Decimal 1 all reach
// hashInt(1).
std::size_t Value::hash() const {
    switch (kind()) {
        case Kind::None: return 0x51ed27;
        case Kind::Bool: return hashInt(std::get<bool>(v_) ? 1 : 0);
        case Kind::Int: return hashInt(std::get<std::int64_t>(v_));
        case Kind::Float: return hashDouble(std::get<double>(v_));
        case Kind::Decimal: {
            const Decimal& d = std::get<Decimal>(v_);
            if (auto i = d.toInt64()) return hashInt(*i);
            // A Decimal with a fraction hashes as its double, so for a value such as 0.5 the
            // Decimal and the float both hash as std::hash<double>(0.5).
            return std::hash<double>{}(d.toDouble());
        }
        case Kind::Text: return std::hash<std::string>{}(std::get<std::string>(v_));
        case Kind::Bytes: return mix(0xb7e5, std::hash<std::string>{}(std::get<Bytes>(v_).data));
        case Kind::List:
        case Kind::Set:
        // Mutable containers cannot be keys; this raises a TypeError such as "unhashable type:
        // 'list'".
        case Kind::Map: throw TypeError("unhashable type: '" + typeName() + "'");
        case Kind::Tuple: {
            // Items fold in order from a fixed start, so an empty tuple hashes to that start
            // value.
            std::size_t h = 0x345678;
            for (const Value& v : asTuple()) h = mix(h, v.hash());
            return h;
        }
        case Kind::Date: return mix(0xda7e, static_cast<std::size_t>(std::get<CalendarDate>(v_).toOrdinal()));
        case Kind::DateTime: {
            const DateTime& dt = std::get<DateTime>(v_);
            // A datetime with a UTC offset hashes by utcMicros, one without by wallMicros.
            return mix(0xd7, static_cast<std::size_t>(dt.utcOffset() ? dt.utcMicros() : dt.wallMicros()));
        }
        // Objects hash by address, matching their equality by identity.
        case Kind::Object: return std::hash<const void*>{}(std::get<std::shared_ptr<Object>>(v_).get());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Equality and identity

namespace {

// True only when d is a whole number in int64 range that converts back to exactly i: 2^53 + 1 does
// not equal the double 2^53.
bool intEqualsDouble(std::int64_t i, double d) {
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d) &&
           static_cast<std::int64_t>(d) == i;
}

// Compares against the Decimal built from d; when fromDoubleExact gives nothing, the two are never
// equal.
bool decimalEqualsDouble(const Decimal& dec, double d) {
    auto exact = Decimal::fromDoubleExact(d);
    return exact && Decimal::compare(dec, *exact) == 0;
}

// Bool and Int compare as integers, Int and Float exactly through intEqualsDouble, and Decimal
// with either through Decimal. The last two lines cover the mixes of Decimal and Float.
bool numbersEqual(const Value& a, const Value& b) {
    using K = Value::Kind;
    K ka = a.kind(), kb = b.kind();
    bool aInt = ka == K::Bool || ka == K::Int, bInt = kb == K::Bool || kb == K::Int;
    if (aInt && bInt) return a.asInt() == b.asInt();
    if (aInt && kb == K::Float) return intEqualsDouble(a.asInt(), b.asFloat());
    if (ka == K::Float && bInt) return intEqualsDouble(b.asInt(), a.asFloat());
    if (ka == K::Float && kb == K::Float) return a.asFloat() == b.asFloat();
    if (ka == K::Decimal && kb == K::Decimal) return a.asDecimal() == b.asDecimal();
    if (ka == K::Decimal && bInt) return a.asDecimal() == Decimal::fromInt(b.asInt());
    if (aInt && kb == K::Decimal) return b.asDecimal() == Decimal::fromInt(a.asInt());
    if (ka == K::Decimal) return decimalEqualsDouble(a.asDecimal(), b.asFloat());
    return decimalEqualsDouble(b.asDecimal(), a.asFloat());
}

// How many container comparisons are under way on this thread, one inside the other.
thread_local std::size_t tlComparing = 0;

// One level of nested comparison; the level past detail::kMaxNesting raises RuntimeError.
struct ComparisonLevel {
    ComparisonLevel() {
        // Counts up first and undoes the count before raising, because a constructor that throws
        // never runs the destructor that would decrement it.
        if (++tlComparing > detail::kMaxNesting) {
            --tlComparing;
            detail::nestingTooDeep("in comparison");
        }
    }
    ~ComparisonLevel() { --tlComparing; }
    ComparisonLevel(const ComparisonLevel&) = delete;
    ComparisonLevel& operator=(const ComparisonLevel&) = delete;
};

template <class Seq>
bool sequencesEqual(const Seq& a, const Seq& b) {
    // The same container equals itself without its items being looked at.
    if (&a == &b) return true;
    if (a.size() != b.size()) return false;
    ComparisonLevel level;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].sameObject(b[i]) && !(a[i] == b[i])) return false;
    return true;
}

}  // namespace

bool Value::equals(const Value& a, const Value& b) {
    using K = Value::Kind;
    // Numbers compare across kinds first (1 == 1.0 == True); any other pair of different kinds is
    // unequal.
    if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::None: return true;
        case K::Text: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case K::Bytes: return std::get<Bytes>(a.v_) == std::get<Bytes>(b.v_);
        case K::List: return sequencesEqual(a.asList(), b.asList());
        case K::Tuple: return sequencesEqual(a.asTuple(), b.asTuple());
        case K::Set: {
            const Set &sa = a.asSet(), &sb = b.asSet();
            if (&sa == &sb) return true;
            if (sa.size() != sb.size()) return false;
            // With equal sizes, every item of one set being found in the other makes the sets
            // equal.
            for (const Value& v : sa)
                if (!sb.contains(v)) return false;
            return true;
        }
        case K::Map: {
            const Map &ma = a.asMap(), &mb = b.asMap();
            if (&ma == &mb) return true;
            if (ma.size() != mb.size()) return false;
            ComparisonLevel level;
            for (const auto& [k, v] : ma) {
                // Each key is looked up in the other map; a missing key or a differing value ends
                // the comparison.
                const Value* other = mb.lookup(k);
                if (!other || (!v.sameObject(*other) && !(v == *other))) return false;
            }
            return true;
        }
        case K::Date: return std::get<CalendarDate>(a.v_) == std::get<CalendarDate>(b.v_);
        case K::DateTime: return std::get<DateTime>(a.v_) == std::get<DateTime>(b.v_);
        // Objects are equal only when they are the same object.
        case K::Object: return std::get<std::shared_ptr<Object>>(a.v_) == std::get<std::shared_ptr<Object>>(b.v_);
        default: return false;
    }
}

// Containers and objects are the same only when they share one pointer, and two NaN floats count
// as the same. Every other kind falls back to ==, where an exception counts as not the same.
bool Value::sameObject(const Value& other) const noexcept {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::List: return std::get<std::shared_ptr<List>>(v_) == std::get<std::shared_ptr<List>>(other.v_);
        case Kind::Tuple:
            return std::get<std::shared_ptr<const Tuple>>(v_) == std::get<std::shared_ptr<const Tuple>>(other.v_);
        case Kind::Set: return std::get<std::shared_ptr<Set>>(v_) == std::get<std::shared_ptr<Set>>(other.v_);
        case Kind::Map: return std::get<std::shared_ptr<Map>>(v_) == std::get<std::shared_ptr<Map>>(other.v_);
        case Kind::Object:
            return std::get<std::shared_ptr<Object>>(v_) == std::get<std::shared_ptr<Object>>(other.v_);
        case Kind::Float: {
            double x = std::get<double>(v_), y = std::get<double>(other.v_);
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        default:
            try {
                return *this == other;
            } catch (...) {
                return false;
            }
    }
}

}  // namespace Quendrix
