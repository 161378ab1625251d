#include "model/PeerOwnership.hpp"

#include "system/formats/ProcNetTcp.hpp"
#include "system/host/AtomicFile.hpp"

#include <unistd.h>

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
    bool readAny = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        try {
            text = readWholeFile(table);
        } catch (const std::exception&) {
            continue;
        }
        readAny = true;
        if (auto uid = ProcNetTcp::ownerOf(text, toAddress(theirs), toAddress(ours)))
            return *uid == ::getuid();
    }
    return !readAny;
}

} // namespace quibex::PeerOwnership
