#pragma once
// Servers the program starts on loopback (or on every address) inside the capture answer on the same
// port of the user's own loopback, IPv4 and IPv6: the capture watches the listening sockets of its
// network namespace and forwards each connection to the server through a socket made inside.

#include "NamespaceAgent.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/types.h>

namespace quibex::capture {

// The ports listened on at a loopback address or at every address, read from the text of
// /proc/net/tcp or /proc/net/tcp6.
std::set<std::uint16_t> listeningLoopbackPorts(std::string_view table);

class LoopbackMirror {
public:
    // `inside`: a process in the capture's network namespace; `ownPorts`: the capture's own listeners.
    LoopbackMirror(pid_t inside, InsideSockets& sockets, std::set<std::uint16_t> ownPorts);

    // Follows the servers inside for good, a few times a second. Call on a thread of its own.
    [[noreturn]] void follow();

    // Whether a server inside listens on `port` now.
    bool listensInside(std::uint16_t port) const;

    // Connects to the server inside on `port`, in the family given first, else the other.
    FileDescriptor connectInside(int family, std::uint16_t port);

private:
    struct Mirrored;
    std::set<std::uint16_t> portsInside() const;
    void mirror(std::uint16_t port);

    pid_t m_inside;
    InsideSockets& m_sockets;
    std::set<std::uint16_t> m_ownPorts;
    std::map<std::uint16_t, std::shared_ptr<Mirrored>> m_mirrored;
    std::set<std::uint16_t> m_reportedTaken;
};

} // namespace quibex::capture
