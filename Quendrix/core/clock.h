// The wall clock, replaceable so that time-dependent behaviour can be tested exactly.
#pragma once

#include <functional>

namespace Quendrix::clock {

// Seconds since 1970-01-01 00:00:00 UTC, with the fraction of the second: the wall clock,
// or the replacement installed with setOverride().
double now();

// Installs a replacement clock for the whole process; an empty function restores the wall
// clock. Returns the replacement it replaces (empty for the wall clock). Meant for tests.
std::function<double()> setOverride(std::function<double()> fn);

// Installs a fixed or moving replacement for the lifetime of the object, then puts back
// the one it replaced, so overrides nest (end them in the reverse order of their start).
class ScopedOverride {
public:
    explicit ScopedOverride(std::function<double()> fn) : previous_(setOverride(std::move(fn))) {}
    explicit ScopedOverride(double fixed) : ScopedOverride([fixed] { return fixed; }) {}
    ~ScopedOverride() { setOverride(std::move(previous_)); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::function<double()> previous_;
};

}  // namespace Quendrix::clock
