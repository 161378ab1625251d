/*
 * Finds the socket whose local and peer addresses match the given endpoints by trying each
 * descriptor listed for this process. It shuts that socket down in both directions without closing
 * it.
 */
#include "TcpShutdown.hpp"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <system_error>

namespace quibex {

namespace {

// Fills `endpoint` through getsockname or getpeername; returns false if the query fails, if the
// address is too large for the endpoint, or if the family is not IPv4 or IPv6 (Unix sockets, for
// example).
template <class Query> bool endpointOf(int fd, Query query, asio::ip::tcp::endpoint& endpoint) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || length > endpoint.capacity()) {
        return false;
    }
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        return false;
    }
    std::memcpy(endpoint.data(), &address, length);
    endpoint.resize(length);
    return true;
}

} // namespace

bool shutDownTcpConnection(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
        // Skips any entry whose name is not entirely a number.
        if (parsed != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        asio::ip::tcp::endpoint socketLocal;
        asio::ip::tcp::endpoint socketRemote;
        if (endpointOf(fd, ::getsockname, socketLocal) && socketLocal == local &&
            endpointOf(fd, ::getpeername, socketRemote) && socketRemote == remote) {
            // Stops at the first match; the result then depends only on whether shutdown
            // succeeded.
            return ::shutdown(fd, SHUT_RDWR) == 0;
        }
    }
    return false;
}

} // namespace quibex
