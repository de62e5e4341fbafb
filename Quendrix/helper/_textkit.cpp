/*
 * Carries out the text operations that StrOps forwards to: random text drawn from fixed character
 * pools, blankness tests, snake and camel conversions, case changes, lengths, substring search and
 * comparisons that may ignore case. Each function takes Values and checks their kinds with
 * checkArg where text is required. They work on UTF-8 bytes and decode to code points only where a
 * count or a per-character draw needs them. The character pools are built once on first use and
 * then reused, and each thread gets its own random engine.
 */
#include "Quendrix/helper/_textkit.h"

#include <array>
#include <random>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/regex.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

// Explicit instantiation that matches the header's extern template declaration, so every other
// unit uses this one copy of StrOps<Str>.
template struct StrOps<Str>;

namespace textkit {

namespace {

bool isAsciiLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool isAsciiUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// unicode::decode advances `pos` past each code point. Reserving the byte count is enough room as
// long as each code point takes at least one byte.
std::u32string decodeAll(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) out.push_back(unicode::decode(utf8, pos));
    return out;
}

// The characters of each character-set type, indexed by the type's constant.
const std::array<std::u32string, 5>& typePools() {
    // The array order must match the CHAR_TYPE_ constants 0 to 4, because random() picks a pool by
    // comparing the type with the index. The local static is built once, even when first reached
    // from several threads.
    static const std::array<std::u32string, 5> pools = [] {
        const std::string_view digits = "0123456789";
        const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        return std::array<std::u32string, 5>{
            decodeAll(digits),
            decodeAll(letters),
            decodeAll(letters + std::string(digits)),
            decodeAll(letters + std::string(digits) + "_-"),
            decodeAll(IDEOGRAPHS),
        };
    }();
    return pools;
}

std::mt19937_64& engine() {
    // Each thread seeds its own engine from eight random_device draws through seed_seq, so threads
    // never share or lock an engine.
    thread_local std::mt19937_64 eng = [] {
        std::random_device device;
        std::seed_seq seeds{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seeds);
    }();
    return eng;
}

// The text forms of both arguments, lower-cased when `ignoreCase`.
std::pair<std::string, std::string> searchForms(const Value& longtxt, const Value& subtxt, bool ignoreCase) {
    // str() gives the text form, so a non-text argument is searched by its printed form.
    std::string hay = longtxt.str(), needle = subtxt.str();
    if (ignoreCase) {
        hay = unicode::lower(hay);
        needle = unicode::lower(needle);
    }
    return {std::move(hay), std::move(needle)};
}

// The text arguments of snake and camel, checked; a none `val` raises NoneValError, a
// none `delimiter` TypeError.
template <class NoneValError>
std::pair<std::string_view, std::string_view> wordArgs(const char* op, const Value& val, const Value& delimiter) {
    checkArg(val, "val", Value::Kind::Text);
    checkArg(delimiter, "delimiter", Value::Kind::Text);
    // checkArg accepts none for a Text parameter, so none is refused here with the error type the
    // caller names: TypeError for snake, AttributeError for camel.
    if (val.isNone()) throw NoneValError(std::string(op) + "() needs text for 'val', got None");
    if (delimiter.isNone()) throw TypeError(std::string(op) + "() needs text for 'delimiter', got None");
    return {val.asText(), delimiter.asText()};
}

}  // namespace

std::string random(const Value& length, const Value& charType, const Value& expand) {
    if (!length.isInt() && !length.isBool())
        throw TypeError("random() takes an integer length, got " + length.typeName());
    if (!expand.isText()) throw TypeError("random() takes text for 'expand', got " + expand.typeName());
    const std::int64_t count = length.asInt();
    if (count <= 0) return {};

    // No type given means pool 3, letters, digits, "_" and "-".
    const Value type = charType.isNone() ? Value(StrOps<Str>::CHAR_TYPE_ALPHA_DASH) : charType;
    const std::u32string* typePool = nullptr;
    // The type is matched by Value equality against 0 to 4. With any other value typePool stays
    // null and only `expand` is drawn from: charType 9 with expand "xy" draws only "x" and "y".
    for (std::size_t t = 0; t < typePools().size(); ++t) {
        if (type == Value(static_cast<int>(t))) {
            typePool = &typePools()[t];
            break;
        }
    }
    std::u32string combined;
    const std::u32string* pool = typePool;
    // A copy is made only when `expand` adds characters or no type matched; otherwise the static
    // pool is used directly. Duplicates are kept, so expand "a" with CHAR_TYPE_ALPHA makes "a"
    // twice as likely.
    if (!expand.asText().empty() || !typePool) {
        if (typePool) combined = *typePool;
        combined += decodeAll(expand.asText());
        pool = &combined;
    }
    if (pool->empty()) throw IndexError("random() cannot choose from an empty pool of characters");

    // Draws are uniform over code points, and each one is appended as UTF-8, so ideographs make
    // `out` longer in bytes than `count`.
    std::uniform_int_distribution<std::size_t> pick(0, pool->size() - 1);
    auto& eng = engine();
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) unicode::append(out, (*pool)[pick(eng)]);
    return out;
}

bool empty(const Value& val) {
    switch (val.kind()) {
        case Value::Kind::None: return true;
        // "  \t" strips to "" and so counts as empty.
        case Value::Kind::Text: return unicode::strip(val.asText()).empty();
        // An object prints itself as it likes; every other kind has a text form that is
        // never blank.
        case Value::Kind::Object: return unicode::strip(val.str()).empty();
        default: return false;
    }
}

std::string snake(const Value& val, const Value& delimiter) {
    const auto [text, delim] = wordArgs<TypeError>("snake", val, delimiter);
    // string_view::find of an empty delimiter returns 0, so an empty delimiter always takes this
    // branch: the text is only lower-cased.
    if (text.find(delim) != std::string_view::npos) return unicode::lower(text);

    // Each ASCII lower-case letter directly followed by an ASCII upper-case one gets the
    // delimiter between them; matches do not overlap ("aBC" gives "a_BC").
    std::string out;
    // At most one delimiter is inserted for every two bytes of input.
    out.reserve(text.size() + text.size() / 2 * delim.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // "helloWorld": at 'o' followed by 'W' the delimiter goes in and both letters are copied,
        // giving "hello_World", which is lower-cased to "hello_world".
        if (isAsciiLower(text[i]) && i + 1 < text.size() && isAsciiUpper(text[i + 1])) {
            out += delim;
            out += text[++i];
        }
    }
    return unicode::lower(out);
}

std::string camel(const Value& val, const Value& delimiter) {
    const auto [words, delim] = wordArgs<AttributeError>("camel", val, delimiter);
    // The scan below compares delim.size() bytes at each position, so it needs a delimiter of at
    // least one byte.
    if (delim.empty()) throw ValueError("camel() needs a delimiter that is not empty");

    std::string text;
    text.reserve(words.size());
    for (char c : words) {
        // Dashes are replaced before the scan, so "hello-world" with "_" becomes "hello_world" and
        // is then treated like underscores.
        if (c == '-') text += delim;
        else text += c;
    }
    // Valid UTF-8 never matches a delimiter inside another character, so a byte-wise scan
    // finds exactly the delimiters.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t after = i + delim.size();
        // A delimiter counts only with a lower-case ASCII letter after it, so a trailing delimiter
        // is kept. For "a__b": at i=1 the next byte is '_', so '_' is copied; at i=2 'b' follows,
        // giving "a_B".
        if (after < text.size() && isAsciiLower(text[after]) && text.compare(i, delim.size(), delim) == 0) {
            // Subtracting 32 maps ASCII a-z onto A-Z.
            out += static_cast<char>(text[after] - 32);
            i = after + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string capitalize(const Value& camelCased) {
    // studly reaches this function through StrOps, so a none argument is reported under studly's
    // name.
    if (camelCased.isNone()) throw AttributeError("studly() needs text to capitalise, got None");
    return unicode::capitalize(checkResult(camelCased, Value::Kind::Text).asText());
}

Value lower(const Value& val) {
    checkArg(val, "val", Value::Kind::Text);
    if (val.isNone()) return Value();
    return trustedText(unicode::lower(val.asText()));
}

Value upper(const Value& val) {
    checkArg(val, "val", Value::Kind::Text);
    if (val.isNone()) return Value();
    return trustedText(unicode::upper(val.asText()));
}

std::int64_t length(const Value& val) noexcept {
    using K = Value::Kind;
    // The try block keeps the noexcept promise: any failure while reading the value yields 0. Text
    // counts code points; bytes count bytes.
    try {
        switch (val.kind()) {
            case K::Text: return static_cast<std::int64_t>(unicode::length(val.asText()));
            case K::Bytes: return static_cast<std::int64_t>(val.asBytes().data.size());
            case K::List: return static_cast<std::int64_t>(val.asList().size());
            case K::Tuple: return static_cast<std::int64_t>(val.asTuple().size());
            case K::Set: return static_cast<std::int64_t>(val.asSet().size());
            case K::Map: return static_cast<std::int64_t>(val.asMap().size());
            default: return 0;
        }
    } catch (...) {
        return 0;
    }
}

std::int64_t index(const Value& longtxt, const Value& subtxt, bool ignoreCase) {
    auto [hay, needle] = searchForms(longtxt, subtxt, ignoreCase);
    std::size_t pos = hay.find(needle);
    if (pos == std::string::npos) throw ValueError("substring not found");
    // The byte offset is turned into code points by counting the code points before it. In "éa"
    // the needle "a" sits at byte 2, so the result is 1. With ignoreCase the position is taken in
    // the lower-cased text.
    return static_cast<std::int64_t>(unicode::length(std::string_view(hay).substr(0, pos)));
}

bool isContains(const Value& longtxt, const Value& subtxt, bool ignoreCase) {
    auto [hay, needle] = searchForms(longtxt, subtxt, ignoreCase);
    // An empty needle is found at 0, so it is contained in any text.
    return hay.find(needle) != std::string::npos;
}

void checkAffixArgs(const Value& txt, const Value& affix, std::string_view affixName) {
    checkArg(txt, "txt", Value::Kind::Text);
    checkArg(affix, affixName, Value::Kind::Text);
}

bool startswith(const Value& txt, const Value& prefix, bool ignoreCase) {
    // With ignoreCase the prefix is compiled as a regular expression on every call; the plain path
    // is a byte-wise prefix test.
    if (ignoreCase) return regex::Pattern(prefix.asText(), regex::Caseless).matchesAtStart(txt.asText());
    return txt.asText().starts_with(prefix.asText());
}

bool endswith(const Value& txt, const Value& suffix, bool ignoreCase) {
    if (ignoreCase) return unicode::lower(txt.asText()).ends_with(unicode::lower(suffix.asText()));
    return txt.asText().ends_with(suffix.asText());
}

bool isEqual(const Value& str1, const Value& str2, bool ignoreCase) {
    // When either side is none, they are equal only if both are none.
    if (str1.isNone() || str2.isNone()) return str1.isNone() && str2.isNone();
    if (str1.isText() && str2.isText()) {
        if (ignoreCase) return unicode::lower(str1.asText()) == unicode::lower(str2.asText());
        return str1.asText() == str2.asText();
    }
    // Values that are not both text compare by identity, not by content.
    return str1.sameObject(str2);
}

}  // namespace textkit

}  // namespace Quendrix
