#pragma once
// Where each connection the firewall redirected goes: one to a loopback address goes to the server the
// program runs on that port inside, else to the user's own loopback (a local database); any other goes
// through Quibex's proxy as `CONNECT name:port`, with the name the program looked up (its address when
// it asked for none), unless the user keeps that host away from proxies (NO_PROXY): then straight
// there. One thread per connection; a connection that can't be carried is reset.

#include "Endpoint.hpp"
#include "LoopbackMirror.hpp"
#include "ProxyExceptions.hpp"
#include "SyntheticNames.hpp"

namespace quibex::capture {

class ConnectionForwarder {
public:
    ConnectionForwarder(SyntheticNames& names, LoopbackMirror& mirror, ProxyExceptions exceptions,
                        Endpoint proxy, std::uint16_t ownPort)
        : m_names(names), m_mirror(mirror), m_exceptions(std::move(exceptions)), m_proxy(proxy),
          m_ownPort(ownPort) {}

    // Accepts connections on `listener` (made inside, listened on by the firewall's redirect) for good.
    // Call on a thread of its own.
    void serve(int listener);

private:
    void forward(FileDescriptor connection);

    SyntheticNames& m_names;
    LoopbackMirror& m_mirror;
    ProxyExceptions m_exceptions;
    Endpoint m_proxy;
    std::uint16_t m_ownPort;
};

} // namespace quibex::capture
