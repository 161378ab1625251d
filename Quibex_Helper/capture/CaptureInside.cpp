/*
 * Builds the capture from inside the calling process in a fixed order: namespaces, then loopback
 * routing, then the listening sockets, then the firewall (which needs the listener's port), and
 * last the resolver settings. The IPv4 TCP listener takes a port the kernel picks and the IPv6 one
 * reuses it, so one redirect port serves both families. The UDP sockets take port 53 for DNS.
 */
#include "CaptureInside.hpp"

#include "CaptureFirewall.hpp"
#include "CaptureNamespace.hpp"
#include "CaptureRefused.hpp"
#include "Endpoint.hpp"
#include "ResolverBinding.hpp"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace quibex::capture {

namespace {

// Any failure of socket, bind or listen throws with errno's text; datagram sockets are only bound.
// IPV6_V6ONLY keeps the IPv6 socket from also claiming the IPv4 port.
FileDescriptor boundSocket(int family, int type, std::uint16_t port) {
    FileDescriptor made(::socket(family, type | SOCK_CLOEXEC, 0));
    const int yes = 1;
    if (made && family == AF_INET6)
        ::setsockopt(made.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
    const Endpoint endpoint = loopbackEndpoint(family, port);
    if (!made ||
        ::bind(made.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0 ||
        (type == SOCK_STREAM && ::listen(made.get(), SOMAXCONN) != 0))
        throw CaptureRefused(std::string("couldn't listen inside the capture (") + std::strerror(errno) +
                             ")");
    return made;
}

std::uint16_t localPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

CaptureSockets makeCaptureInside() {
    enterCaptureNamespaces();
    const bool hasIpv6 = routeEverythingToLoopback();
    CaptureSockets sockets;
    sockets.connections = boundSocket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 let the kernel choose; `getsockname` reads the chosen port back, as a
    // sockaddr_in because this socket is IPv4.
    sockets.port = localPort(sockets.connections.get());
    sockets.queries = boundSocket(AF_INET, SOCK_DGRAM, 53);
    if (hasIpv6) {
        // The namespace is new: nothing else holds the port there.
        sockets.connections6 = boundSocket(AF_INET6, SOCK_STREAM, sockets.port);
        sockets.queries6 = boundSocket(AF_INET6, SOCK_DGRAM, 53);
    }
    redirectEverythingTo(sockets.port);
    bindResolverSettings();
    return sockets;
}

} // namespace quibex::capture
