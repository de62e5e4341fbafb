// Rows of a result as map Values, built at close to the cost of the engine's own loop.
//
// A driver makes one RowShape per result from its column names: the keys are made,
// validated and hashed once, into a ready map holding none under each. Each fetched row is
// then a copy of that map made in the row's shared owner (`newRow`: no key is hashed or
// compared again), whose values are written in place by column position (`at`, `set`).
// Engine text goes through `putText`, checked once (ASCII runs a word at a time) and
// copied straight into the row.
//
//   RowShape shape(columnNames);                  // once per result
//   Value rows = List{};
//   rows.asList().reserve(rowCount);              // when the count is known
//   for each fetched row:
//       Value row = shape.newRow();
//       Map& map = row.asMap();
//       shape.at(map, 0) = id;
//       if (!putText(shape.at(map, 1), bytes))
//           throw ...;                            // an error naming the column
//       rows.asList().push_back(std::move(row));
//
// A row is an ordinary map: its keys are the column names in column order. A name given
// to two columns keeps the position of the first and holds the value of the last, as
// storing each column under its name in turn would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix {

class RowShape {
public:
    RowShape() = default;
    // The column names in order; a name that is not valid UTF-8 raises EncodingError.
    explicit RowShape(const std::vector<std::string>& names) {
        std::vector<Value> keys;
        keys.reserve(names.size());
        for (const std::string& name : names) keys.emplace_back(std::string_view(name));
        init(keys);
    }
    // The keys in column order; a key that cannot be a map key raises TypeError.
    explicit RowShape(const std::vector<Value>& keys) { init(keys); }

    std::size_t columns() const noexcept { return slots_.size(); }
    // The key of every column, each once, in row order.
    const Map& keys() const noexcept { return prototype_; }

    // A new row: every key of the shape with none as its value.
    Value newRow() const { return Value(detail::mapInOneBlock(prototype_)); }
    // The value of column `column` (below columns()) in `row`, a row made by this shape's
    // newRow(), to be written in place.
    Value& at(Map& row, std::size_t column) const { return row.nth(slots_[column]).value(); }
    // Puts `value` in place as the value of column `column` of `row`.
    void set(Map& row, std::size_t column, Value value) const { at(row, column) = std::move(value); }

private:
    void init(const std::vector<Value>& keys) {
        prototype_.reserve(keys.size());
        slots_.reserve(keys.size());
        for (const Value& key : keys) {
            auto it = prototype_.insert({key, Value()}).first;
            slots_.push_back(static_cast<std::uint32_t>(it - prototype_.begin()));
        }
    }

    Map prototype_;
    std::vector<std::uint32_t> slots_;  // the position in the row of each column's key
};

// Text from bytes that should be UTF-8, such as an engine's text column: checked once and
// moved into place; std::nullopt when they are not valid UTF-8, so that the caller can
// raise its own error naming the column.
inline std::optional<Value> textFromUtf8(std::string_view bytes) {
    if (!detail::isShortAscii(bytes) && !isValidUtf8(bytes)) return std::nullopt;
    return trustedText(std::string(bytes));
}

// The same text put in place as `slot`'s value (a column's value in a row, `at`): the
// characters are checked once and copied once. False, `slot` left as it was, when they are
// not valid UTF-8.
inline bool putText(Value& slot, std::string_view bytes) {
    if (!detail::isShortAscii(bytes) && !isValidUtf8(bytes)) return false;
    detail::putTrustedText(slot, bytes);
    return true;
}

}  // namespace Quendrix
