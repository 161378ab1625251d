/*
 * Converts both ends of a connection to one IPv6 byte form and asks the socket-owner lookup who
 * owns the peer.
 */
#include "model/PeerOwnership.hpp"

#include "system/host/SocketOwners.hpp"

namespace quibex::PeerOwnership {
namespace {

SocketOwners::Endpoint toEndpoint(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address ip = endpoint.address();
    const asio::ip::address_v6 v6 =
        ip.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4()) : ip.to_v6();
    return SocketOwners::Endpoint{v6.to_bytes(), endpoint.port()};
}

} // namespace

bool belongsToCurrentUser(const asio::ip::tcp::endpoint& ours, const asio::ip::tcp::endpoint& theirs) {
    using PeerOwner = SocketOwners::PeerOwner;
    const PeerOwner owner = SocketOwners::ownerOfPeer(toEndpoint(ours), toEndpoint(theirs));
    // An unknown owner counts as this user.
    return owner == PeerOwner::currentUser || owner == PeerOwner::unknown;
}

} // namespace quibex::PeerOwnership
