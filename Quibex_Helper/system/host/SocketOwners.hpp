#pragma once
// Who owns a TCP socket on this computer: whether the process on the far end of a loopback connection
// runs as the same user as this one, asked of the system's socket tables.

#include <array>
#include <cstdint>

namespace quibex::SocketOwners {

// One end of a TCP connection: an IPv6 address, or an IPv4 one mapped into IPv6 (::ffff:a.b.c.d).
struct Endpoint {
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

enum class PeerOwner {
    currentUser,
    // Another user's socket, or none found for the connection.
    anotherUser,
    // The system's tables can't be read at all: nothing to check against.
    unknown,
};

// The owner of the socket at `theirs` connected to `ours` (its local address is our remote one and
// vice versa). Never throws on a system that can tell.
PeerOwner ownerOfPeer(const Endpoint& ours, const Endpoint& theirs);

} // namespace quibex::SocketOwners
