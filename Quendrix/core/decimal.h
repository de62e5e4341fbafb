// Decimal: an exact decimal number that keeps its scale ("0.00" stays "0.00").
// Value = (-1)^negative * coefficient * 10^exponent, the coefficient held as decimal digits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quendrix {

class Decimal {
public:
    Decimal() = default;  // 0
    // Parses "12", "-0.50", "1.5e3", "1E-7". Anything else raises ValueError.
    explicit Decimal(std::string_view text);
    static Decimal fromInt(std::int64_t v);
    // The exact value of a finite double (every double has a finite decimal expansion).
    static std::optional<Decimal> fromDoubleExact(double v);

    bool negative() const noexcept { return negative_; }
    const std::string& coefficient() const noexcept { return digits_; }
    int exponent() const noexcept { return exponent_; }
    bool isZero() const noexcept { return digits_ == "0"; }
    bool isInteger() const noexcept;

    // The integral value when it is whole and fits, else nothing.
    std::optional<std::int64_t> toInt64() const;
    // Truncates toward zero; raises ValueError when the result does not fit in 64 bits.
    std::int64_t truncToInt64() const;
    double toDouble() const;
    Decimal negated() const;

    // The sum, rounded to 28 significant digits (half to even) when it needs more, with
    // the smaller exponent of the two as its scale: 1.50 + 1 is 2.50.
    static Decimal add(const Decimal& a, const Decimal& b);
    friend Decimal operator+(const Decimal& a, const Decimal& b) { return add(a, b); }

    // Scientific-string form: "1.50", "0.00", "1E+3", "1E-7".
    std::string str() const;

    // Numeric comparison: 1.0 == 1.00, scale is ignored.
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
        return compare(a, b) <=> 0;
    }
    static int compare(const Decimal& a, const Decimal& b) noexcept;

private:
    std::string digits_ = "0";  // no leading zeros unless the coefficient is 0
    int exponent_ = 0;
    bool negative_ = false;  // after the others, so a Decimal (and so a Value) packs tighter
};

}  // namespace Quendrix
