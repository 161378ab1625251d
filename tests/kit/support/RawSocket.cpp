/*
 * Provides blocking loopback sockets for tests that play a WebSocket peer by hand. RawSocket owns
 * one descriptor, and a move hands it over. Every read goes through receiveSome, which first
 * serves bytes held in m_pending and otherwise polls until a deadline. RawListener accepts
 * connections on an ephemeral loopback port. switchingProtocolsFor and readRequestAndAnswer answer
 * an upgrade request read from such a socket.
 */
#include "support/RawSocket.hpp"

#include "FrameDecoder.hpp"
#include "FrameEncoder.hpp"
#include "Handshake.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace quibex::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::system_error lastError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Clamps to 0 because poll treats a negative timeout as waiting forever; a past deadline then
// means one immediate check.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// The RawSocket wraps the descriptor before connect, so a failed connect still closes it.
RawSocket RawSocket::connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw lastError("socket");
    }
    RawSocket socket(fd);
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw lastError("connect");
    }
    // Disables Nagle's delay so that small frames leave at once; a failure here is ignored.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

RawSocket::RawSocket(int fd) : m_fd(fd) {}

// The source is set to -1 so that its destructor does not close the descriptor now owned here.
RawSocket::RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd), m_pending(std::move(other.m_pending)) {
    other.m_fd = -1;
}

RawSocket::~RawSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void RawSocket::send(std::string_view bytes) {
    send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns writing to a closed peer
// into an EPIPE error rather than SIGPIPE.
void RawSocket::send(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            throw lastError("send");
        }
        sent += static_cast<std::size_t>(n);
    }
}

void RawSocket::sendFrame(const WebSocketFrame& frame) {
    send(encodeFrame(frame));
}

// Returns 0 on an orderly close by the peer. Throws std::runtime_error on timeout, and
// std::system_error when poll or recv fails.
std::size_t RawSocket::receiveSome(std::uint8_t* data, std::size_t size,
                                   std::chrono::steady_clock::time_point deadline) {
    if (!m_pending.empty()) {
        const std::size_t n = std::min(size, m_pending.size());
        std::memcpy(data, m_pending.data(), n);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready == 0) {
        throw std::runtime_error("timed out waiting for the peer");
    }
    if (ready < 0) {
        throw lastError("poll");
    }
    const ssize_t n = ::recv(m_fd, data, size, 0);
    if (n < 0) {
        throw lastError("recv");
    }
    return static_cast<std::size_t>(n);
}

// A close before count bytes arrive throws, as does running out of time; a count of 0 returns an
// empty vector without reading.
std::vector<std::uint8_t> RawSocket::readExactly(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = receiveSome(bytes.data() + got, count - got, deadline);
        if (n == 0) {
            throw std::runtime_error("the peer closed the connection");
        }
        got += n;
    }
    return bytes;
}

// Reads one byte at a time so that nothing after the blank line is consumed; the returned head
// ends with its "\r\n\r\n".
std::string RawSocket::readHttpHead(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::uint8_t byte = 0;
        if (receiveSome(&byte, 1, deadline) == 0) {
            throw std::runtime_error("the peer closed the connection during the HTTP head");
        }
        head += static_cast<char>(byte);
    }
    return head;
}

WebSocketFrame RawSocket::readFrame(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The largest 32-bit limit, so that no frame is refused for its size.
    FrameDecoder decoder(std::numeric_limits<std::uint32_t>::max());
    std::uint8_t buffer[4096];
    for (;;) {
        auto result = decoder.next();
        if (auto* frame = std::get_if<WebSocketFrame>(&result)) {
            // Keep what belongs to the next frame.
            const std::size_t left = decoder.buffered();
            if (left > 0) {
                throw std::runtime_error("unexpected bytes behind a frame");
            }
            return *frame;
        }
        if (std::holds_alternative<FrameDecoder::Failure>(result)) {
            throw std::runtime_error("the peer sent a malformed frame");
        }
        // Read only the bytes that may belong to this frame: one at a time through the header is
        // slow but exact, and frames in these tests are small.
        const std::size_t n = receiveSome(buffer, 1, deadline);
        if (n == 0) {
            throw std::runtime_error("the peer closed the connection during a frame");
        }
        decoder.feed(std::span<const std::uint8_t>(buffer, n));
    }
}

// Collects everything until the peer closes or resets the connection. Gives nullopt when time runs
// out first.
std::optional<std::string> RawSocket::readUntilClosed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    std::uint8_t buffer[4096];
    try {
        for (;;) {
            const std::size_t n = receiveSome(buffer, sizeof buffer, deadline);
            if (n == 0) {
                return bytes;
            }
            bytes.append(reinterpret_cast<const char*>(buffer), n);
        }
    } catch (const std::system_error& error) {
        if (error.code().value() == ECONNRESET) {
            return bytes;
        }
        throw;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// True only when nothing becomes readable within wait. A close by the peer counts as readable, and
// a poll error gives false.
bool RawSocket::staysSilent(std::chrono::milliseconds wait) {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

// Sends the peer an end of stream while this side can still read its answer.
void RawSocket::shutdownWrite() {
    ::shutdown(m_fd, SHUT_WR);
}

// Binds port 0 on loopback and reads back the port the kernel chose. A failed socket call is also
// reported under "listen".
RawListener::RawListener(int backlog) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)), m_port(0) {
    auto address = loopback(0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, backlog) != 0) {
        throw lastError("listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RawListener::~RawListener() {
    ::close(m_fd);
}

// Anything but exactly one ready descriptor, whether a timeout or a poll error, throws
// std::runtime_error.
RawSocket RawListener::accept(std::chrono::milliseconds limit) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
        throw std::runtime_error("no connection arrived");
    }
    const int fd = ::accept(m_fd, nullptr, nullptr);
    if (fd < 0) {
        throw lastError("accept");
    }
    return RawSocket(fd);
}

// Takes the key's value up to the next CRLF: "Sec-WebSocket-Key: abc\r\n" yields "abc". Without a
// CRLF after it, the rest of the head is taken.
std::string switchingProtocolsFor(const std::string& requestHead) {
    const std::string marker = "Sec-WebSocket-Key: ";
    const auto start = requestHead.find(marker);
    if (start == std::string::npos) {
        throw std::runtime_error("the request has no key");
    }
    const auto end = requestHead.find("\r\n", start);
    const std::string key = requestHead.substr(start + marker.size(), end - start - marker.size());
    return Handshake::buildResponse(key);
}

// An empty answer sends a proper 101 for the request's key; any other answer is sent as given. The
// request head is returned for the test to inspect.
std::string readRequestAndAnswer(RawSocket& socket, const std::string& answer) {
    const std::string head = socket.readHttpHead();
    socket.send(answer.empty() ? switchingProtocolsFor(head) : answer);
    return head;
}

} // namespace quibex::test
