#include "system/host/SocketOwners.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::SocketOwners {

// Never "no tables": that would let any peer through.
std::vector<std::string> tcpTables() {
    throw NotAvailable("The owners of TCP sockets");
}

std::uint32_t currentUser() {
    throw NotAvailable("The current user");
}

} // namespace quibex::SocketOwners
