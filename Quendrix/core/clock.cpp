/*
 * Supplies the process clock: now() reads the system clock unless setOverride() has put a
 * replacement in one guarded slot, held as a shared pointer. now() copies that pointer out under
 * the lock, so a replacement swapped out meanwhile stays alive for the call already begun.
 */
#include "Quendrix/core/clock.h"

#include <chrono>
#include <memory>
#include <utility>

#include "Quendrix/core/guarded.h"

namespace Quendrix::clock {

namespace {
using Replacement = std::shared_ptr<const std::function<double()>>;

Guarded<Replacement>& replacement() {
    static Guarded<Replacement> current;
    return current;
}
}  // namespace

double now() {
    // The replacement is called after the lock is released: it may take its time.
    Replacement fn = replacement().with([](const Replacement& current) { return current; });
    if (fn) return (*fn)();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::function<double()> setOverride(std::function<double()> fn) {
    // An empty function is stored as null, which now() reads as "use the wall clock" and
    // setOverride() hands back as an empty function.
    Replacement next = fn ? std::make_shared<const std::function<double()>>(std::move(fn)) : nullptr;
    Replacement previous = replacement().with([&](Replacement& current) { return std::exchange(current, next); });
    return previous ? *previous : std::function<double()>();
}

}  // namespace Quendrix::clock
