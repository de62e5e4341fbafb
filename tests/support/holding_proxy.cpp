#include "tests/support/holding_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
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

}  // namespace

struct HoldingProxy::State {
    struct Pair {
        int client = -1, server = -1;
        bool held = false;
    };

    std::string host;
    int upstream = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards the pairs' `held` flags and the list while holdAnswers reads it
    std::vector<Pair> pairs;
    std::thread relay;

    void accept() {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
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
        std::lock_guard lock(mutex);
        pairs.push_back({client, server, false});
    }

    // Moves what one side has to the other; false when the connection is over.
    bool pump(Pair& pair, bool fromClient) {
        char buffer[65536];
        const int from = fromClient ? pair.client : pair.server;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        if (fromClient) return sendAll(pair.server, buffer, static_cast<std::size_t>(n));
        bool held;
        {
            std::lock_guard lock(mutex);
            held = pair.held;
        }
        return held || sendAll(pair.client, buffer, static_cast<std::size_t>(n));
    }

    void run() {
        while (!stop) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            for (const Pair& pair : pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) {
                char drained[64];
                while (::read(wake[0], drained, sizeof drained) > 0) {
                }
            }
            std::vector<std::size_t> over;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
                if ((fromClient && !pump(pairs[i], true)) || (fromServer && !pump(pairs[i], false))) over.push_back(i);
            }
            {
                std::lock_guard lock(mutex);
                for (auto it = over.rbegin(); it != over.rend(); ++it) {
                    ::close(pairs[*it].client);
                    ::close(pairs[*it].server);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
                }
            }
            if (fds[0].revents) accept();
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
    for (const State::Pair& pair : s.pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

int HoldingProxy::port() const noexcept { return state_->port; }

void HoldingProxy::holdAnswers() {
    std::lock_guard lock(state_->mutex);
    for (State::Pair& pair : state_->pairs) pair.held = true;
}

}  // namespace Quendrix::test
