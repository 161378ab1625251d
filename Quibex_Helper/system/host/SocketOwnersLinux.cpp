/*
 * Finds who owns a loopback peer by reading the kernel's TCP tables, IPv4 first and then IPv6. The
 * first table that has the connection decides, comparing its owner with this process's real user
 * ID.
 */
#include "system/host/SocketOwners.hpp"

#include "system/host/AtomicFile.hpp"
#include "system/host/ProcNetTcp.hpp"

#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace quibex::SocketOwners {
namespace {

ProcNetTcp::Address toAddress(const Endpoint& endpoint) {
    return ProcNetTcp::Address{endpoint.ip, endpoint.port};
}

} // namespace

PeerOwner ownerOfPeer(const Endpoint& ours, const Endpoint& theirs) {
    bool anyTable = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        try {
            text = readWholeFile(table);
        } catch (const std::exception&) {
            // A kernel without IPv6 has no second table; what could be read still counts.
            continue;
        }
        anyTable = true;
        // The peer's socket has `theirs` as its local address and `ours` as its remote one, hence
        // the swapped order.
        if (auto uid = ProcNetTcp::ownerOf(text, toAddress(theirs), toAddress(ours)))
            return *uid == ::getuid() ? PeerOwner::currentUser : PeerOwner::anotherUser;
    }
    // If a table was read but no entry matched, the peer counts as another user; only when neither
    // table could be read is the answer unknown.
    return anyTable ? PeerOwner::anotherUser : PeerOwner::unknown;
}

} // namespace quibex::SocketOwners
