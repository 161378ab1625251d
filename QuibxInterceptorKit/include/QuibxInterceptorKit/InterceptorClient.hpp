#pragma once

#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace quibex::InterceptorClient {

// The peer answered the upgrade request with a status other than 101. The TCP connection has
// already been closed. status() is the answer's HTTP status code (404, say).
struct NotUpgraded : std::runtime_error {
    explicit NotUpgraded(int status = 0);
    int status() const { return m_status; }

private:
    int m_status;
};

// Dials host:port on the shared event loop, upgrades to a WebSocket on InterceptorAPI::path and
// returns a connection with masking on whose receive loop runs in a task of its own on the loop;
// it returns without waiting for that loop. The awaiting coroutine resumes on its own executor.
// `connectTimeout` bounds the TCP connection only; `upgradeTimeout` then bounds the wait for the
// upgrade answer, so a slow peer is still reached and a silent one can't hold the caller.
// Throws std::system_error: the connection error (asio::error::connection_refused when nothing
// listens), asio::error::timed_out for the TCP connection, WebSocketError::upgradeTimedOut for the
// answer, or a WebSocketError for an oversized or malformed answer; throws NotUpgraded for any
// status other than 101. connectFailure() sorts all of these for the user.
asio::awaitable<std::shared_ptr<InterceptorConnection>>
connect(std::string host, std::uint16_t port,
        std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(3),
        std::chrono::steady_clock::duration upgradeTimeout = std::chrono::seconds(10));

// Why a connect() failed, in the terms a user can act on.
enum class ConnectFailure {
    refused,         // nothing listens at the port (connection refused)
    connectTimedOut, // no TCP connection within connectTimeout
    upgradeTimedOut, // a TCP connection, but no upgrade answer within upgradeTimeout
    notUpgraded,     // an HTTP answer that is not an upgrade; see ConnectFailureReason::httpStatus
    other,           // anything else: an unreachable host, a malformed answer, …
};

struct ConnectFailureReason {
    ConnectFailure kind = ConnectFailure::other;
    int httpStatus = 0; // the answer's status for notUpgraded, 0 otherwise

    bool operator==(const ConnectFailureReason&) const = default;
};

// Sorts an error thrown by connect(); an empty pointer or an unrelated error is `other`.
ConnectFailureReason connectFailure(const std::exception_ptr& error);

} // namespace quibex::InterceptorClient
