/*
 * Builds, inspects and connects the Endpoint socket addresses the capture works with. The storage
 * is read through a sockaddr_in or sockaddr_in6 view chosen by family(), and `length` tells the
 * socket calls how many bytes to use. Endpoints come from the loopback, from the firewall's record
 * of a redirected connection, or from a name lookup, and connectTo turns one into a connected
 * descriptor.
 */
#include "Endpoint.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netfilter_ipv4.h>
#include <netdb.h>
#include <netinet/in.h>

namespace quibex::capture {

namespace {

// From linux/netfilter_ipv6/ip6_tables.h, which can't be included beside the C library's headers.
constexpr int ipv6OriginalDestination = 80;

// These views check nothing, so the caller must have looked at family() first.
const sockaddr_in& ipv4(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr_in&>(endpoint.address);
}
const sockaddr_in6& ipv6(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr_in6&>(endpoint.address);
}

} // namespace

std::uint16_t Endpoint::port() const {
    return ntohs(family() == AF_INET6 ? ipv6(*this).sin6_port : ipv4(*this).sin_port);
}

bool Endpoint::isLoopback() const {
    if (family() == AF_INET6) {
        const in6_addr& address6 = ipv6(*this).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&address6))
            return address6.s6_addr[12] == 127;
        return IN6_IS_ADDR_LOOPBACK(&address6);
    }
    return (ntohl(ipv4(*this).sin_addr.s_addr) >> 24) == 127;
}

std::string Endpoint::hostText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &ipv6(*this).sin6_addr, text, sizeof(text));
        return std::string("[") + text + "]";
    }
    ::inet_ntop(AF_INET, &ipv4(*this).sin_addr, text, sizeof(text));
    return text;
}

// Any family other than AF_INET6 yields an IPv4 endpoint.
Endpoint loopbackEndpoint(int family, std::uint16_t port) {
    Endpoint endpoint;
    if (family == AF_INET6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(endpoint.address);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        endpoint.length = sizeof(sockaddr_in6);
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(endpoint.address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        endpoint.length = sizeof(sockaddr_in);
    }
    return endpoint;
}

std::optional<Endpoint> originalDestination(int socket) {
    Endpoint endpoint;
    sockaddr_storage local{};
    socklen_t localLength = sizeof(local);
    // The accepted socket's own family decides which of the two options holds the original
    // destination.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return std::nullopt;
    // getsockopt reads `length` as the room it may fill and writes back the size it used.
    endpoint.length = sizeof(endpoint.address);
    const bool found =
        local.ss_family == AF_INET6
            ? ::getsockopt(socket, SOL_IPV6, ipv6OriginalDestination, &endpoint.address, &endpoint.length) ==
                  0
            : ::getsockopt(socket, SOL_IP, SO_ORIGINAL_DST, &endpoint.address, &endpoint.length) == 0;
    if (!found)
        return std::nullopt;
    return endpoint;
}

std::optional<Endpoint> resolveEndpoint(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // "[::1]" becomes "::1", since getaddrinfo takes no brackets, so hostText's IPv6 form resolves
    // back.
    const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    if (::getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return std::nullopt;
    Endpoint endpoint;
    // Only the first result is kept; with no family in the hints it may be IPv4 or IPv6.
    std::memcpy(&endpoint.address, found->ai_addr, found->ai_addrlen);
    endpoint.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return endpoint;
}

FileDescriptor connectTo(const Endpoint& endpoint, FileDescriptor socket) {
    if (!socket)
        socket.reset(::socket(endpoint.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return socket;
    int result;
    do
        result =
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length);
    while (result != 0 && errno == EINTR);
    // On failure the socket is closed even when the caller passed it in, so a failed call uses it
    // up.
    if (result != 0)
        socket.reset();
    return socket;
}

} // namespace quibex::capture
