// A TCP relay on a loopback port between clients and a server, which can hold back the
// server's answers: what a client sends still reaches the server, but nothing comes back,
// as when a server stops answering or the network drops its replies. Only the connections
// open when holdAnswers() is called are held; connections made later pass freely, so a
// client that gives up and reconnects gets through. A client that closes its side has the
// server's side closed too, so the server ends that session.
//
// More ways for a server to stop answering:
// - split(): a network split. The connections open now are held, and when a client gives
//   up on one, the server's side stays open for a while: the server's session lives on,
//   carries out what it was sent, and ends only when that side closes.
// - freeze(): a frozen server. The connections open now are held, and every later one is
//   accepted and never answered (nothing of it reaches the server).
// - freezeTls(records, bytes): a TLS server that stops at a given point of the connection:
//   every later connection gets the server's greeting, its first `records` TLS records and
//   `bytes` bytes of the next one, and nothing more.
// - drip(every): a server that answers one byte at a time: every later connection gets the
//   server's greeting, then the rest of its answers a byte every `every`.
//
// The relay runs on a thread of its own until it is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace Quendrix::test {

class HoldingProxy {
public:
    // Relays to `host`:`port`; raises std::runtime_error when it cannot listen.
    HoldingProxy(std::string host, int port);
    ~HoldingProxy();
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    // The loopback port clients connect to.
    int port() const noexcept;
    // From now on the server's answers on every connection open now are dropped.
    void holdAnswers();
    // As holdAnswers, and the server's side of such a connection is closed `lingers` after
    // its client closed its side (or when the server closes it). The next `passing` answers
    // on each (every read from the server counts as one) still get through.
    void split(std::chrono::milliseconds lingers, int passing = 0);
    // As holdAnswers, and from now on every new connection is accepted and never answered.
    void freeze();
    // From now on new connections are relayed to `host`:`port` (another server behind the
    // same address); the connections open now stay where they are.
    void retarget(std::string host, int port);
    // From now on every new connection relays the server's greeting (the first MySQL
    // packet), then its first `records` TLS records whole and `bytes` bytes of the next, and
    // holds the rest; what the client sends still reaches the server.
    void freezeTls(int records, std::size_t bytes = 0);
    // From now on every new connection passes the server's greeting, then the rest of its
    // answers one byte every `every`.
    void drip(std::chrono::milliseconds every);
    // The connections accepted so far.
    int accepted() const noexcept;
    // Returns once the relay has handled everything that reached it before the call (a
    // server that closed a connection: its client's side is closed too).
    void sync();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Quendrix::test
