// Str: the text toolkit. Emptiness tests and defaults, camel/snake/studly conversions,
// whole-text case conversion, length, searching and comparing with or without regard to
// letter case, and random text.
//
// Str is a namespace of class-level operations. The operations live in StrOps<Cls> and
// reach their siblings through Cls: `default_`, `startswith` and `endswith` ask
// Cls::empty, `isEqualIgnoreCase` asks Cls::isEqual and `studly` asks Cls::camel, so a
// class `MyStr : StrOps<MyStr>` that redefines one of those changes its twins.
//
// Case conversion uses the full Unicode mappings ("ß" upper-cases to "SS"); white space is
// the Unicode class of unicode::isSpace; positions and lengths count code points.
// Parameters documented as text accept text or none and raise Quendrix's argument-type
// TypeError for anything else. `ignoreCase` is taken by its truth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

namespace textkit {
// The 384 ideographs that Str::random draws from for CHAR_TYPE_ALPHA_CHS.
inline constexpr std::string_view IDEOGRAPHS =
    "们以我到他会作时要动国产的一是工就年阶义发成部民可出能方进在了不和有大这主中人上为来分生对于学下级地个用同行面说种过命度革而多子后自社加小机也经力线本电高量长党得实家定深法表着水理化争现所二起政三好十战无农使性前等反体合斗路图把结第里正新开论之物从当两些还天资事队批点育重其思与间内去因件日利相由压员气业代全组数果期导平各基或月毛然如应形想制心样干都向变关问比展那它最及外没看治提五解系林者米群头意只明四道马认次文通但条较克又公孔领军流入接席位情运器并飞原油放立题质指建区验活众很教决特此常石强极土少已根共直团统式转别造切九你取西持总料连任志观调七么山程百报更见必真保热委手改管处己将修支识病象几先老光专什六型具示复安带每东增则完风回南广劳轮科北打积车计给节做务被整联步类集号列温装即毫知轴研单色坚据速防史拉世设达尔场织历花受求传口断况采精金界品判参层止边清至万确究书";

// The operations themselves; StrOps forwards to them.
std::string random(const Value& length, const Value& charType, const Value& expand);
bool empty(const Value& val);
std::string snake(const Value& val, const Value& delimiter);
std::string camel(const Value& val, const Value& delimiter);
std::string capitalize(const Value& camelCased);
Value lower(const Value& val);
Value upper(const Value& val);
std::int64_t length(const Value& val) noexcept;
std::int64_t index(const Value& longtxt, const Value& subtxt, bool ignoreCase);
bool isContains(const Value& longtxt, const Value& subtxt, bool ignoreCase);
// startswith/endswith on two texts that are neither none nor empty.
bool startswith(const Value& txt, const Value& prefix, bool ignoreCase);
bool endswith(const Value& txt, const Value& suffix, bool ignoreCase);
bool isEqual(const Value& str1, const Value& str2, bool ignoreCase);
// Argument checks shared by startswith and endswith.
void checkAffixArgs(const Value& txt, const Value& affix, std::string_view affixName);
}  // namespace textkit

template <class Cls>
struct StrOps {
    // Character-set types of `random`.
    static constexpr int CHAR_TYPE_DIGITS = 0;      // 0-9
    static constexpr int CHAR_TYPE_ALPHA = 1;       // a-z, A-Z
    static constexpr int CHAR_TYPE_ALPHA_NUM = 2;   // letters and digits
    static constexpr int CHAR_TYPE_ALPHA_DASH = 3;  // letters, digits, "_" and "-" (the default)
    static constexpr int CHAR_TYPE_ALPHA_CHS = 4;   // the ideographs of IDEOGRAPHS
    static constexpr std::string_view IDEOGRAPHS = textkit::IDEOGRAPHS;

    // `length` characters drawn independently and uniformly from the pool of `charType`
    // (none means CHAR_TYPE_ALPHA_DASH; a value equal to no type gives no characters)
    // followed by the characters of the text `expand`; a character that occurs k times in
    // the pool is k times as likely. A `length` of 0 or less gives "". A `length` that is
    // not an integer, or an `expand` that is not text, raises TypeError; an empty pool
    // raises IndexError. Draws from a per-thread engine; not meant for secrets.
    static std::string random(const Value& length = 32, const Value& charType = Value(),
                              const Value& expand = "") {
        return textkit::random(length, charType, expand);
    }

    // True for none and for a value whose text form is empty or white space only; zero,
    // false and empty containers are not empty.
    static bool empty(const Value& val) { return textkit::empty(val); }

    // `default_` when Cls::empty finds `val` empty, else `val` itself (containers shared).
    static Value default_(const Value& val, const Value& default_) {
        return Cls::empty(val) ? default_ : val;
    }

    // Camel case to lower-case words: "helloWorld" gives "hello_world". Nothing is
    // inserted when `delimiter` already occurs in `val` ("mixed_caseText" gives
    // "mixed_casetext"); the whole text is lower-cased either way. Text arguments; none
    // raises TypeError.
    static std::string snake(const Value& val, const Value& delimiter = "_") {
        return textkit::snake(val, delimiter);
    }

    // Words to lower camel case: "-" becomes `delimiter`, then each `delimiter` followed
    // by an ASCII letter a-z is dropped and the letter upper-cased ("hello-world" gives
    // "helloWorld", "a__b" gives "a_B"). The delimiter is plain text, never a pattern.
    // Text arguments; a none `val` raises AttributeError, a none `delimiter` TypeError and
    // an empty `delimiter` ValueError.
    static std::string camel(const Value& val, const Value& delimiter = "_") {
        return textkit::camel(val, delimiter);
    }

    // Cls::camel, then capitalised: "hello_world" gives "Helloworld", "HELLO" gives "Hello".
    static std::string studly(const Value& val, const Value& delimiter = "_") {
        return textkit::capitalize(Value(Cls::camel(val, delimiter)));
    }

    // The text in full lower / upper case; none gives none. Text argument.
    static Value lower(const Value& val) { return textkit::lower(val); }
    static Value upper(const Value& val) { return textkit::upper(val); }

    // Characters of text, items of a list, tuple or set, entries of a map, bytes of bytes;
    // 0 for none and every other kind. Never fails.
    static std::int64_t length(const Value& val) noexcept { return textkit::length(val); }

    // The position (in characters) of the first `subtxt` in `longtxt`, both taken by their
    // text forms and, with `ignoreCase`, lower-cased first. ValueError when absent.
    static std::int64_t index(const Value& longtxt, const Value& subtxt, const Value& ignoreCase = true) {
        return textkit::index(longtxt, subtxt, ignoreCase.truth());
    }
    // Whether `subtxt` occurs in `longtxt`, compared as `index` does.
    static bool isContains(const Value& longtxt, const Value& subtxt, const Value& ignoreCase = true) {
        return textkit::isContains(longtxt, subtxt, ignoreCase.truth());
    }

    // False when Cls::empty finds either text empty. With `ignoreCase`, `prefix` is a
    // regular expression (PCRE2, Unicode, see core/regex.h) that must match at the very
    // start of `txt`, letter case ignored; an invalid one, or one that needs more work than
    // the length of `txt` allows ("(.+)\1+$"), raises RegexError. Otherwise a plain,
    // case-sensitive prefix test. Text arguments.
    static bool startswith(const Value& txt, const Value& prefix, const Value& ignoreCase = true) {
        textkit::checkAffixArgs(txt, prefix, "prefix");
        if (Cls::empty(txt) || Cls::empty(prefix)) return false;
        return textkit::startswith(txt, prefix, ignoreCase.truth());
    }
    // False when Cls::empty finds either text empty; else whether `txt` ends with the plain
    // text `suffix`, both lower-cased first with `ignoreCase`. Text arguments.
    static bool endswith(const Value& txt, const Value& suffix, const Value& ignoreCase = true) {
        textkit::checkAffixArgs(txt, suffix, "suffix");
        if (Cls::empty(txt) || Cls::empty(suffix)) return false;
        return textkit::endswith(txt, suffix, ignoreCase.truth());
    }

    // None equals only none; two texts compare character by character (after lower-casing
    // with `ignoreCase`); any other pair is equal only when it is one and the same value
    // (Value::sameObject): two lists with equal items are not.
    static bool isEqual(const Value& str1, const Value& str2, const Value& ignoreCase = false) {
        return textkit::isEqual(str1, str2, ignoreCase.truth());
    }
    static bool isEqualIgnoreCase(const Value& str1, const Value& str2) { return Cls::isEqual(str1, str2, true); }
};

struct Str : StrOps<Str> {};

extern template struct StrOps<Str>;

}  // namespace Quendrix
