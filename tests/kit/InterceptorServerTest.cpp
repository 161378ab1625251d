/*
 * Tests InterceptorServer over real loopback sockets. It covers the WebSocket upgrade, message
 * exchange in both directions, refused handshakes and bad frames, the end of a handler,
 * disconnect, two clients at once, stopping, a busy port, and awaiting from short-lived contexts.
 * The test::HeldServer fixture runs a server on main and hands each accepted connection to the
 * test through nextConnection. Raw clients write handshakes and frames byte for byte, so each
 * server rule can be provoked directly.
 */
#include "QuibxInterceptorKit/InterceptorServer.hpp"

#include "Handshake.hpp"
#include "QuibxInterceptorKit/InterceptorClient.hpp"
#include "support/KitPeers.hpp"
#include "support/MainThread.hpp"
#include "support/OneCore.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class InterceptorServerTest : public testing::Test {
protected:
    asio::io_context main;
    test::HeldServer held{main};
};

// Client frames carry a masking key, so each raw frame gets a fixed one; repeat concatenates the
// text, so "x" repeated 16385 times yields a 16385-byte payload.
WebSocketFrame maskedText(std::string_view text, std::size_t repeat = 1) {
    WebSocketFrame frame;
    frame.opcode = Opcode::text;
    frame.maskingKey = std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44};
    for (std::size_t i = 0; i < repeat; ++i) {
        frame.payload.insert(frame.payload.end(), text.begin(), text.end());
    }
    return frame;
}

TEST_F(InterceptorServerTest, ExchangesMessagesWithAClientSplittingItsHandshakeByteByByte) {
    auto socket = test::RawSocket::connectTo(held.port);
    const std::string key = Handshake::makeRequestKey();
    // One byte per send forces the server to assemble the handshake across many reads.
    for (const char c : Handshake::buildRequest("127.0.0.1", held.port, key)) {
        socket.send(std::string_view(&c, 1));
    }
    EXPECT_EQ(socket.readHttpHead(), Handshake::buildResponse(key));
    auto connection = held.nextConnection();
    // Both endpoints come from the accepted socket: the local port is the server's and the remote
    // address is the loopback client.
    ASSERT_TRUE(connection->remoteEndpoint().has_value());
    EXPECT_EQ(connection->localEndpoint()->port(), held.port);
    EXPECT_EQ(connection->remoteEndpoint()->address().to_string(), "127.0.0.1");

    const InterceptorMessage hello{
        InterceptorMessage::Hello{{1}, {"id", "n", InterceptorInfo::Kind::sdk, "1"}, {}, {}}};
    socket.sendFrame(maskedText(hello.jsonString()));
    EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), hello);

    const InterceptorMessage welcome{InterceptorMessage::Welcome{1, "2", "tok"}};
    test::runCoroutine(main, connection->send(welcome));
    const auto frame = socket.readFrame();
    EXPECT_EQ(frame.opcode, Opcode::text);
    // Frames written by the server are unmasked, unlike the client's.
    EXPECT_FALSE(frame.maskingKey.has_value());
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), welcome.jsonString());
}

TEST_F(InterceptorServerTest, ClosesRequestsItDoesNotUpgradeWithoutAnAnswerAndKeepsAccepting) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good = Handshake::buildRequest("127.0.0.1", held.port, key);
    // Each refused request differs from the valid one by one substitution, so the single rule it
    // breaks is what gets it refused.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        std::string request;
    } refused[] = {
        {"trailing solidus", replaced("interceptors ", "interceptors/ ")},
        {"query", replaced("interceptors ", "interceptors?x=1 ")},
        {"another path", replaced("/quibex/interceptors", "/")},
        {"plain GET", "GET /quibex/interceptors HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"POST", replaced("GET", "POST")},
        {"HTTP/1.0", replaced("HTTP/1.1", "HTTP/1.0")},
        {"version 12", replaced("Version: 13", "Version: 12")},
        {"short key", replaced(key, "dGhlIHNhbXBsZQ==")},
        {"garbage", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11)},
        {"oversized head", "GET /quibex/interceptors HTTP/1.1\r\nX: " + std::string(17000, 'a') + "\r\n\r\n"},
    };
    for (const auto& c : refused) {
        auto socket = test::RawSocket::connectTo(held.port);
        socket.send(c.request);
        // An empty read until close means the server hung up without writing any HTTP answer.
        EXPECT_EQ(socket.readUntilClosed(), "") << c.name;
    }
    // After all the refusals, a valid upgrade still yields a connection, so refusing did not stop
    // accepting.
    auto socket = test::upgradedRawClient(held.port);
    EXPECT_NE(held.nextConnection(), nullptr);
}

TEST_F(InterceptorServerTest, AnswersBadFramesWithTheirCloseStatusThenCloses) {
    const struct {
        const char* name;
        WebSocketFrame frame;
        Bytes expected;
    } cases[] = {
        {"16385 payload bytes", maskedText("x", 16385), {0x88, 0x02, 0x03, 0xf1}},
        {"ping of 126 bytes",
         [] {
             auto f = maskedText("p", 126);
             f.opcode = Opcode::ping;
             return f;
         }(),
         {0x88, 0x02, 0x03, 0xea}},
        {"reserved opcode",
         [] {
             auto f = maskedText("x");
             f.opcode = static_cast<Opcode>(3);
             return f;
         }(),
         {0x88, 0x02, 0x03, 0xea}},
        {"reserved bit",
         [] {
             auto f = maskedText("x");
             f.reserved = 4;
             return f;
         }(),
         {0x88, 0x02, 0x03, 0xea}},
    };
    // Each bad frame must be answered with exactly the listed close frame before the socket
    // closes; the first case expects a different status from the other three.
    for (const auto& c : cases) {
        auto socket = test::upgradedRawClient(held.port);
        auto connection = held.nextConnection();
        socket.sendFrame(c.frame);
        const auto answer = socket.readUntilClosed();
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(Bytes(answer->begin(), answer->end()), c.expected) << c.name;
        // After such a close the connection's stream ends, and nextMessage yields nullopt.
        EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), std::nullopt) << c.name;
    }
}

TEST_F(InterceptorServerTest, ClosesTheConnectionButNotTheSocketWhenOnConnectionReturns) {
    auto socket = test::upgradedRawClient(held.port);
    auto connection = held.nextConnection();
    held.release();
    EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), std::nullopt);
    EXPECT_THROW(test::runCoroutine(main, connection->send(InterceptorMessage::CertificateRequest{})),
                 std::system_error);
    // The connection is ended but the socket stays open: nothing arrives for 200ms, and the server
    // closes only after the client shuts down its writing side.
    EXPECT_TRUE(socket.staysSilent(200ms));
    socket.shutdownWrite();
    EXPECT_EQ(socket.readUntilClosed(), "");
}

TEST_F(InterceptorServerTest, DisconnectWritesWhatWasSentThenDropsTheConnection) {
    auto socket = test::upgradedRawClient(held.port);
    auto connection = held.nextConnection();
    const InterceptorMessage rejected{
        InterceptorMessage::Rejected{InterceptorMessage::Rejection::denied, "You denied it."}};
    test::runCoroutine(main, connection->send(rejected));
    // disconnect right after an awaited send still delivers that frame before the server closes
    // the socket.
    connection->disconnect();

    const auto frame = socket.readFrame();
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), rejected.jsonString());
    EXPECT_EQ(socket.readUntilClosed(), "") << "the server hangs up without waiting for the client";
    EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), std::nullopt);
}

TEST_F(InterceptorServerTest, ServesTwoClientsAtOnce) {
    auto first = test::upgradedRawClient(held.port);
    auto second = test::upgradedRawClient(held.port);
    auto a = held.nextConnection();
    auto b = held.nextConnection();
    EXPECT_NE(a, b);
    // The held server records both connections as active at the same time.
    EXPECT_EQ(held.peakConcurrency(), 2);
    const InterceptorMessage pem{InterceptorMessage::Certificate{"B"}};
    second.sendFrame(maskedText(pem.jsonString()));
    const auto fromSecond = test::runCoroutine(main, b->nextMessage());
    EXPECT_EQ(fromSecond, pem);
}

TEST_F(InterceptorServerTest, StopsListeningAndStoppingTwiceIsHarmless) {
    // Awaiting stop() a second time must complete without throwing; afterwards the port refuses
    // connections.
    test::runCoroutine(main, held.server().stop());
    test::runCoroutine(main, held.server().stop());
    EXPECT_THROW(test::RawSocket::connectTo(held.port), std::system_error);
}

TEST_F(InterceptorServerTest, FailsToStartOnAPortInUse) {
    InterceptorServer other(
        [](std::shared_ptr<InterceptorConnection>) -> asio::awaitable<void> { co_return; });
    try {
        // A second server on the held port fails to start, and the error surfaces as system_error
        // from the awaited start.
        test::runCoroutine(main, other.start(held.port));
        FAIL() << "bound a port in use";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::address_in_use);
    }
}

TEST(InterceptorServerLifetimeTest, OperationsAwaitedFromShortLivedContextsLeaveNothingOnTheNetworkThread) {
    // Each operation is awaited from an io_context that is destroyed as soon as the await returns,
    // while the network thread may still be finishing the resumption it handed over.
    const auto awaitOnce = []<class T>(asio::awaitable<T> operation) {
        test::MainThread shortLived;
        auto future = shortLived.spawn(std::move(operation));
        return test::MainThread::wait(future);
    };
    test::OneCore oneCore;
    for (int i = 0; i < 40; ++i) {
        // The handler echoes each message until nextMessage yields nullopt, so the client's send
        // comes back unchanged.
        InterceptorServer server(
            [](std::shared_ptr<InterceptorConnection> connection) -> asio::awaitable<void> {
                while (auto message = co_await connection->nextMessage()) {
                    co_await connection->send(std::move(*message));
                }
            });
        // Port 0 lets the system choose; start returns the port actually bound, which must be
        // nonzero.
        const std::uint16_t port = awaitOnce(server.start(0));
        ASSERT_NE(port, 0);
        auto connection = awaitOnce(InterceptorClient::connect("127.0.0.1", port));
        const InterceptorMessage sent{InterceptorMessage::AwaitingApproval{std::to_string(i)}};
        awaitOnce(connection->send(sent));
        EXPECT_EQ(awaitOnce(connection->nextMessage()), sent);
        connection->disconnect();
        awaitOnce(server.stop());
        // After disconnect and stop, the port must refuse connections in every one of the 40
        // rounds.
        EXPECT_THROW(test::RawSocket::connectTo(port), std::system_error) << "run " << i;
    }
}

} // namespace
} // namespace quibex
