/*
 * Mirrors the loopback servers of the capture's network namespace onto the same ports outside.
 * follow() polls the namespace's /proc TCP tables through portsInside(), calls mirror() for each
 * new port and drops the Mirrored entry of each port that stops listening, which shuts its
 * listeners. Each listener has a detached thread that accepts visitors, and each visitor gets a
 * thread that connects inside through connectInside() and relays bytes both ways. m_mirrored and
 * m_reportedTaken are changed only from follow's thread.
 */
#include "LoopbackMirror.hpp"

#include "ByteRelay.hpp"
#include "Endpoint.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quibex::capture {

namespace {

// The state column of /proc/net/tcp is written in hex; 0A is the listening state.
constexpr std::string_view listenState = "0A";

// /proc/net/tcp writes each address as the kernel holds it, in 32-bit words of the machine's order.
bool isLoopbackOrAny(std::string_view address) {
    if (address.find_first_not_of('0') == std::string_view::npos)
        return true;
    if (address.size() == 8)
        return address.substr(6, 2) == "7F";
    if (address.size() == 32) {
        const std::string_view last = address.substr(24);
        const bool leadingZero = address.substr(0, 16).find_first_not_of('0') == std::string_view::npos;
        if (leadingZero && address.substr(16, 8) == "00000000" && last == "01000000")
            return true; // ::1
        // Otherwise it must be an IPv4-mapped loopback address, ::ffff:127.x.x.x, with the same
        // byte order inside each word.
        return leadingZero && address.substr(16, 8) == "FFFF0000" && last.substr(6, 2) == "7F";
    }
    return false;
}

std::string readTable(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::set<std::uint16_t> listeningLoopbackPorts(std::string_view table) {
    std::set<std::uint16_t> ports;
    // The first line names the columns, and each pass reads the line after `start`, so a table
    // with no newline gives no ports.
    std::size_t start = table.find('\n'); // past the column names
    while (start != std::string_view::npos && start < table.size()) {
        const std::size_t end = std::min(table.find('\n', start + 1), table.size());
        std::istringstream fields{std::string(table.substr(start + 1, end - start - 1))};
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.find(':');
        if (state == listenState && colon != std::string::npos &&
            isLoopbackOrAny(std::string_view(local).substr(0, colon))) {
            try {
                // The local port follows the colon in hex, so 0100007F:1F90 is port 8080; a port
                // field that isn't hex is skipped.
                ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
            } catch (const std::exception&) {
            }
        }
        start = end;
    }
    return ports;
}

struct LoopbackMirror::Mirrored {
    // Shared with the accepting threads, so a descriptor is closed only once its thread is done with it.
    std::vector<std::shared_ptr<FileDescriptor>> listeners;
    // Erasing a port's entry from m_mirrored destroys this, and the shutdown makes each blocked
    // accept4 fail, so its thread returns and drops its share of the descriptor.
    ~Mirrored() {
        for (const auto& listener : listeners)
            ::shutdown(listener->get(), SHUT_RDWR); // ends the accepting threads
    }
};

LoopbackMirror::LoopbackMirror(pid_t inside, InsideSockets& sockets, std::set<std::uint16_t> ownPorts)
    : m_inside(inside), m_sockets(sockets), m_ownPorts(std::move(ownPorts)) {}

std::set<std::uint16_t> LoopbackMirror::portsInside() const {
    const std::string folder = "/proc/" + std::to_string(m_inside) + "/net/";
    std::set<std::uint16_t> ports = listeningLoopbackPorts(readTable(folder + "tcp"));
    ports.merge(listeningLoopbackPorts(readTable(folder + "tcp6")));
    for (const std::uint16_t own : m_ownPorts)
        ports.erase(own);
    return ports;
}

bool LoopbackMirror::listensInside(std::uint16_t port) const {
    return portsInside().contains(port);
}

FileDescriptor LoopbackMirror::connectInside(int family, std::uint16_t port) {
    // Tries `family` first, then the other one, so a server listening only on ::1 still answers a
    // visitor that came in over IPv4.
    for (const int tried : {family, family == AF_INET6 ? AF_INET : AF_INET6}) {
        // The agent makes the socket inside the namespace, so the loopback it reaches is the
        // capture's and not the user's.
        if (auto connected = connectTo(loopbackEndpoint(tried, port), m_sockets.make(tried)))
            return connected;
    }
    return FileDescriptor();
}

void LoopbackMirror::mirror(std::uint16_t port) {
    auto mirrored = std::make_shared<Mirrored>();
    bool taken = false;
    for (const int family : {AF_INET, AF_INET6}) {
        auto listener = std::make_shared<FileDescriptor>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        ::setsockopt(listener->get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // V6ONLY keeps the IPv6 listener off IPv4, so each family binds the port on its own and a
        // clash in one doesn't block the other.
        if (family == AF_INET6)
            ::setsockopt(listener->get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
        const Endpoint endpoint = loopbackEndpoint(family, port);
        if (::bind(listener->get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) !=
                0 ||
            ::listen(listener->get(), SOMAXCONN) != 0) {
            // Only an address already in use counts as taken; other failures skip that family
            // without a message.
            taken = taken || errno == EADDRINUSE;
            continue;
        }
        mirrored->listeners.push_back(listener);
        std::thread([this, listener, family, port] {
            while (true) {
                FileDescriptor visitor(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!visitor) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    return;
                }
                std::thread([this, family, port, visitor = std::move(visitor)]() mutable {
                    if (auto server = connectInside(family, port))
                        relayBytes(std::move(visitor), std::move(server));
                }).detach();
            }
        }).detach();
    }
    // The message is printed only once for each port, even if the port leaves and comes back.
    if (taken && m_reportedTaken.insert(port).second)
        std::fprintf(stderr,
                     "quibex: port %u is in use on this computer, so the program's server on it answers only "
                     "inside the capture\n",
                     static_cast<unsigned>(port));
    // The entry is stored even when no listener bound, so follow doesn't retry the port every 200
    // ms while it stays listening inside.
    m_mirrored[port] = std::move(mirrored);
}

void LoopbackMirror::follow() {
    while (true) {
        const std::set<std::uint16_t> now = portsInside();
        // Ports that stopped listening inside lose their entry, which shuts their listeners; ports
        // new to the table are mirrored.
        std::erase_if(m_mirrored, [&](const auto& entry) { return !now.contains(entry.first); });
        for (const std::uint16_t port : now)
            if (!m_mirrored.contains(port))
                mirror(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace quibex::capture
