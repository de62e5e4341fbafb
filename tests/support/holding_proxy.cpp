#include "tests/support/holding_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quendrix::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("holding proxy: " + what + ": " + std::strerror(errno));
}

// Sends all of `data`; false when the peer is gone.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// How many of the bytes `seen` from a server a connection cut by freezeTls passes: the
// greeting (a MySQL packet) and `records` TLS records, each measured by its header as it
// comes, then `bytes` of the next record. All of them when `records` is negative.
std::size_t passable(const std::string& seen, int records, std::size_t bytes) {
    if (records < 0) return seen.size();
    std::size_t at = 0;
    for (int unit = 0; unit <= records; ++unit) {
        const std::size_t header = unit == 0 ? 4 : 5;
        if (seen.size() < at + header) return seen.size();  // all of it is of units that pass
        const auto byte = [&](std::size_t i) { return std::size_t{static_cast<unsigned char>(seen[at + i])}; };
        at += header + (unit == 0 ? byte(0) | byte(1) << 8 | byte(2) << 16 : byte(3) << 8 | byte(4));
    }
    return std::min(seen.size(), at + bytes);
}

}  // namespace

struct HoldingProxy::State {
    using Clock = std::chrono::steady_clock;
    struct Pair {
        int client = -1, server = -1;  // server -1: a connection of a frozen server
        bool held = false;
        std::chrono::milliseconds lingers{0};  // how long the server's side outlives the client's
        int passing = 0;                        // answers that still get through once held
        Clock::time_point closeAt{};           // when the server's side of a split one closes
        // A connection made after freezeTls or drip: where it stops (a negative `records`:
        // nowhere), how fast it passes the server's answers (`drip` 0: at once), what the
        // server sent, how much of it may go on and how much went on, and when the next
        // byte is due.
        struct Pace {
            int records = -1;
            std::size_t bytes = 0;
            std::chrono::milliseconds drip{0};
            std::string seen;
            std::size_t passing = 0, sent = 0;
            Clock::time_point due{};
        };
        std::optional<Pace> pace;
    };

    std::string host;
    int upstream = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    // Guards the pairs' `held` and `lingers`, the list while hold() walks it, `frozen`, `pace`,
    // and `host` and `upstream` (retarget()).
    std::mutex mutex;
    std::vector<Pair> pairs;
    bool frozen = false;
    std::optional<Pair::Pace> pace;  // of new connections (freezeTls, drip)
    // The relay's turns begun, and the latest one finished (by the count at its start), under
    // `mutex`.
    std::uint64_t begun = 0, finished = 0;
    std::condition_variable turned;
    std::thread relay;

    void accept() {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        ++accepted;
        std::lock_guard lock(mutex);
        if (frozen) {
            Pair pair;
            pair.client = client;
            pair.held = true;
            pairs.push_back(std::move(pair));
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(upstream));
        if (server < 0 || ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            return;
        }
        Pair pair;
        pair.client = client;
        pair.server = server;
        pair.pace = pace;
        pairs.push_back(std::move(pair));
    }

    // Moves what one side has to the other; false when the connection is over.
    bool pump(Pair& pair, bool fromClient) {
        char buffer[65536];
        const int from = fromClient ? pair.client : pair.server;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        bool held;
        std::chrono::milliseconds lingers;
        {
            std::lock_guard lock(mutex);
            held = pair.held;
            lingers = pair.lingers;
            if (held && !fromClient && n > 0 && pair.passing > 0) {
                --pair.passing;
                held = false;
            }
        }
        if (n <= 0) {
            if (!fromClient || lingers.count() == 0 || pair.server < 0) return false;
            // A split: the client is gone, and its session on the server lives on a while.
            ::close(pair.client);
            pair.client = -1;
            pair.closeAt = Clock::now() + lingers;
            return true;
        }
        if (fromClient) return pair.server < 0 || sendAll(pair.server, buffer, static_cast<std::size_t>(n));
        if (held || pair.client < 0) return true;
        if (!pair.pace) return sendAll(pair.client, buffer, static_cast<std::size_t>(n));
        Pair::Pace& pace = *pair.pace;
        pace.seen.append(buffer, static_cast<std::size_t>(n));
        pace.passing = passable(pace.seen, pace.records, pace.bytes);
        // A dripping connection passes the greeting at once, and the rest byte by byte.
        const std::size_t now =
            pace.drip.count() > 0 ? std::min(pace.passing, passable(pace.seen, 0, 0)) : pace.passing;
        return passOn(pair, now > pace.sent ? now - pace.sent : 0);
    }

    // Sends the client `count` more of what a paced connection may pass; false when the
    // client is gone.
    static bool passOn(Pair& pair, std::size_t count) {
        Pair::Pace& pace = *pair.pace;
        if (count == 0) return true;
        const std::size_t start = pace.sent;
        pace.sent += count;
        return sendAll(pair.client, pace.seen.data() + start, count);
    }

    // Whether a dripping connection has a byte waiting.
    static bool dripping(const Pair& pair) {
        return pair.client >= 0 && pair.pace && pair.pace->drip.count() > 0 && pair.pace->sent < pair.pace->passing;
    }

    void run() {
        while (!stop) {
            std::uint64_t turn;
            {
                std::lock_guard lock(mutex);
                turn = ++begun;
            }
            std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Until the next split connection's server side is due to close, if any.
            int timeout = -1;
            const auto now = Clock::now();
            const auto waitUntil = [&](Clock::time_point at) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
                const int wait = static_cast<int>(std::max<long long>(left, 0)) + 1;
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            };
            for (const Pair& pair : pairs) {
                fds.push_back({pair.client, POLLIN, 0});  // poll leaves out a negative descriptor
                fds.push_back({pair.server, POLLIN, 0});
                if (dripping(pair)) waitUntil(pair.pace->due);
                if (pair.client < 0) waitUntil(pair.closeAt);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) {
                char drained[64];
                while (::read(wake[0], drained, sizeof drained) > 0) {
                }
            }
            std::vector<std::size_t> over;
            const auto after = Clock::now();
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
                if ((fromClient && !pump(pairs[i], true)) || (fromServer && !pump(pairs[i], false)) ||
                    (pairs[i].client < 0 && after >= pairs[i].closeAt))
                    over.push_back(i);
                else if (dripping(pairs[i]) && after >= pairs[i].pace->due) {
                    pairs[i].pace->due = after + pairs[i].pace->drip;
                    if (!passOn(pairs[i], 1)) over.push_back(i);
                }
            }
            {
                std::lock_guard lock(mutex);
                for (auto it = over.rbegin(); it != over.rend(); ++it) {
                    closePair(pairs[*it]);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
                }
            }
            if (fds[0].revents) accept();
            {
                std::lock_guard lock(mutex);
                finished = turn;
            }
            turned.notify_all();
        }
    }

    static void closePair(const Pair& pair) {
        if (pair.client >= 0) ::close(pair.client);
        if (pair.server >= 0) ::close(pair.server);
    }

    void hold(std::chrono::milliseconds lingers, int passing, bool freeze) {
        {
            std::lock_guard lock(mutex);
            for (Pair& pair : pairs) {
                pair.held = true;
                pair.lingers = lingers;
                pair.passing = passing;
            }
            frozen = frozen || freeze;
        }
        wakeUp();
    }

    void wakeUp() {
        const char byte = 1;
        if (::write(wake[1], &byte, 1) < 0) {
            // The relay sees the change at its next wake-up.
        }
    }
};

HoldingProxy::HoldingProxy(std::string host, int port) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.host = std::move(host);
    s.upstream = port;
    if (::pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listener < 0) fail("socket");
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(s.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        fail("listen");
    s.port = ntohs(at.sin_port);
    s.relay = std::thread([&s] { s.run(); });
}

HoldingProxy::~HoldingProxy() {
    State& s = *state_;
    s.stop = true;
    const char wake = 1;
    if (::write(s.wake[1], &wake, 1) < 0) {
        // The relay also ends with its poll failing when the pipe is gone.
    }
    s.relay.join();
    for (const State::Pair& pair : s.pairs) State::closePair(pair);
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

int HoldingProxy::port() const noexcept { return state_->port; }

void HoldingProxy::holdAnswers() { state_->hold(std::chrono::milliseconds(0), 0, false); }

void HoldingProxy::split(std::chrono::milliseconds lingers, int passing) { state_->hold(lingers, passing, false); }

void HoldingProxy::freeze() { state_->hold(std::chrono::milliseconds(0), 0, true); }

void HoldingProxy::retarget(std::string host, int port) {
    std::lock_guard lock(state_->mutex);
    state_->host = std::move(host);
    state_->upstream = port;
}

void HoldingProxy::freezeTls(int records, std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    if (!state_->pace) state_->pace.emplace();
    state_->pace->records = records;
    state_->pace->bytes = bytes;
}

void HoldingProxy::drip(std::chrono::milliseconds every) {
    std::lock_guard lock(state_->mutex);
    if (!state_->pace) state_->pace.emplace();
    state_->pace->drip = every;
}

int HoldingProxy::accepted() const noexcept { return state_->accepted; }

void HoldingProxy::sync() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // A turn begun after this call has looked at everything that came before it. The relay
    // is woken until one has finished (a turn running now may swallow one wake-up).
    const std::uint64_t before = s.begun;
    while (s.finished <= before) {
        lock.unlock();
        s.wakeUp();
        lock.lock();
        s.turned.wait_for(lock, std::chrono::milliseconds(10), [&] { return s.finished > before; });
    }
}

}  // namespace Quendrix::test
