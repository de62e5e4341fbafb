// The wall clock, replaceable so that time-dependent behaviour can be tested exactly.
#pragma once

#include <functional>

namespace Quendrix::clock {

// Seconds since 1970-01-01 00:00:00 UTC, with the fraction of the second: the wall clock,
// or the replacement installed with setOverride().
double now();

// Installs a replacement clock for the whole process; an empty function restores the wall
// clock. Meant for tests.
void setOverride(std::function<double()> fn);

// Installs a fixed or moving replacement for the lifetime of the object.
class ScopedOverride {
public:
    explicit ScopedOverride(std::function<double()> fn) { setOverride(std::move(fn)); }
    explicit ScopedOverride(double fixed) : ScopedOverride([fixed] { return fixed; }) {}
    ~ScopedOverride() { setOverride({}); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
};

}  // namespace Quendrix::clock
