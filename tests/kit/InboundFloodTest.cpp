// A peer that sends faster than the consumer takes: the kit holds at most a fixed number of decoded
// messages, stops reading, and so makes the peer's own send block in TCP; once the consumer takes
// them, every message arrives, in order. And a peer that sends without reading what comes back:
// the replies wait for the socket, and the peer gets every one, in order, once it reads.

#include "FrameEncoder.hpp"
#include "QuibxInterceptorKit/InterceptorConnection.hpp"
#include "QuibxInterceptorKit/InterceptorServer.hpp"
#include "support/KitPeers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quibex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A routing configuration of about 2 KB whose first host carries its sequence number.
InterceptorMessage numberedConfiguration(std::size_t sequence) {
    std::vector<std::string> hosts{"host-" + std::to_string(sequence) + ".example.com"};
    for (int i = 0; i < 60; ++i) {
        hosts.push_back("filler-" + std::to_string(i) + ".service.example.net");
    }
    InterceptorConfiguration configuration{true, "127.0.0.1", 9090, "http://127.0.0.1:9090/quibex.pac",
                                           std::move(hosts)};
    return InterceptorMessage{InterceptorMessage::Configuration{std::move(configuration)}};
}

// Every message's masked frame, back to back, as one flooding peer writes them.
std::vector<std::uint8_t> floodBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = numberedConfiguration(i).jsonString();
        WebSocketFrame frame;
        frame.opcode = Opcode::text;
        frame.maskingKey = std::array<std::uint8_t, 4>{0x5a, 0x13, static_cast<std::uint8_t>(i), 0x7e};
        frame.payload.assign(text.begin(), text.end());
        const auto encoded = encodeFrame(frame);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

// Writes from `offset` without blocking until the socket takes no more for `stall`; the offset
// reached. `sample` runs between writes.
template <class Sample>
std::size_t sendUntilStalled(int fd, const std::vector<std::uint8_t>& bytes, std::size_t offset,
                             std::chrono::milliseconds stall, Sample sample) {
    auto lastProgress = Clock::now();
    while (offset < bytes.size() && Clock::now() - lastProgress < stall) {
        const ssize_t n =
            ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        sample();
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "send");
        }
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, 5);
    }
    return offset;
}

TEST(InboundFloodTest, AFloodingPeerIsHeldBackByTcpAndEveryMessageArrivesInOrderAfterwards) {
    asio::io_context main;
    test::HeldServer held{main};
    auto peer = test::upgradedRawClient(held.port);
    auto connection = held.nextConnection();
    // A fixed send buffer keeps what the peer's own kernel may hold small and predictable.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    constexpr std::size_t count = 4000;
    const auto bytes = floodBytes(count); // about 8 MB
    std::size_t mostWaiting = 0;
    const auto sample = [&] { mostWaiting = std::max(mostWaiting, connection->waitingMessageCount()); };

    // Nobody takes messages: the peer's writes must stall long before the flood is out.
    std::size_t offset = sendUntilStalled(peer.fd(), bytes, 0, 500ms, sample);
    ASSERT_LT(offset, bytes.size() / 2) << "the peer's send never blocked";
    EXPECT_EQ(connection->waitingMessageCount(), InterceptorConnection::inboundLimit);
    // It stays blocked while the consumer takes nothing.
    std::this_thread::sleep_for(200ms);
    pollfd writable{peer.fd(), POLLOUT, 0};
    EXPECT_EQ(::poll(&writable, 1, 0), 0) << "the socket took more while nothing was consumed";
    EXPECT_EQ(connection->waitingMessageCount(), InterceptorConnection::inboundLimit);

    // The consumer takes them now, while the peer writes the rest as the socket lets it.
    std::atomic<bool> consuming{true};
    std::atomic<std::size_t> mostWaitingWhileDraining{0};
    std::thread sender([&] {
        while (offset < bytes.size() && consuming) {
            offset = sendUntilStalled(peer.fd(), bytes, offset, 50ms, [&] {
                const std::size_t now = connection->waitingMessageCount();
                std::size_t seen = mostWaitingWhileDraining.load();
                while (now > seen && !mostWaitingWhileDraining.compare_exchange_weak(seen, now)) {
                }
            });
        }
    });
    std::vector<std::size_t> outOfOrder;
    std::size_t received = 0;
    auto consume = [&]() -> asio::awaitable<void> {
        while (received < count) {
            auto message = co_await connection->nextMessage();
            if (!message) {
                co_return;
            }
            if (*message != numberedConfiguration(received)) {
                outOfOrder.push_back(received);
            }
            ++received;
        }
    };
    try {
        test::runCoroutine(main, consume(), 60s);
    } catch (...) {
        consuming = false;
        sender.join();
        throw;
    }
    consuming = false;
    sender.join();

    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(received, count);
    EXPECT_TRUE(outOfOrder.empty()) << outOfOrder.size() << " messages out of place, first at "
                                    << outOfOrder[0];
    EXPECT_LE(mostWaiting, InterceptorConnection::inboundLimit);
    EXPECT_LE(mostWaitingWhileDraining.load(), InterceptorConnection::inboundLimit);
}

// The server's frames as they come, read in bulk (a frame at a time would cost a call per byte).
class BulkFrameReader {
public:
    explicit BulkFrameReader(int fd) : m_fd(fd) {}

    WebSocketFrame next() {
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            auto result = m_decoder.next();
            if (auto* frame = std::get_if<WebSocketFrame>(&result)) {
                return std::move(*frame);
            }
            if (std::holds_alternative<FrameDecoder::Failure>(result)) {
                throw std::runtime_error("the server sent a malformed frame");
            }
            pollfd readable{m_fd, POLLIN, 0};
            if (Clock::now() > deadline || ::poll(&readable, 1, 1000) < 0) {
                throw std::runtime_error("timed out waiting for the server");
            }
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (n == 0) {
                throw std::runtime_error("the server closed the connection");
            }
            if (n > 0) {
                m_decoder.feed(std::span<const std::uint8_t>(m_buffer.data(), static_cast<std::size_t>(n)));
            }
        }
    }

private:
    int m_fd;
    FrameDecoder m_decoder{1 << 20};
    std::array<std::uint8_t, 64 * 1024> m_buffer{};
};

TEST(InboundFloodTest, AnEchoToAPeerThatReadsLateArrivesWholeAndInOrderWithEveryPong) {
    // The echo runs on the kit's own loop, where each message is handed to it as it is decoded.
    InterceptorServer server([](std::shared_ptr<InterceptorConnection> connection) -> asio::awaitable<void> {
        while (auto message = co_await connection->nextMessage()) {
            co_await connection->send(std::move(*message));
        }
    });
    asio::io_context main;
    const std::uint16_t port = test::runCoroutine(main, server.start(0));
    auto peer = test::upgradedRawClient(port);

    constexpr std::size_t count = 3000;
    constexpr std::size_t pingEvery = 500;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = numberedConfiguration(i).jsonString();
        WebSocketFrame frame;
        frame.opcode = Opcode::text;
        frame.maskingKey = std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, static_cast<std::uint8_t>(i)};
        frame.payload.assign(text.begin(), text.end());
        auto encoded = encodeFrame(frame);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        if (i % pingEvery == 0) {
            const std::string mark = "p" + std::to_string(i);
            WebSocketFrame ping;
            ping.opcode = Opcode::ping;
            ping.maskingKey = std::array<std::uint8_t, 4>{0x09, 0x08, 0x07, 0x06};
            ping.payload.assign(mark.begin(), mark.end());
            encoded = encodeFrame(ping);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
    }
    // About 6 MB each way: far more than both sockets hold, so the server's replies wait for the
    // peer, and with them its reads, while the peer does not read.
    std::thread sender([&] { peer.send(std::span<const std::uint8_t>(bytes)); });
    std::this_thread::sleep_for(300ms);

    BulkFrameReader reader(peer.fd());
    std::vector<std::string> pongs;
    std::size_t echoes = 0;
    std::size_t firstWrong = count;
    try {
        while (echoes < count) {
            const WebSocketFrame frame = reader.next();
            if (frame.opcode == Opcode::pong) {
                pongs.emplace_back(frame.payload.begin(), frame.payload.end());
                continue;
            }
            ASSERT_EQ(frame.opcode, Opcode::text);
            const std::string text(frame.payload.begin(), frame.payload.end());
            if (firstWrong == count && text != numberedConfiguration(echoes).jsonString()) {
                firstWrong = echoes;
            }
            ++echoes;
        }
    } catch (...) {
        peer.shutdownWrite();
        sender.join();
        throw;
    }
    sender.join();
    EXPECT_EQ(firstWrong, count) << "the first echo out of place";
    std::vector<std::string> expectedPongs;
    for (std::size_t i = 0; i < count; i += pingEvery) {
        expectedPongs.push_back("p" + std::to_string(i));
    }
    // A pong may overtake the echo of the message before its ping, never another pong.
    while (pongs.size() < expectedPongs.size()) {
        const WebSocketFrame frame = reader.next();
        ASSERT_EQ(frame.opcode, Opcode::pong);
        pongs.emplace_back(frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(pongs, expectedPongs);
    test::runCoroutine(main, server.stop());
}

} // namespace
} // namespace quibex
