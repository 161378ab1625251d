/*
 * Accepts the connections the firewall redirected and gives each one to a detached thread, which
 * picks a destination, connects there and relays bytes until both sides end. The choice starts
 * from the original destination: a loopback one goes to the program's own listener inside when the
 * mirror reports one, otherwise to that address directly. Other addresses are mapped back to a
 * synthetic name when there is one, then connected directly when the proxy exceptions skip them,
 * or else tunnelled through the proxy.
 */
#include "ConnectionForwarder.hpp"

#include "ByteRelay.hpp"
#include "ProxyTunnel.hpp"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <thread>

namespace quibex::capture {

namespace {

// Closing with no lingering sends a reset: the program sees its connection refused, not an empty answer.
void reset(FileDescriptor connection) {
    // l_onoff 1 with l_linger 0; the reset itself goes out when the descriptor is closed.
    const linger abort{1, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

// Anything that isn't AF_INET6 is read as a sockaddr_in; the raw address bytes are looked up among
// the synthetic addresses.
std::optional<std::string> syntheticName(const SyntheticNames& names, const Endpoint& destination) {
    if (destination.family() == AF_INET6) {
        Ipv6Address address;
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6&>(destination.address).sin6_addr,
                    16);
        return names.nameOf(address);
    }
    Ipv4Address address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in&>(destination.address).sin_addr, 4);
    return names.nameOf(address);
}

} // namespace

void ConnectionForwarder::serve(int listener) {
    while (true) {
        FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // One aborted connection or a momentary lack of descriptors or buffers only skips to
            // the next accept; any other error ends serving.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS)
                continue;
            return;
        }
        // The thread captures `this`, so the forwarder must outlive every connection it is still
        // carrying.
        std::thread([this, connection = std::move(connection)]() mutable {
            forward(std::move(connection));
        }).detach();
    }
}

void ConnectionForwarder::forward(FileDescriptor connection) {
    const auto destination = originalDestination(connection.get());
    // A loopback connection to the listener's own port would only reach this listener again, so it
    // is reset.
    if (!destination || (destination->isLoopback() && destination->port() == m_ownPort))
        return reset(std::move(connection));
    const std::uint16_t port = destination->port();
    const auto name = destination->isLoopback() ? std::nullopt : syntheticName(m_names, *destination);
    FileDescriptor server;
    std::string early;
    if (destination->isLoopback()) {
        server = m_mirror.listensInside(port) ? m_mirror.connectInside(destination->family(), port)
                                              : connectTo(*destination);
    } else if (name ? m_exceptions.skipsName(*name, port) : m_exceptions.skipsAddress(*destination)) {
        const auto direct = name ? resolveEndpoint(*name, port) : destination;
        server = direct ? connectTo(*direct) : FileDescriptor();
    } else if ((server = connectTo(m_proxy))) {
        const auto tunnelled = openTunnel(server.get(), name.value_or(destination->hostText()), port);
        if (tunnelled)
            early = *tunnelled;
        else
            server.reset();
    }
    if (!server)
        return reset(std::move(connection));
    relayBytes(std::move(connection), std::move(server), std::move(early));
}

} // namespace quibex::capture
