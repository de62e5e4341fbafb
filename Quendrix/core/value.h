// Value: the dynamic value that options, configuration, bound parameters, rows and cache
// entries are made of.
//
// Kinds: none, bool, int (int64), float (double), decimal, text (validated UTF-8), bytes,
// list, tuple, set, map, date, date-time and object (a shared handle to a Quendrix object).
//
// Lists, sets and maps are shared by reference: copying a Value shares the container, and
// a change through one holder is seen by every holder. deepCopy() copies every nested
// container. Tuples are immutable. Maps and sets keep insertion order; storing under a
// present key keeps its position.
//
// Equality follows the values, not the kinds, for numbers: 1, 1.0, true and Decimal("1.00")
// are equal and hash alike, so they are one map key. Text equals only text, a list never
// equals a tuple. Lists, sets and maps (and tuples holding one) cannot be map keys or set
// members: hashing one raises TypeError. Comparing, printing or copying containers nested
// more than 1000 deep (comparing two that hold themselves, too) raises RuntimeError
// (core/nesting.h).
//
// Fast paths. Text is validated a word at a time, with ASCII runs taken eight bytes at
// once; text equality, text hashing and the typed access to text, lists and maps are
// inline. Maps and sets keep their entries in one vector, so an empty one allocates
// nothing, and a map is built in its shared owner (`newMap`). Rows of a result are built
// through RowShape (core/rows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Quendrix/core/datetime.h"
#include "Quendrix/core/decimal.h"

namespace Quendrix {

class List;
class Tuple;
class Set;
class Map;
class Value;

// Raw bytes, distinct from text.
struct Bytes {
    std::string data;
    Bytes() = default;
    explicit Bytes(std::string d) : data(std::move(d)) {}
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

// Base of the Quendrix objects a Value can hold (a raw SQL expression, a driver, a query).
// Objects compare and hash by identity.
class Object {
public:
    virtual ~Object();
    // The class name used in type-check messages and the printed form.
    virtual std::string typeName() const;
    virtual std::string repr() const;
    // Whether the object is an operation that can be called (see Function).
    virtual bool isCallable() const noexcept;
};

// Whether a byte sequence is valid UTF-8 (no surrogates, no overlong forms). Runs of ASCII
// are checked eight bytes at a time.
bool isValidUtf8(std::string_view s) noexcept;

namespace detail {
// Whether `s` is at most 32 bytes, all ASCII; false says nothing about longer text.
inline bool isShortAscii(std::string_view s) noexcept {
    const std::size_t n = s.size();
    const char* p = s.data();
    std::uint64_t bits = 0;
    if (n > 32) return false;
    if (n >= 8) {
        // Whole words, then the last eight bytes (overlapping the words already read).
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, sizeof word);
            bits |= word;
        }
        std::memcpy(&word, p + n - 8, sizeof word);
        bits |= word;
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, p, sizeof head);
        std::memcpy(&tail, p + n - 4, sizeof tail);
        bits = head | tail;
    } else {
        for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}
}  // namespace detail

namespace detail {
// Replaces `slot` with text known to be valid UTF-8, its characters copied straight into
// the Value's storage (rows.h: engine text put in place).
inline void putTrustedText(Value& slot, std::string_view text);
}  // namespace detail

class Value {
public:
    enum class Kind : std::uint8_t {
        None, Bool, Int, Float, Decimal, Text, Bytes, List, Tuple, Set, Map, Date, DateTime, Object
    };

    Value() noexcept : v_() {}
    // Copies, moves and destruction of the common kinds (none, numbers, text, lists, maps)
    // are switched here, inline, rather than visited through the variant's tables.
    Value(const Value& other) { copyFrom(other); }
    Value(Value&& other) noexcept { moveFrom(other); }
    // Assigning takes the new value before the old one goes, so a value may be assigned
    // from inside the container it replaces.
    Value& operator=(const Value& other) {
        if (this != &other) *this = Value(other);
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (kind() > Kind::Float) return replaceHeld(other);
        if (this != &other) moveFrom(other);  // nothing held to release
        return *this;
    }
    Value(std::nullptr_t) noexcept : v_() {}
    Value(bool v) noexcept : v_(v) {}
    Value(int v) noexcept : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) noexcept : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) noexcept : v_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) noexcept : v_(static_cast<std::int64_t>(v)) {}
    // Unsigned integers above INT64_MAX raise ValueError.
    Value(unsigned long v);
    Value(unsigned long long v);
    Value(double v) noexcept : v_(v) {}
    Value(float v) noexcept : v_(static_cast<double>(v)) {}
    Value(Decimal v) : v_(std::move(v)) {}
    // Text; invalid UTF-8 raises EncodingError.
    Value(const char* text) : Value(text ? std::string_view(text) : std::string_view()) {}
    Value(std::string_view text) : v_(std::in_place_type<std::string>, checkedText(text)) {}
    Value(std::string text) : v_(std::in_place_type<std::string>, std::move(checkedText(text))) {}
    Value(const void*) = delete;  // no silent pointer-to-bool conversion
    Value(Bytes v) : v_(std::move(v)) {}
    Value(CalendarDate v) noexcept : v_(v) {}
    Value(DateTime v) noexcept : v_(v) {}
    Value(List v);
    Value(Tuple v);
    Value(Set v);
    Value(Map v);
    Value(std::shared_ptr<List> v);
    Value(std::shared_ptr<Set> v);
    Value(std::shared_ptr<Map> v);
    Value(std::shared_ptr<const Tuple> v);
    Value(std::shared_ptr<Object> v);
    template <class T>
        requires std::is_base_of_v<Object, T> && (!std::is_same_v<T, Object>)
    Value(std::shared_ptr<T> v) : Value(std::shared_ptr<Object>(std::move(v))) {}

    // A new empty map made in its shared owner, with room for `capacity` entries.
    static Value newMap(std::size_t capacity = 0);

    // Dropping the last holder of a container releases the containers nested in it one
    // after the other, not by recursion: any depth of nesting is destroyed in bounded stack.
    ~Value() { destroy(); }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool isNone() const noexcept { return kind() == Kind::None; }
    bool isBool() const noexcept { return kind() == Kind::Bool; }
    bool isInt() const noexcept { return kind() == Kind::Int; }
    bool isFloat() const noexcept { return kind() == Kind::Float; }
    bool isDecimal() const noexcept { return kind() == Kind::Decimal; }
    // Bool, int, float or decimal.
    bool isNumber() const noexcept;
    bool isText() const noexcept { return kind() == Kind::Text; }
    bool isBytes() const noexcept { return kind() == Kind::Bytes; }
    bool isList() const noexcept { return kind() == Kind::List; }
    bool isTuple() const noexcept { return kind() == Kind::Tuple; }
    bool isSet() const noexcept { return kind() == Kind::Set; }
    bool isMap() const noexcept { return kind() == Kind::Map; }
    // List, tuple or set.
    bool isSequence() const noexcept { return isList() || isTuple() || isSet(); }
    bool isDate() const noexcept { return kind() == Kind::Date; }
    bool isDateTime() const noexcept { return kind() == Kind::DateTime; }
    bool isObject() const noexcept { return kind() == Kind::Object; }

    // Typed access; the wrong kind raises TypeError. Containers are returned by reference
    // to the shared container, so a change is seen by every holder.
    bool asBool() const;
    std::int64_t asInt() const;     // an int or a bool
    double asFloat() const;         // any number, converted
    const Decimal& asDecimal() const;
    const std::string& asText() const {
        if (!isText()) kindError("unicode");
        return *std::get_if<std::string>(&v_);
    }
    const Bytes& asBytes() const;
    List& asList() const {
        if (!isList()) kindError("list");
        return **std::get_if<std::shared_ptr<List>>(&v_);
    }
    const Tuple& asTuple() const;
    Set& asSet() const;
    Map& asMap() const {
        if (!isMap()) kindError("dict");
        return **std::get_if<std::shared_ptr<Map>>(&v_);
    }
    // The text itself, or nullptr for any other kind; never raises.
    const std::string* textIf() const noexcept { return std::get_if<std::string>(&v_); }
    const CalendarDate& asDate() const;
    const DateTime& asDateTime() const;
    const std::shared_ptr<Object>& asObject() const;
    std::shared_ptr<List> listPtr() const;
    std::shared_ptr<Set> setPtr() const;
    std::shared_ptr<Map> mapPtr() const;
    std::shared_ptr<const Tuple> tuplePtr() const;

    // The items of a list, tuple or set in order (TypeError for other kinds).
    std::vector<Value> items() const;
    // The items of a list or tuple, viewed in place (empty for every other kind). The view
    // holds while the list is not changed.
    std::span<const Value> sequence() const noexcept;

    // Truth: none, false, numeric zero and empty text, bytes and containers are false.
    bool truth() const noexcept {
        if (const bool* b = std::get_if<bool>(&v_)) return *b;
        return truthOfOtherKinds();
    }

    // Text form: text is itself, none is "None", booleans "True"/"False", numbers in
    // decimal, dates "2024-01-31", date-times "2024-01-31 08:00:00"; every other kind is
    // its printed form.
    std::string str() const;
    // Printed form: 'a', None, True, 1.5, Decimal('1.50'), b'x', ['a', 1], (1,), set(),
    // {'a': 1}, datetime.date(2024, 1, 31). A container that holds itself prints as [...]
    // or {...} there; containers nested more than 1000 deep raise RuntimeError.
    std::string repr() const;

    // Deep copy: every nested list, tuple, set and map is copied; a container that appears
    // twice in the source appears twice, as one container, in the copy. Containers nested
    // more than 1000 deep raise RuntimeError.
    Value deepCopy() const;

    // Whether the value can be a map key or a set member.
    bool hashable() const noexcept;
    // Raises TypeError("unhashable type: 'list'") for lists, sets, maps and tuples holding one.
    std::size_t hash() const;

    // Identity: one and the same container or object; for other kinds, equal kind and content.
    bool sameObject(const Value& other) const noexcept;

    // The kind's name as the type-check messages print it ("unicode", "dict", "int", ...).
    std::string typeName() const;
    static const char* kindName(Kind kind) noexcept;

    // Equality of values (see the top of this header). Text against text, the common case
    // of map keys and rows, is decided here.
    friend bool operator==(const Value& a, const Value& b) {
        if (a.isText() && b.isText()) return *a.textIf() == *b.textIf();
        return equals(a, b);
    }

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, Decimal, std::string, Bytes,
                                 std::shared_ptr<List>, std::shared_ptr<const Tuple>, std::shared_ptr<Set>,
                                 std::shared_ptr<Map>, CalendarDate, DateTime, std::shared_ptr<Object>>;

    template <Kind K>
    void construct(const Storage& s) {
        constexpr auto i = static_cast<std::size_t>(K);
        ::new (&v_) Storage(std::in_place_index<i>, *std::get_if<i>(&s));
    }
    template <Kind K>
    void construct(Storage&& s) noexcept {
        constexpr auto i = static_cast<std::size_t>(K);
        ::new (&v_) Storage(std::in_place_index<i>, std::move(*std::get_if<i>(&s)));
    }
    // Construct v_ (not alive yet) as a copy of, or moved from, the other value's.
    void copyFrom(const Value& other) {
        switch (other.kind()) {
            case Kind::None: ::new (&v_) Storage(); return;
            case Kind::Bool: return construct<Kind::Bool>(other.v_);
            case Kind::Int: return construct<Kind::Int>(other.v_);
            case Kind::Float: return construct<Kind::Float>(other.v_);
            case Kind::Text: return construct<Kind::Text>(other.v_);
            case Kind::List: return construct<Kind::List>(other.v_);
            case Kind::Map: return construct<Kind::Map>(other.v_);
            default: ::new (&v_) Storage(other.v_);
        }
    }
    void moveFrom(Value& other) noexcept {
        switch (other.kind()) {
            case Kind::None: ::new (&v_) Storage(); return;
            case Kind::Bool: return construct<Kind::Bool>(std::move(other.v_));
            case Kind::Int: return construct<Kind::Int>(std::move(other.v_));
            case Kind::Float: return construct<Kind::Float>(std::move(other.v_));
            case Kind::Text: return construct<Kind::Text>(std::move(other.v_));
            case Kind::List: return construct<Kind::List>(std::move(other.v_));
            case Kind::Map: return construct<Kind::Map>(std::move(other.v_));
            default: ::new (&v_) Storage(std::move(other.v_));
        }
    }
    // Ends v_: none and numbers hold nothing to release (a test small enough to be inlined
    // wherever a Value goes), text only its characters; containers go through
    // releaseContainer.
    void destroy() noexcept {
        if (kind() > Kind::Float) destroyHeld();
    }
    void destroyHeld() noexcept {
        switch (kind()) {
            case Kind::None:
            case Kind::Bool:
            case Kind::Int:
            case Kind::Float: return;
            case Kind::Text: return std::destroy_at(std::get_if<std::string>(&v_));
            case Kind::List: return release(*std::get_if<std::shared_ptr<List>>(&v_));
            case Kind::Map: return release(*std::get_if<std::shared_ptr<Map>>(&v_));
            case Kind::Tuple:
            case Kind::Set: releaseContainer(); break;
            default: break;
        }
        v_.~Storage();
    }
    // The move assignment over a value that holds storage: out of line, so that assigning
    // over none or a number stays small enough to be inlined everywhere.
    [[gnu::noinline]] Value& replaceHeld(Value& other) noexcept {
        if (this == &other) return *this;
        Value old(std::move(*this));
        destroy();
        moveFrom(other);
        return *this;
    }  // `old` goes here, after `other` was taken
    // Dropping a shared list or map releases nothing nested.
    template <class C>
    void release(std::shared_ptr<C>& held) noexcept {
        if (held.use_count() == 1) releaseContainer();
        std::destroy_at(&held);
    }

    // Short ASCII text, the common case, is checked inline; the rest by isValidUtf8.
    template <class Text>
    static Text& checkedText(Text& text) {
        if (!detail::isShortAscii(text) && !isValidUtf8(text)) invalidText();
        return text;
    }
    [[noreturn]] static void invalidText();
    static bool equals(const Value& a, const Value& b);
    bool truthOfOtherKinds() const noexcept;
    [[noreturn]] void kindError(const char* expected) const;

    // In a union, so that the special members above decide how it is made and ended.
    union {
        Storage v_;
    };
    struct TrustedTag {};
    Value(TrustedTag, std::string&& text) noexcept : v_(std::in_place_type<std::string>, std::move(text)) {}
    void releaseContainer() noexcept;
    bool holdsContainers() const noexcept;
    friend inline Value trustedText(std::string text);
    friend void detail::putTrustedText(Value& slot, std::string_view text);

    // kind() is the variant's index cast to Kind: the two orders must agree.
    template <Kind K>
    using Alternative = std::variant_alternative_t<static_cast<std::size_t>(K), Storage>;
    static_assert(std::variant_size_v<Storage> == static_cast<std::size_t>(Kind::Object) + 1);
    static_assert(std::is_same_v<Alternative<Kind::None>, std::monostate>);
    static_assert(std::is_same_v<Alternative<Kind::Bool>, bool>);
    static_assert(std::is_same_v<Alternative<Kind::Int>, std::int64_t>);
    static_assert(std::is_same_v<Alternative<Kind::Float>, double>);
    static_assert(std::is_same_v<Alternative<Kind::Decimal>, Decimal>);
    static_assert(std::is_same_v<Alternative<Kind::Text>, std::string>);
    static_assert(std::is_same_v<Alternative<Kind::Bytes>, Bytes>);
    static_assert(std::is_same_v<Alternative<Kind::List>, std::shared_ptr<List>>);
    static_assert(std::is_same_v<Alternative<Kind::Tuple>, std::shared_ptr<const Tuple>>);
    static_assert(std::is_same_v<Alternative<Kind::Set>, std::shared_ptr<Set>>);
    static_assert(std::is_same_v<Alternative<Kind::Map>, std::shared_ptr<Map>>);
    static_assert(std::is_same_v<Alternative<Kind::Date>, CalendarDate>);
    static_assert(std::is_same_v<Alternative<Kind::DateTime>, DateTime>);
    static_assert(std::is_same_v<Alternative<Kind::Object>, std::shared_ptr<Object>>);
};

// Hashing and equality of map keys and set members. Both are transparent: a map or set
// is also searched by a text given as bytes (std::string_view, std::string, a C string)
// without making a Value of it; such a text finds only the equal text key.
struct ValueHash {
    using is_transparent = void;
    std::size_t operator()(const Value& v) const {
        if (const std::string* text = v.textIf()) return std::hash<std::string_view>{}(*text);
        return v.hash();
    }
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    std::size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
    std::size_t operator()(const char* text) const noexcept { return (*this)(std::string_view(text)); }
};
struct ValueEqual {
    using is_transparent = void;
    bool operator()(const Value& a, const Value& b) const { return a == b; }
    bool operator()(std::string_view a, const Value& b) const noexcept {
        const std::string* text = b.textIf();
        return text && *text == a;
    }
    bool operator()(const Value& a, std::string_view b) const noexcept { return (*this)(b, a); }
    bool operator()(const std::string& a, const Value& b) const noexcept { return (*this)(std::string_view(a), b); }
    bool operator()(const Value& a, const std::string& b) const noexcept { return (*this)(std::string_view(b), a); }
    bool operator()(const char* a, const Value& b) const noexcept { return (*this)(std::string_view(a), b); }
    bool operator()(const Value& a, const char* b) const noexcept { return (*this)(std::string_view(b), a); }
};

// Wraps a text known to be valid UTF-8 (produced by the library itself, or checked with
// isValidUtf8 already) without validating it again.
inline Value trustedText(std::string text) { return Value(Value::TrustedTag{}, std::move(text)); }

inline void detail::putTrustedText(Value& slot, std::string_view text) {
    std::string made(text);  // the one copy of the characters; `slot` is untouched if it throws
    if (slot.kind() <= Value::Kind::Float) {
        // Nothing held to release: the text is made where the old value was.
        ::new (&slot.v_) Value::Storage(std::in_place_type<std::string>, std::move(made));
    } else {
        slot = Value(Value::TrustedTag{}, std::move(made));
    }
}

}  // namespace Quendrix

#include "Quendrix/core/containers.h"
