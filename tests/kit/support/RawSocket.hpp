#pragma once

#include "QuibxInterceptorKit/WebSocketFrame.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::test {

// A blocking TCP socket on 127.0.0.1 for playing a hand-written peer, byte for byte. Every read
// has a time limit and throws std::runtime_error when it passes, so a test cannot hang.
class RawSocket {
public:
    static RawSocket connectTo(std::uint16_t port);
    explicit RawSocket(int fd);
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&&) = delete;
    ~RawSocket();

    void send(std::string_view bytes);
    void send(std::span<const std::uint8_t> bytes);
    // Sends the frame with the kit's encoder.
    void sendFrame(const WebSocketFrame& frame);

    std::vector<std::uint8_t> readExactly(std::size_t count,
                                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Reads up to and including "\r\n\r\n".
    std::string readHttpHead(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Reads one frame (any size).
    WebSocketFrame readFrame(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Everything the peer sends until it closes the connection; nothing if it stays open for `limit`.
    std::optional<std::string>
    readUntilClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // True when nothing arrives and the connection stays open for `wait`.
    bool staysSilent(std::chrono::milliseconds wait);

    void shutdownWrite();
    int fd() const { return m_fd; }

private:
    // One recv; 0 on end of stream; throws on time-out or error.
    std::size_t receiveSome(std::uint8_t* data, std::size_t size,
                            std::chrono::steady_clock::time_point deadline);

    int m_fd;
    std::vector<std::uint8_t> m_pending; // bytes read past what a caller asked for
};

// A listening socket on 127.0.0.1 at a port the system chooses. With a backlog of 0 and one
// connection left waiting in it, further connection attempts get no answer at all.
class RawListener {
public:
    explicit RawListener(int backlog = 16);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::uint16_t port() const { return m_port; }
    RawSocket accept(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

private:
    int m_fd;
    std::uint16_t m_port;
};

// A WebSocket server peer made of raw bytes: accepts one connection, reads the upgrade request and
// answers it (101 with the right accept key by default).
std::string readRequestAndAnswer(RawSocket& socket, const std::string& answer = {});

// The 101 answer for a request head, computed with the kit's accept-key function.
std::string switchingProtocolsFor(const std::string& requestHead);

} // namespace quibex::test
