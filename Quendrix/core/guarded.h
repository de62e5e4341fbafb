// A value that can only be reached with its mutex held, so the locking of process-wide
// state is visible in its type.
#pragma once

#include <mutex>
#include <utility>

namespace Quendrix {

template <class T, class Mutex = std::mutex>
class Guarded {
public:
    // A locked view: the value is reachable while the view lives.
    template <class U>
    class Locked {
    public:
        Locked(U& value, Mutex& mutex) : lock_(mutex), value_(&value) {}
        U& operator*() const noexcept { return *value_; }
        U* operator->() const noexcept { return value_; }

    private:
        std::unique_lock<Mutex> lock_;
        U* value_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked<T> lock() { return Locked<T>(value_, mutex_); }
    Locked<const T> lock() const { return Locked<const T>(value_, mutex_); }

    // Runs fn(value) with the lock held and returns its result. Keep fn short: never call
    // out to code that may take another lock or run for long.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable Mutex mutex_;
    T value_{};
};

}  // namespace Quendrix
