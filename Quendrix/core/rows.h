// Rows of a result as map Values, built at close to the cost of the engine's own loop.
//
// A driver makes one RowShape per result from its column names: the keys are made,
// validated and hashed once, into a ready map holding none under each. Each fetched row is
// then a copy of that map made in the row's shared owner (`newRow`: no key is hashed or
// compared again), whose values are put in place by column position (`set`). Engine text
// goes through `textFromUtf8`, checked once, ASCII runs a word at a time.
//
//   RowShape shape(columnNames);                  // once per result
//   Value rows = List{};
//   rows.asList().reserve(rowCount);              // when the count is known
//   for each fetched row:
//       Value row = shape.newRow();
//       Map& map = row.asMap();
//       shape.set(map, 0, id);
//       std::optional<Value> name = textFromUtf8(bytes);
//       if (!name) throw ...;                     // an error naming the column
//       shape.set(map, 1, std::move(*name));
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
    // Puts `value` in place as the value of column `column` (below columns()) of `row`, a
    // row made by this shape's newRow().
    void set(Map& row, std::size_t column, Value value) const {
        row.nth(slots_[column]).value() = std::move(value);
    }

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

}  // namespace Quendrix
