#pragma once

#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace quibex {

// The listening side: accepts on 127.0.0.1 with SO_REUSEADDR, upgrades requests for exactly
// InterceptorAPI::path and hands each connection to `onConnection`, which runs on the shared event
// loop, possibly for several connections at once. After onConnection returns the connection is
// closed (sends fail, messages end) but the TCP connection stays until the peer closes it.
// Requests that are not upgraded are closed without an HTTP response, and so are peers that send
// no request within 10 seconds. Destroying the server closes its listener; connections already
// accepted keep running on the loop until they end.
class InterceptorServer {
public:
    using OnConnection = std::function<asio::awaitable<void>(std::shared_ptr<InterceptorConnection>)>;

    explicit InterceptorServer(OnConnection onConnection);
    ~InterceptorServer();

    InterceptorServer(const InterceptorServer&) = delete;
    InterceptorServer& operator=(const InterceptorServer&) = delete;

    // Binds 127.0.0.1:port (0 lets the system choose) and starts accepting; returns the bound port.
    // Throws std::system_error for a bind failure. A second start replaces the stored listener
    // without closing the first.
    asio::awaitable<std::uint16_t> start(std::uint16_t port);

    // Closes the listener, if any, and waits for the close. Calling it again does nothing.
    asio::awaitable<void> stop();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quibex
