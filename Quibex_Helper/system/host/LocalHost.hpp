#pragma once
// This computer as addresses name it: its host name and the addresses of its network interfaces.

#include <string>
#include <vector>

namespace quibex::LocalHost {

// The host name (gethostname), lower case; empty when it can't be had.
std::string name();

// The addresses of the interfaces that are up, as inet_ntop writes them ("192.0.2.7", "fe80::1").
std::vector<std::string> interfaceAddresses();

} // namespace quibex::LocalHost
