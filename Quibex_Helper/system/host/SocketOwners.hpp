#pragma once
// Who owns a TCP socket on this computer: the kernel's socket tables, as the system prints them, and
// the user this process runs as. The tables are parsed by ProcNetTcp.

#include <cstdint>
#include <string>
#include <vector>

namespace quibex::SocketOwners {

// The text of each TCP table that could be read (IPv4's, then IPv6's); none when none could.
std::vector<std::string> tcpTables();

// The user id this process runs as.
std::uint32_t currentUser();

} // namespace quibex::SocketOwners
