#pragma once

#include <asio/ip/tcp.hpp>

namespace quibex {

// Shuts down, in both directions, this process's TCP socket with exactly these local and remote
// addresses, found among the process's open descriptors (Linux: /proc/self/fd). The descriptor stays
// open for its owner: the peer sees the connection end, and the owner's pending read ends as if the
// peer had closed, so the owner cleans up in its usual way. Returns whether such a socket was found.
// The kit leaves a server connection's TCP to the peer; this is how the simulated app hangs up.
// Thread-safe.
bool shutDownTcpConnection(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

} // namespace quibex
