#include "Quendrix/core/clock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace Quendrix::clock {

namespace {
std::mutex overrideMutex;
std::shared_ptr<const std::function<double()>> current;  // guarded by overrideMutex
}  // namespace

double now() {
    std::shared_ptr<const std::function<double()>> fn;
    {
        std::lock_guard lock(overrideMutex);
        fn = current;
    }
    if (fn) return (*fn)();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void setOverride(std::function<double()> fn) {
    std::lock_guard lock(overrideMutex);
    current = fn ? std::make_shared<const std::function<double()>>(std::move(fn)) : nullptr;
}

}  // namespace Quendrix::clock
