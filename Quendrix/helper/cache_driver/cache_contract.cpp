/*
 * Gives cache stores their shared behaviour: an option map used through a guard, abstract store
 * operations that only check their key, and operations built from get, set, has and delete_, such
 * as pull, push and the multiple-key forms. It also converts expiries, builds keys and hands out
 * process-wide tag handles. EntryStore builds get, inc and has on readEntry, so such a store only
 * supplies how entries are read and written. The serializer walks a Value with Writer and maps
 * tuples, sets, decimals, dates and date-times to MessagePack extension types. Reading first
 * checks the announced counts with countsFit, then unpacks under limits and converts with toValue,
 * and nesting is capped at kMaxDepth both ways.
 */
#include "Quendrix/helper/cache_driver/cache_contract.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include "Quendrix/core/clock.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/helper/_date.h"
#include "Quendrix/helper/_hash.h"
#include "Quendrix/helper/_listkit.h"

namespace Quendrix {

// ---------------------------------------------------------------------------------------
// Option maps

CacheOptions::CacheOptions(Map defaults) : map_(std::in_place, std::move(defaults)) {}

// Every access goes through map_.with, so each read and write of the options happens inside the
// guard.
Value CacheOptions::get(const Value& key, const Value& default_) const {
    return map_.with([&](const Map& map) { return map.get(key, default_); });
}

void CacheOptions::set(const Value& key, const Value& value) {
    map_.with([&](Map& map) { map.set(key, value); });
}

void CacheOptions::merge(const Value& config) {
    if (!config.isMap()) return;
    Map entries = config.asMap();  // copied first: `config` may be shared with other threads
    map_.with([&](Map& map) {
        // Keys from `config` overwrite existing ones; keys it lacks keep their values.
        for (const auto& [key, value] : entries) map.set(key, value);
    });
}

// ---------------------------------------------------------------------------------------
// Class attributes

std::atomic<std::int64_t> CacheInterface::readTimes{0};
std::atomic<std::int64_t> CacheInterface::writeTimes{0};

CacheInterface::~CacheInterface() = default;

CacheOptions& CacheInterface::classOptions() {
    // The base options() returns this single object, so an option set through one store is seen by
    // every store that uses it.
    static CacheOptions options;
    return options;
}

CacheOptions& CacheInterface::options() const { return classOptions(); }

namespace {

// The process-wide tag handles by joined name. Entries are never removed.
using HandleMap = Guarded<std::unordered_map<std::string, std::shared_ptr<TagSet>>>;

// The handle map is a function-local static, built on first use and shared by all stores in the
// process.
HandleMap& handleMap() {
    static HandleMap map;
    return map;
}

// int() of a number: truncated toward zero.
std::int64_t truncated(const Value& v) {
    // Bools and ints are taken as integers as they are.
    if (v.isBool() || v.isInt()) return v.asInt();
    if (v.isDecimal()) return v.asDecimal().truncToInt64();
    if (v.isFloat()) {
        double d = v.asFloat();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        // The bounds are -2^63 and 2^63 written out; infinities fail this test. NaN is handled
        // just above.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
            throw ValueError("float " + v.repr() + " is out of the 64-bit integer range");
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(d);
    }
    throw TypeError("an expiry must be a number of seconds or a point in time, not '" + v.typeName() + "'");
}

// Only a boolean false counts; none or 0 does not.
bool isFalse(const Value& v) { return v.isBool() && !v.asBool(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Store operations: the bodies of the abstract ones check their arguments only

Value CacheInterface::get(const Value& key, const Value&) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value CacheInterface::set(const Value&, const Value&, const Value&) { return Value(); }

Value CacheInterface::inc(const Value& key, const Value&) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value CacheInterface::dec(const Value& key, const Value& step) {
    checkArg(key, "key", Value::Kind::Text);
    // dec is inc with the negated step, so a store that implements inc gets dec with it.
    return inc(key, negate(step));
}

Value CacheInterface::delete_(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value CacheInterface::clear() { return Value(); }

Value CacheInterface::has(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

void CacheInterface::clearTag(const Value&) {}

// ---------------------------------------------------------------------------------------
// Shared operations

std::shared_ptr<TagSet> CacheInterface::tag(const Value& name) {
    // A single name is wrapped in a list; names are joined with '-', so ["a", "b"] is stored under
    // "a-b".
    Value names = name.isSequence() ? name : Value(List{name});
    std::string joined;
    std::size_t index = 0;
    for (const Value& n : names.items()) {
        if (!n.isText())
            throw TypeError("tag names must be text: item " + std::to_string(index) + " is " + n.typeName());
        if (index++) joined += '-';
        joined += n.asText();
    }
    // weak_from_this only locks when the store is owned by a shared_ptr, which is why a store made
    // any other way is refused.
    std::shared_ptr<CacheInterface> self = weak_from_this().lock();
    if (!self) throw RuntimeError("a cache store hands out tag handles only when made by its create()");
    return handleMap().with([&](auto& handles) {
        // handles[joined] creates an empty slot the first time a name is seen. Once made, a handle
        // stays bound to the store that first asked, and later callers with the same names get
        // that same handle.
        std::shared_ptr<TagSet>& handle = handles[joined];
        if (!handle) handle = std::make_shared<TagSet>(names, std::move(self));
        return handle;
    });
}

Value CacheInterface::pull(const Value& key, const Value& default_) {
    // Checking has() first means a missing key returns the default without calling get or delete_.
    if (!has(key).truth()) return default_;
    Value result = get(key, default_);
    delete_(key);
    return result;
}

void CacheInterface::addToCollection(const Value& item, const Value& value) {
    if (!item.isList() && !item.isSet()) throw TypeError("only list/set cache can be push");
    // Arr::set changes `item` in place; push then writes it back with set.
    Arr::set(item, value);
}

void CacheInterface::push(const Value& key, const Value& value) {
    // A missing key starts from an empty list; a stored value that is neither a list nor a set
    // raises TypeError in addToCollection.
    Value item = get(key, List{});
    addToCollection(item, value);
    set(key, item);
}

Value CacheInterface::getMultiple(const Value& keys, const Value& default_) {
    Value result = Map{};
    Map& map = result.asMap();
    // Results are keyed by each key, so a key given twice yields one entry.
    for (const Value& key : iterate(keys)) map.set(key, get(key, default_));
    return result;
}

Value CacheInterface::setMultiple(const Value& values, const Value& ttl) {
    checkArg(values, "values", Value::Kind::Map);
    // checkArg lets none through for a Map parameter, so none is refused here.
    if (values.isNone()) throw AttributeError("'NoneType' object has no attribute 'items'");
    // A set counts as failed only when it returns boolean false; a store whose set returns none
    // counts as succeeding.
    return forEachPair(values.asMap(),
                       [&](const Value& key, const Value& value) { return !isFalse(set(key, value, ttl)); });
}

Value CacheInterface::deleteMultiple(const Value& keys) {
    for (const Value& key : iterate(keys)) delete_(key);
    // The results of delete_ are ignored, and the call always reports true.
    return true;
}

std::int64_t CacheInterface::getExpireTime(const Value& expire) {
    // Numbers are taken as seconds and truncated; text, dates and date-times are points in time
    // and go through strtotime.
    if (!expire.isText() && !expire.isDate() && !expire.isDateTime()) return truncated(expire);
    double left = Date::strtotime(expire).asFloat() - clock::now();
    // Whole seconds until the point. Less than a second ahead still lives a second, and a
    // point reached already is expired: neither may become 0, which never expires.
    if (left > 0) return std::max<std::int64_t>(1, truncated(left));
    // Worked values: 0.4 s ahead gives 1, 10.7 s gives 10, 0.2 s past gives min(-1, 0) = -1, and
    // 5.6 s past gives -5.
    return std::min<std::int64_t>(-1, truncated(left));
}

std::string CacheInterface::getCacheKey(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    // With a "prefix" option of "app:", key "user" becomes "app:user"; without the option the key
    // is used as it is.
    return options().get("prefix", "").str() + key.str();
}

std::string CacheInterface::getTagKey(const Value& tag) {
    std::string prefix = options().get("tag_prefix", "").str();
    // A tag is stored under tag_prefix followed by the md5 of the tag value.
    return prefix + Hash::md5(tag);
}

Value CacheInterface::getTagItems(const Value& tag) {
    // A missing tag list reads as an empty list; a stored value that is not a list raises through
    // checkResult.
    return checkResult(get(getTagKey(tag), List{}), Value::Kind::List);
}

// ---------------------------------------------------------------------------------------
// Stores of entries with a time-to-live

Value EntryStore::getRaw(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    std::optional<CacheEntry> entry = readEntry(key);
    if (!entry) return Value();
    // The content is returned as stored, without the decode step that get applies.
    return Map{{"content", std::move(entry->content)}, {"expire", entry->expire}};
}

Value EntryStore::get(const Value& key, const Value& default_) {
    checkArg(key, "key", Value::Kind::Text);
    std::optional<CacheEntry> entry = readEntry(key);
    // decode turns stored content into the value; here it returns the content unchanged.
    return entry ? decode(entry->content) : default_;
}

Value EntryStore::inc(const Value& key, const Value& step) {
    checkArg(key, "key", Value::Kind::Text);
    std::optional<CacheEntry> entry = readEntry(key);
    Value value = step, ttl;
    if (entry) {
        // An existing entry keeps its expire value as the ttl. A new key starts at `step` with no
        // ttl.
        value = add(decode(entry->content), step);
        ttl = entry->expire;
    }
    // The new value is returned only when set reports success; otherwise false.
    return set(key, value, ttl).truth() ? value : Value(false);
}

Value EntryStore::has(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return readEntry(key).has_value();
}

Value EntryStore::decode(const Value& content) { return content; }

// ---------------------------------------------------------------------------------------
// Serializer (the layout is described in the header)

namespace {

namespace ext {
// These type numbers are written into stored payloads, so changing one makes payloads already in a
// cache read wrongly or fail.
constexpr std::int8_t Tuple = 1;
constexpr std::int8_t Set = 2;
constexpr std::int8_t Decimal = 3;
constexpr std::int8_t Date = 4;
constexpr std::int8_t DateTime = 5;
}  // namespace ext

// The same cap is checked when writing and when reading, so whatever serialize accepts stays
// within what unserialize allows.
constexpr std::size_t kMaxDepth = 256;

using Packer = msgpack::packer<msgpack::sbuffer>;

std::uint32_t length32(std::size_t n) {
    // MessagePack lengths and counts are 32-bit fields.
    if (n > std::numeric_limits<std::uint32_t>::max()) throw ValueError("value too large to serialize");
    return static_cast<std::uint32_t>(n);
}

template <class T>
void putBigEndian(std::string& out, T v) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(v);
    // The most significant byte comes first: a uint16 of 0x0102 is written as 0x01, 0x02.
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

template <class T>
T getBigEndian(const char* p) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>((u << 8) | static_cast<unsigned char>(p[i]));
    return static_cast<T>(u);
}

class Writer {
public:
    // The method is rvalue-qualified, so it is called as std::move(writer).bytes() once packing is
    // done.
    std::string bytes() && { return std::string(buf_.data(), buf_.size()); }

    void write(const Value& v, std::size_t depth) {
        using K = Value::Kind;
        switch (v.kind()) {
            case K::None: pk_.pack_nil(); return;
            case K::Bool: v.asBool() ? pk_.pack_true() : pk_.pack_false(); return;
            case K::Int: pk_.pack_int64(v.asInt()); return;
            case K::Float: {
                // The packer would write a whole double as an integer; float 64 keeps the kind.
                std::string raw(1, static_cast<char>(0xcb));
                // The double's bits are copied with memcpy and written after 0xcb, the MessagePack
                // float 64 marker.
                std::uint64_t bits;
                double d = v.asFloat();
                std::memcpy(&bits, &d, sizeof bits);
                putBigEndian(raw, bits);
                buf_.write(raw.data(), raw.size());
                return;
            }
            case K::Decimal: {
                const Decimal& d = v.asDecimal();
                // The decimal is written as text: sign, coefficient, "E", exponent. A negative
                // decimal with coefficient "125" and exponent -2 gives "-125E-2", which the reader
                // checks for only '-', digits and 'E'.
                writeExt(ext::Decimal, (d.negative() ? "-" : "") + d.coefficient() + "E" + std::to_string(d.exponent()));
                return;
            }
            case K::Text: {
                const std::string& s = v.asText();
                pk_.pack_str(length32(s.size()));
                pk_.pack_str_body(s.data(), length32(s.size()));
                return;
            }
            case K::Bytes: {
                const std::string& s = v.asBytes().data;
                pk_.pack_bin(length32(s.size()));
                pk_.pack_bin_body(s.data(), length32(s.size()));
                return;
            }
            case K::List: {
                const List& list = v.asList();
                // The depth is checked before the container header is packed; its items are
                // written one level deeper.
                enter(depth);
                pk_.pack_array(length32(list.size()));
                for (const Value& item : list) write(item, depth + 1);
                return;
            }
            case K::Map: {
                const Map& map = v.asMap();
                enter(depth);
                pk_.pack_map(length32(map.size()));
                for (const auto& [key, value] : map) {
                    write(key, depth + 1);
                    write(value, depth + 1);
                }
                return;
            }
            // Tuples and sets are packed as an array inside an ext payload, so the reader can tell
            // them apart from lists.
            case K::Tuple: writeItems(ext::Tuple, v.asTuple(), depth); return;
            case K::Set: writeItems(ext::Set, v.asSet(), depth); return;
            case K::Date: {
                const CalendarDate& d = v.asDate();
                std::string raw;
                // The payload is 4 bytes: a 16-bit big-endian year, a month byte and a day byte.
                // The reader insists on exactly this size.
                putBigEndian(raw, static_cast<std::uint16_t>(d.year()));
                raw.push_back(static_cast<char>(d.month()));
                raw.push_back(static_cast<char>(d.day()));
                writeExt(ext::Date, raw);
                return;
            }
            case K::DateTime: {
                const DateTime& dt = v.asDateTime();
                std::string raw;
                // 8 bytes of wall-clock microseconds, then a 4-byte offset only when there is one.
                // That gives the 8 or 12 bytes the reader accepts.
                putBigEndian(raw, dt.wallMicros());
                if (dt.utcOffset()) putBigEndian(raw, static_cast<std::int32_t>(*dt.utcOffset()));
                writeExt(ext::DateTime, raw);
                return;
            }
            // Objects leave the switch and end in the TypeError below.
            case K::Object: break;
        }
        throw TypeError("cannot serialize a value of type '" + v.typeName() + "'");
    }

private:
    static void enter(std::size_t depth) {
        if (depth >= kMaxDepth) throw ValueError("value nested too deeply to serialize");
    }

    void writeExt(std::int8_t type, std::string_view payload) {
        pk_.pack_ext(length32(payload.size()), type);
        pk_.pack_ext_body(payload.data(), length32(payload.size()));
    }

    template <class Items>
    void writeItems(std::int8_t type, const Items& items, std::size_t depth) {
        enter(depth);
        // The items are packed into a separate writer first, because an ext header needs the
        // payload length before the body.
        Writer inner;
        inner.pk_.pack_array(length32(items.size()));
        for (const Value& item : items) inner.write(item, depth + 1);
        writeExt(type, std::string_view(inner.buf_.data(), inner.buf_.size()));
    }

    msgpack::sbuffer buf_;
    Packer pk_{buf_};
};

// Every decoding failure becomes a ValueError with the same prefix.
[[noreturn]] void malformed(const std::string& what) { throw ValueError("malformed cache payload: " + what); }

// Whether the containers of the MessagePack bytes `data` announce, all levels together, no
// more items than `data` has bytes: every item takes at least one byte. The unpacker sets
// room aside for each announced count as it meets the header, before the items, so a
// short payload announcing large counts at many levels must be refused beforehand. Ext
// payloads are skipped (their items are counted when they are read). A cut payload passes
// here and is refused by the unpacker.
bool countsFit(std::string_view data) {
    const std::size_t n = data.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    // The big-endian unsigned number of `width` bytes at `i` (within bounds).
    auto number = [&](std::size_t i, std::size_t width) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < width; ++k) v = (v << 8) | at(i + k);
        return v;
    };
    std::uint64_t announced = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = at(i);
        std::size_t head = 1, width = 0;  // header bytes; width of a length field after the first byte
        std::uint64_t body = 0, items = 0, itemsPerCount = 0;
        if (c <= 0x7f || c >= 0xe0 || c == 0xc0 || c == 0xc1 || c == 0xc2 || c == 0xc3) {
            // fixint, nil, (unused), false, true
        } else if (c <= 0x8f) {
            // A fixmap byte 0x8N announces N pairs, that is 2N items.
            items = 2 * (c & 0x0fu);
        } else if (c <= 0x9f) {
            items = c & 0x0fu;
        } else if (c <= 0xbf) {
            body = c & 0x1fu;
        } else if (c >= 0xca && c <= 0xd3) {
            static constexpr std::size_t sizes[] = {4, 8, 1, 2, 4, 8, 1, 2, 4, 8};  // float, uint, int
            // Indexed from 0xca: float 32 and 64, then uint 8/16/32/64, then int 8/16/32/64, by
            // their data widths.
            body = sizes[c - 0xca];
        } else if (c >= 0xd4 && c <= 0xd8) {
            // 0xd4 gives 1 + 1 = 2 bytes and 0xd8 gives 1 + 16 = 17 bytes.
            body = 1 + (std::uint64_t{1} << (c - 0xd4));  // fixext: type byte and 1..16 bytes
        } else {
            switch (c) {
                case 0xc4: case 0xd9: width = 1; break;  // bin 8, str 8
                case 0xc5: case 0xda: width = 2; break;  // bin 16, str 16
                case 0xc6: case 0xdb: width = 4; break;  // bin 32, str 32
                case 0xc7: width = 1; body = 1; break;   // ext 8 (the type byte follows the size)
                case 0xc8: width = 2; body = 1; break;   // ext 16
                case 0xc9: width = 4; body = 1; break;   // ext 32
                case 0xdc: width = 2; itemsPerCount = 1; break;  // array 16
                case 0xdd: width = 4; itemsPerCount = 1; break;  // array 32
                case 0xde: width = 2; itemsPerCount = 2; break;  // map 16
                case 0xdf: width = 4; itemsPerCount = 2; break;  // map 32
                // Bytes the scan does not know are left for the unpacker to judge.
                default: return true;
            }
            head += width;
            // A length field cut off by the end of input passes here; the unpacker refuses it.
            if (head > n - i) return true;
            std::uint64_t count = number(i + 1, width);
            if (itemsPerCount) items = count * itemsPerCount;
            else body += count;
        }
        announced += items;
        // For example, the 5 bytes dd 00 01 00 00 announce an array of 65536 items, more than 5,
        // so they are refused.
        if (announced > n) return false;
        if (body > n - i - head) return true;
        // String, bin and ext bodies are skipped whole, so ext contents are not counted in this
        // pass.
        i += head + static_cast<std::size_t>(body);
    }
    return true;
}

Value read(std::string_view data, std::size_t depth);

Value toValue(const msgpack::object& o, std::size_t depth) {
    namespace T = msgpack::type;
    switch (o.type) {
        case T::NIL: return Value();
        case T::BOOLEAN: return o.via.boolean;
        case T::POSITIVE_INTEGER:
            // Unsigned values above the int64 maximum cannot become a Value integer and are
            // refused.
            if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                malformed("integer out of the 64-bit range");
            return static_cast<std::int64_t>(o.via.u64);
        case T::NEGATIVE_INTEGER: return o.via.i64;
        case T::FLOAT32:
        case T::FLOAT64: return o.via.f64;
        case T::STR: return Value(std::string_view(o.via.str.ptr, o.via.str.size));
        case T::BIN: return Bytes(std::string(o.via.bin.ptr, o.via.bin.size));
        case T::ARRAY: {
            if (depth >= kMaxDepth) malformed("nested too deeply");
            List list;
            list.reserve(o.via.array.size);
            // Each item is converted one level deeper, so the cap also bounds the recursion here.
            for (std::uint32_t i = 0; i < o.via.array.size; ++i) list.push_back(toValue(o.via.array.ptr[i], depth + 1));
            return list;
        }
        case T::MAP: {
            if (depth >= kMaxDepth) malformed("nested too deeply");
            Value result = Map{};
            Map& map = result.asMap();
            map.reserve(o.via.map.size);
            for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
                Value key = toValue(o.via.map.ptr[i].key, depth + 1);
                // With duplicate keys the later value wins.
                map.insert_or_assign(std::move(key), toValue(o.via.map.ptr[i].val, depth + 1));
            }
            return result;
        }
        case T::EXT: {
            std::string_view payload(o.via.ext.data(), o.via.ext.size);
            switch (o.via.ext.type()) {
                case ext::Tuple:
                case ext::Set: {
                    if (depth >= kMaxDepth) malformed("nested too deeply");
                    // Only an array may follow, and reading it counts a level: anything
                    // else (another ext above all) would recurse at this same depth.
                    const auto first = payload.empty() ? 0 : static_cast<unsigned char>(payload[0]);
                    // 0x90 to 0x9f are fixarray, 0xdc array 16 and 0xdd array 32.
                    if (!((first >= 0x90 && first <= 0x9f) || first == 0xdc || first == 0xdd))
                        malformed("a tuple or set payload is not an array");
                    // Read at the same depth, since the array inside adds the level.
                    Value items = read(payload, depth);
                    if (!items.isList()) malformed("a tuple or set payload is not an array");
                    const List& list = items.asList();
                    if (o.via.ext.type() == ext::Tuple) return Tuple(list.begin(), list.end());
                    Set set;
                    // Duplicate items collapse in the set.
                    for (const Value& item : list) set.insert(item);
                    return set;
                }
                case ext::Decimal: {
                    std::string text(payload);
                    // Only the characters the writer produces are allowed before Decimal parses
                    // the text.
                    if (text.find_first_not_of("-0123456789E") != std::string::npos) malformed("bad decimal");
                    try {
                        return Decimal(text);
                    } catch (const ValueError&) {
                        malformed("bad decimal");
                    }
                }
                case ext::Date: {
                    if (payload.size() != 4) malformed("bad date");
                    try {
                        // Payload layout matches Writer: a big-endian year, then month and day. An
                        // invalid date from CalendarDate becomes a malformed payload.
                        return CalendarDate(getBigEndian<std::uint16_t>(payload.data()),
                                            static_cast<unsigned char>(payload[2]),
                                            static_cast<unsigned char>(payload[3]));
                    } catch (const ValueError&) {
                        malformed("bad date");
                    }
                }
                case ext::DateTime: {
                    if (payload.size() != 8 && payload.size() != 12) malformed("bad date-time");
                    std::optional<int> offset;
                    if (payload.size() == 12) offset = getBigEndian<std::int32_t>(payload.data() + 8);
                    try {
                        return DateTime::fromWallMicros(getBigEndian<std::int64_t>(payload.data()), offset);
                    } catch (const ValueError&) {
                        malformed("bad date-time");
                    }
                }
                // Each case above either returns or calls malformed, which never returns, so no
                // case falls through.
                default: malformed("unknown extension type " + std::to_string(o.via.ext.type()));
            }
        }
    }
    malformed("unknown type");
}

Value read(std::string_view data, std::size_t depth) {
    // Every item takes at least one byte (a pair two), so no count may exceed what the
    // input can hold: a short input cannot make the reader reserve room for billions.
    std::size_t n = data.size();
    if (!countsFit(data)) malformed("the announced item counts exceed the payload");
    // The limits are the counts for array items, map pairs, string, bin and ext lengths, and
    // depth. Map pairs get n/2 because each pair takes at least two bytes.
    msgpack::unpack_limit limit(n, n / 2, n, n, n, kMaxDepth);
    std::size_t offset = 0;
    msgpack::object_handle handle;
    try {
        // Texts and bytes are referenced in `data`, which outlives the conversion below.
        auto reference = [](msgpack::type::object_type, std::size_t, void*) { return true; };
        handle = msgpack::unpack(data.data(), data.size(), offset, reference, nullptr, limit);
    } catch (const msgpack::unpack_error& e) {
        malformed(e.what());
    }
    // One value must fill the whole input; anything after it is refused.
    if (offset != data.size()) malformed("trailing bytes");
    return toValue(handle.get(), depth);
}

}  // namespace

// Top-level values start at depth 0, so up to kMaxDepth levels of containers are written.
std::string CacheInterface::serialize(const Value& data) {
    Writer writer;
    writer.write(data, 0);
    return std::move(writer).bytes();
}

// Reading starts at depth 0, matching serialize, and raises ValueError for any malformed input.
Value CacheInterface::unserialize(std::string_view data) { return read(data, 0); }

}  // namespace Quendrix
