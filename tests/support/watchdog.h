// A watchdog for calls that must return: while it lives, a thread of its own waits; if the
// bound passes first, it says what did not return and ends the process, since a call that
// hangs cannot be stopped any other way. The bound is generous (a shared machine may be
// slow): it tells a call that returns from one that never does, and measures nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Quendrix::test {

class Watchdog {
public:
    Watchdog(std::chrono::seconds bound, std::string what)
        : what_(std::move(what)), thread_([this, bound] {
              std::unique_lock lock(mutex_);
              if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
              std::fprintf(stderr, "watchdog: %s did not return within %lld s\n", what_.c_str(),
                           static_cast<long long>(bound.count()));
              std::fflush(stderr);
              std::_Exit(3);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace Quendrix::test
