#pragma once

#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quibex::InterceptorClient {

// The peer answered the upgrade request with a status other than 101. The TCP connection has
// already been closed.
struct NotUpgraded : std::runtime_error {
    NotUpgraded();
};

// Dials host:port on the shared event loop, upgrades to a WebSocket on InterceptorAPI::path and
// returns a connection with masking on whose receive loop runs in a task of its own on the loop;
// it returns without waiting for that loop. The awaiting coroutine resumes on its own executor.
// `connectTimeout` bounds the TCP connection and the upgrade answer together.
// Throws std::system_error: the connection error, asio::error::timed_out, or a WebSocketError for
// an oversized or malformed answer; throws NotUpgraded for any status other than 101.
asio::awaitable<std::shared_ptr<InterceptorConnection>>
connect(std::string host, std::uint16_t port,
        std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(3));

} // namespace quibex::InterceptorClient
