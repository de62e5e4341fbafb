/*
 * Stores a raw SQL text with its bind values; isRaw() recognises one by its dynamic type, so
 * subclasses are not possible (Raw is final).
 */
#include "Quendrix/database/query/raw.h"

namespace Quendrix {

Raw::Raw(Value value, Value bind) : value_(std::move(value)), bind_(std::move(bind)) {}
Raw::~Raw() = default;

bool Raw::isRaw(const Value& v) noexcept {
    return v.isObject() && dynamic_cast<const Raw*>(v.asObject().get()) != nullptr;
}

std::string Raw::typeName() const { return "Raw"; }

std::string Raw::repr() const { return "Raw(" + value_.repr() + ")"; }

}  // namespace Quendrix
