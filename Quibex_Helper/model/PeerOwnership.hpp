#pragma once
// Whether the process on the far end of a loopback TCP connection runs as the current user.

#include <asio/ip/tcp.hpp>

namespace quibex::PeerOwnership {

// Looks up the peer's socket (its local address is our remote one and vice versa) in the kernel's
// TCP tables. True when it belongs to this user, or when the tables can't be read at all (nothing to
// check against); false when it belongs to another user or can't be found.
bool belongsToCurrentUser(const asio::ip::tcp::endpoint& ours, const asio::ip::tcp::endpoint& theirs);

} // namespace quibex::PeerOwnership
