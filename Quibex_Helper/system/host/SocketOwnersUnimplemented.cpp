#include "system/host/SocketOwners.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::SocketOwners {

// Never "unknown": that would let any peer through.
PeerOwner ownerOfPeer(const Endpoint&, const Endpoint&) {
    throw NotAvailable("The owners of TCP sockets");
}

} // namespace quibex::SocketOwners
