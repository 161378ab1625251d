/*
 * Opens an HTTP CONNECT tunnel on a proxy socket that is already connected. The request names
 * host:port, for example CONNECT example.com:443 HTTP/1.1 with the same Host, and any 2xx status
 * lets the connection through.
 */
#include "ProxyTunnel.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace quibex::capture {

namespace {

// Longer answers are not a proxy's answer to CONNECT.
constexpr std::size_t longestHead = 16384;

} // namespace

std::string connectRequest(const std::string& host, std::uint16_t port) {
    const std::string authority = host + ":" + std::to_string(port);
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

std::optional<int> tunnelStatus(std::string_view head) {
    // The head must read HTTP/1.x, then a space at offset 8, three digits at offsets 9 to 11, and
    // then a space, a CR or the end.
    if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ')
        return std::nullopt;
    int status = 0;
    for (std::size_t at = 9; at < 12; ++at) {
        if (head[at] < '0' || head[at] > '9')
            return std::nullopt;
        status = status * 10 + (head[at] - '0');
    }
    if (head.size() > 12 && head[12] != ' ' && head[12] != '\r')
        return std::nullopt;
    return status;
}

std::optional<std::string> openTunnel(int proxy, const std::string& host, std::uint16_t port) {
    const std::string request = connectRequest(host, port);
    // A partial send counts as a failure.
    if (::send(proxy, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    std::string answer;
    char buffer[4096];
    std::size_t headEnd;
    while ((headEnd = answer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t received = ::recv(proxy, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        // A closed connection or an error ends the attempt, and so does a head still unfinished
        // past longestHead.
        if (received <= 0 || answer.size() > longestHead)
            return std::nullopt;
        answer.append(buffer, static_cast<std::size_t>(received));
    }
    const auto status = tunnelStatus(answer);
    if (!status || *status < 200 || *status > 299)
        return std::nullopt;
    // The bytes read past the blank line already belong to the server, so they are returned and
    // none are lost.
    return answer.substr(headEnd + 4);
}

} // namespace quibex::capture
