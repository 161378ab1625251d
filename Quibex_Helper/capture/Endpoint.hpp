#pragma once
// An IPv4 or IPv6 address and port, as the socket calls take it.

#include "system/host/FileDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace quibex::capture {

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const { return address.ss_family; }
    std::uint16_t port() const;
    bool isLoopback() const;
    // The address as a CONNECT request names it: 192.0.2.1 or [2001:db8::1].
    std::string hostText() const;
};

Endpoint loopbackEndpoint(int family, std::uint16_t port);

// Where a connection redirected by the firewall was going (SO_ORIGINAL_DST, IP6T_SO_ORIGINAL_DST).
std::optional<Endpoint> originalDestination(int socket);

// The first address `host` has (a name is looked up here) with `port`.
std::optional<Endpoint> resolveEndpoint(const std::string& host, std::uint16_t port);

// Connects `socket` (a new one when none is given) to `endpoint`; none on failure.
FileDescriptor connectTo(const Endpoint& endpoint, FileDescriptor socket = FileDescriptor());

} // namespace quibex::capture
