/*
 * Defines DriverInterface's virtual destructor and the bodies of its four operations, each doing
 * nothing and returning none.
 */
#include "Quendrix/database/driver/link_contract.h"

namespace Quendrix {

DriverInterface::~DriverInterface() = default;

Value DriverInterface::ping(const Value&, const Value&) { return Value(); }

Value DriverInterface::getConfig(const Value&, const Value&) { return Value(); }

Value DriverInterface::getQueryClass() { return Value(); }

Value DriverInterface::table(const Value&) { return Value(); }

}  // namespace Quendrix
