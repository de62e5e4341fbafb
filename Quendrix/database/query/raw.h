// Raw: a raw SQL expression (a text and its bind values), recognised by its type.
// Immutable once made; a Value holds it as an object, so copies share it.
#pragma once

#include <memory>
#include <string>

#include "Quendrix/core/value.h"

namespace Quendrix {

class Raw final : public Object {
public:
    explicit Raw(Value value, Value bind = Value());
    ~Raw() override;

    static std::shared_ptr<Raw> create(Value value, Value bind = Value()) {
        return std::make_shared<Raw>(std::move(value), std::move(bind));
    }
    // Whether `v` holds a raw expression.
    static bool isRaw(const Value& v) noexcept;

    const Value& value() const noexcept { return value_; }
    const Value& bind() const noexcept { return bind_; }

    std::string typeName() const override;  // "Raw"
    std::string repr() const override;      // Raw('<value>')

private:
    const Value value_;
    const Value bind_;
};

}  // namespace Quendrix
