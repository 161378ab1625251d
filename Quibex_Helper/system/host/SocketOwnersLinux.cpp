#include "system/host/SocketOwners.hpp"

#include "system/host/AtomicFile.hpp"

#include <exception>
#include <unistd.h>

namespace quibex::SocketOwners {

std::vector<std::string> tcpTables() {
    std::vector<std::string> tables;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        try {
            tables.push_back(readWholeFile(table));
        } catch (const std::exception&) {
            // A kernel without IPv6 has no second table; what could be read still counts.
        }
    }
    return tables;
}

std::uint32_t currentUser() {
    return ::getuid();
}

} // namespace quibex::SocketOwners
