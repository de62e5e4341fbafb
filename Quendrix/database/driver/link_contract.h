// DriverInterface: an abstract contract of four driver operations (ping, getConfig,
// getQueryClass, table). Nothing in Quendrix derives from it or calls it; BaseDriver
// declares its own operations of these names, with other parameters and results.
//
// A class derived from it must supply getConfig, getQueryClass and table; it may supply
// ping, whose own form does nothing and returns none. The bodies of the three abstract
// operations do nothing and return none; a derived class reaches them only by calling
// them explicitly (DriverInterface::table(t)).
#pragma once

#include "Quendrix/core/value.h"

namespace Quendrix {

class DriverInterface {
public:
    DriverInterface() = default;
    virtual ~DriverInterface();
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    virtual Value ping(const Value& connect, const Value& reconnect = true);
    virtual Value getConfig(const Value& key = Value(), const Value& default_ = Value()) = 0;
    virtual Value getQueryClass() = 0;
    virtual Value table(const Value& table) = 0;
};

}  // namespace Quendrix
