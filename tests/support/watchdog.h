// A watchdog for calls that must return: while it lives, a thread of its own waits; if the
// bound passes first, it says what did not return (on the standard error it was made with,
// even while a capture redirects it) and ends the process, since a call that hangs cannot
// be stopped any other way. The bound is generous (a shared machine may be slow): it tells a
// call that returns from one that never does, and measures nothing.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Quendrix::test {

class Watchdog {
public:
    Watchdog(std::chrono::seconds bound, std::string what)
        : what_(std::move(what)), err_(::fcntl(2, F_DUPFD_CLOEXEC, 0)), thread_([this, bound] {
              std::unique_lock lock(mutex_);
              if (cv_.wait_for(lock, bound, [this] { return done_; })) return;
              const std::string message = "watchdog: " + what_ + " did not return within " +
                                          std::to_string(bound.count()) + " s\n";
              if (::write(err_ >= 0 ? err_ : 2, message.data(), message.size()) < 0) {
                  // Nowhere to say it; the exit status still tells.
              }
              std::_Exit(3);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
        if (err_ >= 0) ::close(err_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    int err_;  // the standard error the watchdog was made with
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace Quendrix::test
