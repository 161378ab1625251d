#include "model/PeerOwnership.hpp"

#include "system/formats/ProcNetTcp.hpp"
#include "system/host/SocketOwners.hpp"

namespace quibex::PeerOwnership {
namespace {

ProcNetTcp::Address toAddress(const asio::ip::tcp::endpoint& endpoint) {
    ProcNetTcp::Address address;
    auto ip = endpoint.address();
    if (ip.is_v4())
        return ProcNetTcp::ipv4(ip.to_v4().to_bytes(), endpoint.port());
    auto bytes = ip.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.begin());
    address.port = endpoint.port();
    return address;
}

} // namespace

bool belongsToCurrentUser(const asio::ip::tcp::endpoint& ours, const asio::ip::tcp::endpoint& theirs) {
    const std::vector<std::string> tables = SocketOwners::tcpTables();
    for (const std::string& text : tables) {
        if (auto uid = ProcNetTcp::ownerOf(text, toAddress(theirs), toAddress(ours)))
            return *uid == SocketOwners::currentUser();
    }
    return tables.empty();
}

} // namespace quibex::PeerOwnership
