/*
 * Implements an exact decimal number held as a sign flag, a coefficient string of ASCII digits and
 * a base-ten exponent, so the value is the coefficient times ten to the exponent. The parsing
 * constructor, fromInt and fromDoubleExact all produce a coefficient without leading zeros, and
 * compareDigits, compare, str and add rely on that. Trailing zeros are kept, so the scale
 * survives. add aligns both coefficients to one exponent, combines them with addDigits or
 * subtractDigits, then rounds with roundToPrecision and raises the exponent by the digits it
 * dropped.
 */
#include "Quendrix/core/decimal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"

namespace Quendrix {

namespace {
// An empty or all-zero string becomes "0", and otherwise the zeros in front are removed, so "0050"
// becomes "50". The exponent never changes because it counts from the last digit.
void stripLeadingZeros(std::string& digits) {
    std::size_t nz = digits.find_first_not_of('0');
    if (nz == std::string::npos) digits = "0";
    else if (nz) digits.erase(0, nz);
}
}  // namespace

Decimal::Decimal(std::string_view text) {
    std::string_view s = text;
    // The message quotes the text as passed in, before trimming and sign removal.
    auto invalid = [&] { return ValueError("invalid literal for Decimal: " + quoteForMessage(text)); };
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    // Only spaces, tabs and newlines are trimmed, so input made of nothing but those is rejected
    // here.
    if (s.empty()) throw invalid();
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string digits;
    long long exp = 0;
    bool seenDigit = false, seenPoint = false;
    std::size_t i = 0;
    // Each digit after the point lowers the exponent by one, so "-0.50" collects "050" with
    // exponent -2, later kept as "50". A second point ends the loop and then fails the exponent
    // check below.
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            seenDigit = true;
            if (seenPoint) --exp;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // Rejects inputs such as "." or "+e5" that have no digit before the exponent; "5." and ".5"
    // pass.
    if (!seenDigit) throw invalid();
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') throw invalid();
        // The part after e or E must be a whole integer with an optional sign. An empty part
        // ("1e"), trailing characters or a value too large for long long make the literal invalid.
        // For "1.5e3" the exponent -1 from the digits "15" becomes 2.
        std::string_view e = s.substr(i + 1);
        if (!e.empty() && e.front() == '+') e.remove_prefix(1);
        long long ev = 0;
        auto [p, ec] = std::from_chars(e.data(), e.data() + e.size(), ev);
        if (e.empty() || ec != std::errc() || p != e.data() + e.size()) throw invalid();
        exp += ev;
    }
    // An exponent beyond half the int range either way raises a range error instead of being
    // narrowed.
    if (exp > std::numeric_limits<int>::max() / 2 || exp < std::numeric_limits<int>::min() / 2)
        throw ValueError("Decimal exponent out of range: " + quoteForMessage(text));
    stripLeadingZeros(digits);
    negative_ = neg;
    digits_ = std::move(digits);
    exponent_ = static_cast<int>(exp);
}

Decimal Decimal::fromInt(std::int64_t v) {
    Decimal d;
    d.negative_ = v < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN valid, because its magnitude
    // 9223372036854775808 has no signed counterpart.
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    d.digits_ = std::to_string(mag);
    return d;
}

std::optional<Decimal> Decimal::fromDoubleExact(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // glibc prints the exact binary value; 1100 digits cover every double.
    char buf[1200];
    // With 1100 fractional digits in scientific form there is one digit before the point, so the
    // constructor parses a 1101-digit coefficient.
    std::snprintf(buf, sizeof buf, "%.1100e", v);
    Decimal d{std::string_view(buf)};
    // Drop the trailing zeros of the long expansion so the scale stays small.
    std::size_t last = d.digits_.find_last_not_of('0');
    // Only a zero double leaves no nonzero digit. The parsed sign stays, so -0.0 becomes a
    // negative zero.
    if (last == std::string::npos) {
        d.digits_ = "0";
        d.exponent_ = 0;
    } else {
        // Each trailing zero removed raises the exponent by one. For 0.5 the parse gives "5" and
        // 1100 zeros at exponent -1101, and dropping the zeros leaves "5" at exponent -1.
        d.exponent_ += static_cast<int>(d.digits_.size() - 1 - last);
        d.digits_.erase(last + 1);
    }
    return d;
}

bool Decimal::isInteger() const noexcept {
    // A nonzero coefficient with a negative exponent is whole only if its last -exponent digits
    // are zeros: "100" at -2 (1.00) is whole, "105" at -2 is not.
    if (exponent_ >= 0 || isZero()) return true;
    std::size_t frac = static_cast<std::size_t>(-static_cast<long long>(exponent_));
    if (frac >= digits_.size()) return false;  // nonzero digits all lie after the point
    return digits_.find_first_not_of('0', digits_.size() - frac) == std::string::npos;
}

std::optional<std::int64_t> Decimal::toInt64() const {
    if (!isInteger()) return std::nullopt;
    try {
        return truncToInt64();
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

std::int64_t Decimal::truncToInt64() const {
    if (isZero()) return 0;
    std::string whole;
    if (exponent_ >= 0) {
        // A uint64 has at most 20 digits, so a longer whole part is refused before any string is
        // built.
        if (digits_.size() + static_cast<std::size_t>(exponent_) > 20)
            throw ValueError("Decimal too large for a 64-bit integer: " + str());
        // "15" at exponent 2 becomes "1500".
        whole = digits_ + std::string(static_cast<std::size_t>(exponent_), '0');
    } else {
        std::size_t frac = static_cast<std::size_t>(-static_cast<long long>(exponent_));
        if (frac >= digits_.size()) return 0;
        // The fractional digits are cut off, truncating toward zero for either sign, so "175" at
        // exponent -2 becomes "1".
        whole = digits_.substr(0, digits_.size() - frac);
    }
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), mag);
    (void)p;
    // The negative limit is 2^63 because -2^63 fits in int64. A 20-digit string above the uint64
    // maximum fails in from_chars and is caught through ec.
    std::uint64_t limit = negative_ ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (ec != std::errc() || mag > limit)
        throw ValueError("Decimal too large for a 64-bit integer: " + str());
    // Unsigned negation maps a magnitude of 2^63 to INT64_MIN.
    return negative_ ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

double Decimal::toDouble() const {
    // strtod rounds to the nearest double: "15", exponent -1 and a negative sign give "-15e-1",
    // that is -1.5.
    std::string s = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(exponent_);
    return std::strtod(s.c_str(), nullptr);
}

Decimal Decimal::negated() const {
    Decimal d = *this;
    // Zeros flip too, so negating 0 gives a value that str prints as "-0".
    d.negative_ = !negative_;
    return d;
}

namespace {

// Significant digits kept by a sum, as in the default decimal context.
constexpr std::size_t kPrecision = 28;

// Magnitude comparison of two digit strings without leading zeros.
int compareDigits(const std::string& a, const std::string& b) noexcept {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addDigits(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // Adds from the last digit backward, then reverses. The loop runs while a carry remains, so
    // "999" plus "1" gives "1000".
    for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - '0';
        if (i < b.size()) d += b[b.size() - 1 - i] - '0';
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// a - b for a >= b.
std::string subtractDigits(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(a.size());
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // d lies between -10 and 9. Adding 10 before the modulo gives the right digit when d is
        // negative, and borrow takes one from the next place.
        int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0;
        out.push_back(static_cast<char>('0' + (d + 10) % 10));
    }
    std::reverse(out.begin(), out.end());
    // "100" minus "99" leaves "001", which is kept as "1".
    stripLeadingZeros(out);
    return out;
}

// Rounds a coefficient to kPrecision digits, half to even; returns how far the exponent
// moves.
int roundToPrecision(std::string& digits) {
    if (digits.size() <= kPrecision) return 0;
    std::size_t drop = digits.size() - kPrecision;
    char first = digits[kPrecision];
    bool restNonZero = digits.find_first_not_of('0', kPrecision + 1) != std::string::npos;
    digits.erase(kPrecision);
    bool odd = (digits.back() - '0') % 2 == 1;
    // Rounds up when the first dropped digit is above 5, or is 5 with any nonzero digit after it,
    // or is a bare 5 after an odd kept digit. For a 30-digit coefficient whose 28th digit is 4,
    // followed by "50", nothing changes and 2 is returned.
    if (first > '5' || (first == '5' && (restNonZero || odd))) digits = addDigits(digits, "1");
    if (digits.size() > kPrecision) {  // 999... carried into a new digit: drop a zero
        digits.pop_back();
        ++drop;
    }
    return static_cast<int>(drop);
}

}  // namespace

Decimal Decimal::add(const Decimal& a, const Decimal& b) {
    Decimal r;
    r.exponent_ = std::min(a.exponent_, b.exponent_);
    if (a.isZero() && b.isZero()) {
        // Two zeros give a zero at the smaller exponent, negative only when both are, so -0 plus
        // -0.0 gives -0.0.
        r.negative_ = a.negative_ && b.negative_;
        return r;
    }
    if (a.isZero() || b.isZero()) {
        // The other operand, scaled down to the zero's exponent but never beyond the
        // precision.
        const Decimal& o = a.isZero() ? b : a;
        r = o;
        // e is the smaller of the two exponents, but never more than kPrecision + 1 places below
        // the other operand. For 1E+5 plus 0.00, e is max(-2, 5 - 29) = -2, so seven zeros are
        // appended and str gives 100000.00. The sign is the nonzero operand's.
        int e = std::max(std::min(a.exponent_, b.exponent_), o.exponent_ - static_cast<int>(kPrecision) - 1);
        r.digits_.append(static_cast<std::size_t>(o.exponent_ - e), '0');
        r.exponent_ = e + roundToPrecision(r.digits_);
        return r;
    }
    // Align the exponents. An operand lying wholly below the precision of the other only
    // matters for rounding, so it is replaced by a single digit just below that.
    const Decimal& hi = a.exponent_ < b.exponent_ ? b : a;
    const Decimal& lo = a.exponent_ < b.exponent_ ? a : b;
    long long hiLen = static_cast<long long>(hi.digits_.size());
    // floor is one place below hi's last digit, or two places below hi's 28th significant place
    // when that is lower. For hi "1" at exponent 0, floor is min(-1, 1 - 30) = -29.
    long long floor = hi.exponent_ + std::min(-1LL, hiLen - static_cast<long long>(kPrecision) - 2);
    std::string loDigits = lo.digits_;
    long long exp = lo.exponent_;
    // lo's leading digit sits at place size + exponent - 1. When that is below floor, lo is
    // replaced by a single 1 at floor, enough to steer the rounding. So 1 plus 1E-40 works on "1",
    // 28 zeros and "1" at exponent -29, which rounds back to 28 digits.
    if (static_cast<long long>(lo.digits_.size()) + lo.exponent_ - 1 < floor) {
        loDigits = "1";
        exp = floor;
    }
    std::string hiDigits = hi.digits_ + std::string(static_cast<std::size_t>(hi.exponent_ - exp), '0');

    // With equal signs the magnitudes are added. Otherwise the smaller magnitude is subtracted
    // from the larger, and the result takes the larger one's sign.
    if (hi.negative_ == lo.negative_) {
        r.negative_ = hi.negative_;
        r.digits_ = addDigits(hiDigits, loDigits);
    } else {
        int c = compareDigits(hiDigits, loDigits);
        // r still has the smaller exponent, so 1.50 plus -1.5 gives 0.00.
        if (c == 0) return r;  // exact cancellation: positive zero
        r.negative_ = c > 0 ? hi.negative_ : lo.negative_;
        r.digits_ = c > 0 ? subtractDigits(hiDigits, loDigits) : subtractDigits(loDigits, hiDigits);
    }
    // The exponent is the aligned one, which is floor when lo was replaced, raised by the digits
    // that rounding dropped.
    r.exponent_ = static_cast<int>(exp) + roundToPrecision(r.digits_);
    return r;
}

std::string Decimal::str() const {
    // The scientific-string rules: plain notation when the exponent is not positive and
    // the adjusted exponent is at least -6, otherwise d.dddE+x.
    std::string out = negative_ ? "-" : "";
    // adjusted is the place of the leading digit. "15" at -3 has -2 and prints "0.015", "1" at 3
    // prints "1E+3", and "1" at -7 has -7 and prints "1E-7".
    long long adjusted = static_cast<long long>(exponent_) + static_cast<long long>(digits_.size()) - 1;
    if (exponent_ <= 0 && adjusted >= -6) {
        if (exponent_ == 0) return out + digits_;
        std::size_t frac = static_cast<std::size_t>(-static_cast<long long>(exponent_));
        if (digits_.size() > frac) {
            out += digits_.substr(0, digits_.size() - frac);
            out += '.';
            out += digits_.substr(digits_.size() - frac);
        } else {
            // frac - size zeros go between "0." and the coefficient, such as the single zero of
            // "0.015".
            out += "0.";
            out += std::string(frac - digits_.size(), '0');
            out += digits_;
        }
        return out;
    }
    out += digits_.substr(0, 1);
    if (digits_.size() > 1) {
        out += '.';
        out += digits_.substr(1);
    }
    out += 'E';
    out += adjusted >= 0 ? "+" : "-";
    out += std::to_string(adjusted >= 0 ? adjusted : -adjusted);
    return out;
}

int Decimal::compare(const Decimal& a, const Decimal& b) noexcept {
    bool az = a.isZero(), bz = b.isZero();
    if (az && bz) return 0;
    // Zero counts as sign 0, so it orders between negative and positive values.
    int sa = az ? 0 : (a.negative_ ? -1 : 1);
    int sb = bz ? 0 : (b.negative_ ? -1 : 1);
    if (sa != sb) return sa < sb ? -1 : 1;
    // Same sign, both nonzero: compare magnitudes, then apply the sign.
    long long adjA = static_cast<long long>(a.exponent_) + static_cast<long long>(a.digits_.size());
    long long adjB = static_cast<long long>(b.exponent_) + static_cast<long long>(b.digits_.size());
    int mag;
    if (adjA != adjB) {
        mag = adjA < adjB ? -1 : 1;
    } else {
        // Same position of the leading digit: compare digit strings padded with zeros.
        std::size_t n = std::max(a.digits_.size(), b.digits_.size());
        mag = 0;
        for (std::size_t i = 0; i < n && mag == 0; ++i) {
            char ca = i < a.digits_.size() ? a.digits_[i] : '0';
            char cb = i < b.digits_.size() ? b.digits_[i] : '0';
            if (ca != cb) mag = ca < cb ? -1 : 1;
        }
    }
    // Between two negatives, the larger magnitude is the smaller number.
    return sa < 0 ? -mag : mag;
}

}  // namespace Quendrix
