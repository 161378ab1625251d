/*
 * Tests InterceptorClient::connect against a raw listening socket that plays the server by hand,
 * reading the upgrade request and writing answers and WebSocket frames byte for byte. Connects and
 * awaits are spawned on a test::MainThread and waited for through futures. Meanwhile the test
 * thread acts as the peer, so its blocking accepts and reads come after the spawn. The cases cover
 * the upgrade request and masking, frames that arrive together with the answer, failed upgrades
 * and their ConnectFailureReason, the timeouts, close versus disconnect, and awaits from
 * short-lived contexts or during process exit.
 */
#include "QuibxInterceptorKit/InterceptorClient.hpp"

#include "FrameEncoder.hpp"
#include "Handshake.hpp"
#include "QuibxInterceptorKit/WebSocketError.hpp"
#include "support/MainThread.hpp"
#include "support/RawSocket.hpp"

#include <QuibexText/Base64.hpp>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace quibex {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Leaves maskingKey unset, as a server frame normally is; a test sets a key itself when it wants a
// masked one.
WebSocketFrame serverFrame(Opcode opcode, std::string_view payload) {
    WebSocketFrame frame;
    frame.opcode = opcode;
    frame.payload.assign(payload.begin(), payload.end());
    return frame;
}

class InterceptorClientTest : public testing::Test {
protected:
    // The returned future is ready only once the upgrade completes or fails, so the caller must
    // accept and answer on the listener before waiting on it.
    std::future<std::shared_ptr<InterceptorConnection>>
    dial(std::chrono::steady_clock::duration timeout = 3s) {
        return main.spawn(InterceptorClient::connect("127.0.0.1", listener.port(), timeout));
    }

    test::RawListener listener;
    test::MainThread main;
};

TEST_F(InterceptorClientTest, SendsTheUpgradeRequestAndAMaskedFrameIssuedAtOnce) {
    const InterceptorMessage hello{
        InterceptorMessage::Hello{{1}, {"i", "Quibex Helper", InterceptorInfo::Kind::helper, "1"}, {}, {}}};
    // Named, so that the closure outlives the coroutine that refers to its captures.
    auto connectAndSend = [&]() -> asio::awaitable<void> {
        auto connection = co_await InterceptorClient::connect("127.0.0.1", listener.port());
        co_await connection->send(hello);
    };
    auto sent = main.spawn(connectAndSend());
    auto peer = listener.accept();
    const std::string head = test::readRequestAndAnswer(peer);
    // The key follows the 19-character "Sec-WebSocket-Key: " and takes 24 characters. That is the
    // Base64 length of 16 bytes: six 4-character groups, the last one padded. The decode below
    // checks those 16 bytes.
    const std::string key = head.substr(head.find("Sec-WebSocket-Key: ") + 19, 24);
    // Rebuilding the request with the key just read makes the whole head comparable, not only a
    // few headers.
    EXPECT_EQ(head, Handshake::buildRequest("127.0.0.1", listener.port(), key));
    EXPECT_TRUE(head.starts_with("GET /quibex/interceptors HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(listener.port()) + "\r\nContent-Length: 0\r\n"))
        << head;
    EXPECT_EQ(Base64::decode(key)->size(), 16U);
    main.wait(sent);
    const auto frame = peer.readFrame();
    EXPECT_EQ(frame.opcode, Opcode::text);
    // Frames from the client carry a masking key.
    EXPECT_TRUE(frame.maskingKey.has_value());
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), hello.jsonString());
}

TEST_F(InterceptorClientTest, EveryAwaitResumesOnTheCallersThread) {
    const auto mainThread = main.id();
    const InterceptorMessage welcome{InterceptorMessage::Welcome{1, "2", "t"}};
    auto converse = [&]() -> asio::awaitable<int> {
        // Counts the awaits that resume on the main thread. The last two also need the welcome
        // message, and then the end of messages after the peer's close frame, so 4 means every
        // check held.
        int onMain = 0;
        auto connection = co_await InterceptorClient::connect("127.0.0.1", listener.port());
        onMain += std::this_thread::get_id() == mainThread;
        co_await connection->send(InterceptorMessage::CertificateRequest{});
        onMain += std::this_thread::get_id() == mainThread;
        auto message = co_await connection->nextMessage();
        onMain += std::this_thread::get_id() == mainThread && message == welcome;
        auto end = co_await connection->nextMessage();
        onMain += std::this_thread::get_id() == mainThread && !end;
        co_return onMain;
    };
    auto conversation = main.spawn(converse());
    auto peer = listener.accept();
    test::readRequestAndAnswer(peer);
    // Only the payload length is compared, against the JSON text of an empty CertificateRequest.
    EXPECT_EQ(peer.readFrame().payload.size(),
              InterceptorMessage(InterceptorMessage::CertificateRequest{}).jsonString().size());
    peer.sendFrame(serverFrame(Opcode::text, welcome.jsonString()));
    peer.sendFrame(serverFrame(Opcode::close, ""));
    EXPECT_EQ(main.wait(conversation), 4);
}

TEST_F(InterceptorClientTest, ReadsFramesThatArriveWithTheUpgradeAnswerAndMaskedServerFrames) {
    auto connecting = dial();
    auto peer = listener.accept();
    const std::string head = peer.readHttpHead();
    const InterceptorMessage first{InterceptorMessage::Certificate{"a/b"}};
    const InterceptorMessage second{InterceptorMessage::AwaitingApproval{"wait"}};
    auto masked = serverFrame(Opcode::text, second.jsonString());
    masked.maskingKey = std::array<std::uint8_t, 4>{1, 2, 3, 4};
    const auto firstBytes = encodeFrame(serverFrame(Opcode::text, first.jsonString()));
    // The first frame goes out in the same write as the 101 answer, so the client must keep the
    // bytes after the head and decode them as a frame.
    peer.send(test::switchingProtocolsFor(head) + std::string(firstBytes.begin(), firstBytes.end()));
    // A server frame with a masking key is still accepted and unmasked.
    peer.sendFrame(masked);
    auto connection = main.wait(connecting);
    EXPECT_EQ(main.run(connection->nextMessage()), first);
    EXPECT_EQ(main.run(connection->nextMessage()), second);
    EXPECT_EQ(connection->remoteEndpoint()->port(), listener.port());
}

TEST_F(InterceptorClientTest, AnswersAnOversizedServerFrameWithAMaskedClose1009) {
    auto connecting = dial();
    auto peer = listener.accept();
    test::readRequestAndAnswer(peer);
    auto connection = main.wait(connecting);
    // 16385 bytes is one more than 16 KiB, which the client must refuse as too large.
    peer.sendFrame(serverFrame(Opcode::binary, std::string(16385, 'z')));
    const auto close = peer.readFrame();
    EXPECT_EQ(close.opcode, Opcode::close);
    EXPECT_TRUE(close.maskingKey.has_value());
    // The two bytes are close code 3 × 256 + 241 = 1009, the WebSocket code for a message too big.
    EXPECT_EQ(close.payload, (Bytes{0x03, 0xf1}));
    // An empty string means the client hung up with nothing more to send.
    EXPECT_EQ(peer.readUntilClosed(), "");
    // After the close, the message stream ends and a send throws a system_error.
    EXPECT_EQ(main.run(connection->nextMessage()), std::nullopt);
    EXPECT_THROW(main.run(connection->send(InterceptorMessage::CertificateRequest{})), std::system_error);
}

TEST_F(InterceptorClientTest, RefusesAnswersThatDoNotUpgrade) {
    // Dials, answers with what makeAnswer builds from the request head, and hands the exception to
    // check. Reaching ADD_FAILURE means connect succeeded.
    const auto expectError = [&](const std::string& name, auto makeAnswer, auto check) {
        auto connecting = dial();
        auto peer = listener.accept();
        const std::string head = peer.readHttpHead();
        peer.send(makeAnswer(head));
        try {
            main.wait(connecting);
            ADD_FAILURE() << name << ": connected";
        } catch (...) {
            check(std::current_exception());
        }
        // The client hangs up at once in every case.
        EXPECT_TRUE(peer.readUntilClosed().has_value()) << name;
    };
    const auto isNotUpgraded = [](std::exception_ptr e) {
        EXPECT_THROW(std::rethrow_exception(e), InterceptorClient::NotUpgraded);
    };
    const auto isError = [](std::error_code code) {
        return [code](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code(), code);
            } catch (...) {
                ADD_FAILURE() << "not a system_error";
            }
        };
    };
    // Builds a valid 101 answer for the request and replaces the first occurrence of from, so each
    // case breaks exactly one part of it.
    const auto replacing = [](std::string from, std::string to) {
        return [from, to](const std::string& head) {
            std::string answer = test::switchingProtocolsFor(head);
            answer.replace(answer.find(from), from.size(), to);
            return answer;
        };
    };
    // Any non-101 status gives NotUpgraded rather than a system_error, whatever the body.
    expectError(
        "404",
        [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
        isNotUpgraded);
    expectError(
        "200",
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); },
        isNotUpgraded);
    // The extra x in front of the accept value makes it no longer match the key that was sent.
    expectError("wrong accept", replacing("Accept: ", "Accept: x"),
                isError(WebSocketError::invalidUpgradeResponse));
    expectError("two Upgrade headers",
                replacing("Upgrade: websocket\r\n", "Upgrade: websocket\r\nUpgrade: websocket\r\n"),
                isError(WebSocketError::invalidUpgradeResponse));
    // The length 13 must be given because the text starts with a NUL byte, which would end a C
    // string at once and leave it empty.
    expectError(
        "garbage", [](const std::string&) { return std::string("\x00\x01garbage\r\n\r\n", 13); },
        isError(WebSocketError::malformedHandshake));
    // The head never ends, so the client must stop at its size limit instead of waiting for more.
    expectError(
        "endless head", [](const std::string&) { return "HTTP/1.1 101 OK\r\nX: " + std::string(17000, 'h'); },
        isError(WebSocketError::handshakeTooLarge));
}

TEST_F(InterceptorClientTest, FailsAtOnceWhenNothingListens) {
    std::uint16_t port = 0;
    {
        // The listener closes when the block ends, so nothing holds its port and the connect is
        // refused at once, well within the 2 s wait.
        test::RawListener closed;
        port = closed.port();
    }
    auto connecting = main.spawn(InterceptorClient::connect("127.0.0.1", port));
    try {
        main.wait(connecting, 2s);
        FAIL() << "connected";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::connection_refused);
    }
}

TEST_F(InterceptorClientTest, TellsApartWhyTheConnectionFailed) {
    using InterceptorClient::ConnectFailure;
    using InterceptorClient::ConnectFailureReason;
    struct Case {
        const char* name;
        std::function<std::uint16_t()> prepare; // returns the port to dial
        std::function<void()> peer;             // plays the listening side, if anything answers
        std::error_code code;                   // for system_error failures
        ConnectFailureReason reason;
    };
    std::uint16_t closedPort = 0;
    {
        test::RawListener closed;
        closedPort = closed.port();
    }
    // A listener whose backlog is full: the kernel drops further connection attempts unanswered.
    test::RawListener full(0);
    // This connection fills the listener's backlog, so the client's attempt on full.port() gets no
    // answer and its 300 ms connect timeout fires.
    auto queued = test::RawSocket::connectTo(full.port());
    // Accepts TCP but never answers the upgrade request.
    test::RawListener silent;
    // Kept outside the loop so the accepted socket stays open until the hang-up check after it.
    std::optional<test::RawSocket> silentPeer;
    const Case cases[] = {
        {"nothing listens", [&] { return closedPort; }, {}, asio::error::connection_refused,
         {ConnectFailure::refused, 0}},
        {"no TCP answer", [&] { return full.port(); }, {}, asio::error::timed_out,
         {ConnectFailure::connectTimedOut, 0}},
        {"no upgrade answer", [&] { return silent.port(); }, [&] { silentPeer.emplace(silent.accept()); },
         WebSocketError::upgradeTimedOut, {ConnectFailure::upgradeTimedOut, 0}},
        {"HTTP 404", [&] { return listener.port(); },
         [&] {
             auto peer = listener.accept();
             peer.readHttpHead();
             peer.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
             peer.readUntilClosed();
         },
         {}, {ConnectFailure::notUpgraded, 404}},
        {"malformed answer", [&] { return listener.port(); },
         [&] {
             auto peer = listener.accept();
             peer.readHttpHead();
             peer.send(std::string("\x00\x01garbage\r\n\r\n", 13));
             peer.readUntilClosed();
         },
         WebSocketError::malformedHandshake, {ConnectFailure::other, 0}},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        // The connect is spawned before c.peer runs because the peer lambdas block this thread in
        // accept and reads. The two 300 ms durations keep each case far under the 5 s bound
        // checked below.
        auto connecting = main.spawn(InterceptorClient::connect("127.0.0.1", c.prepare(), 300ms, 300ms));
        if (c.peer) {
            c.peer();
        }
        try {
            main.wait(connecting, 10s);
            ADD_FAILURE() << c.name << ": connected";
            continue;
        } catch (const InterceptorClient::NotUpgraded& error) {
            // NotUpgraded carries the HTTP status and no error code, which is why those cases give
            // an empty code.
            EXPECT_FALSE(c.code) << c.name;
            EXPECT_EQ(error.status(), c.reason.httpStatus) << c.name;
            EXPECT_EQ(InterceptorClient::connectFailure(std::current_exception()), c.reason) << c.name;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.what();
            EXPECT_EQ(InterceptorClient::connectFailure(std::current_exception()), c.reason) << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    }
    ASSERT_TRUE(silentPeer.has_value());
    // The upgrade timeout must also close the socket, not only fail the await.
    EXPECT_TRUE(silentPeer->readUntilClosed().has_value()) << "the timed-out attempt hangs up";
    // Having no exception maps to the default reason.
    EXPECT_EQ(InterceptorClient::connectFailure(nullptr), ConnectFailureReason{});
}

TEST_F(InterceptorClientTest, TheConnectTimeoutBoundsOnlyTheTcpConnection) {
    // The peer answers the upgrade well after the connect timeout: the client waits for it.
    auto connecting = main.spawn(InterceptorClient::connect("127.0.0.1", listener.port(), 200ms));
    auto peer = listener.accept();
    const std::string head = peer.readHttpHead();
    // During these 600 ms, three times the connect timeout, the client neither writes anything nor
    // hangs up.
    EXPECT_TRUE(peer.staysSilent(600ms));
    peer.send(test::switchingProtocolsFor(head));
    auto connection = main.wait(connecting, 10s);
    ASSERT_TRUE(connection);
    const InterceptorMessage welcome{InterceptorMessage::Welcome{1, "2", "t"}};
    peer.sendFrame(serverFrame(Opcode::text, welcome.jsonString()));
    EXPECT_EQ(main.run(connection->nextMessage()), welcome);
}

TEST_F(InterceptorClientTest, DisconnectDropsTheNetworkConnectionWhileCloseKeepsIt) {
    auto connecting = dial();
    auto peer = listener.accept();
    test::readRequestAndAnswer(peer);
    auto connection = main.wait(connecting);

    // close() ends the message stream, which is why nextMessage returns nothing, but the socket
    // stays open.
    connection->close();
    EXPECT_TRUE(peer.staysSilent(300ms)) << "close() leaves the network connection to its owner";
    EXPECT_FALSE(main.run(connection->nextMessage()).has_value());

    // disconnect() is what ends the TCP connection, so the peer now reads to its end.
    connection->disconnect();
    EXPECT_TRUE(peer.readUntilClosed(5s).has_value()) << "the peer sees the end of the connection";
    connection->disconnect(); // again: nothing left to do
}

TEST_F(InterceptorClientTest, AwaitsFromShortLivedContextsLeaveNothingOnTheNetworkThread) {
    // Each message is awaited from an io_context that is destroyed as soon as the await returns,
    // while the network thread may still be finishing the resumption it posted.
    auto connecting = dial();
    auto peer = listener.accept();
    test::readRequestAndAnswer(peer);
    auto connection = main.wait(connecting);
    // Forty rounds give the destroyed context and the network thread's posted resumption many
    // chances to meet.
    for (int i = 0; i < 40; ++i) {
        const InterceptorMessage sent{InterceptorMessage::AwaitingApproval{std::to_string(i)}};
        // Destroyed at the end of each round, right after its await has returned.
        test::MainThread shortLived;
        auto received = shortLived.spawn(connection->nextMessage());
        std::this_thread::sleep_for(1ms); // mostly lets the await suspend before the frame arrives
        peer.sendFrame(serverFrame(Opcode::text, sent.jsonString()));
        EXPECT_EQ(test::MainThread::wait(received), sent);
    }
}

// Started as a child process of the test below: a conversation is still running on the event loop
// when the process exits.
TEST(InterceptorClientExitTest, ExitProbe) {
    // Without the variable that the parent test sets, this test skips, so an ordinary run of the
    // suite does not exit midway.
    if (std::getenv("QUIBEX_KIT_EXIT_PROBE") == nullptr) {
        GTEST_SKIP() << "runs only as the child of ExitsCleanlyWhileTheLoopIsBusy";
    }
    test::RawListener listener;
    test::MainThread main;
    auto connecting = main.spawn(InterceptorClient::connect("127.0.0.1", listener.port()));
    auto peer = listener.accept();
    test::readRequestAndAnswer(peer);
    auto connection = test::MainThread::wait(connecting);
    // Two hundred pairs of an unknown message type and a ping keep the event loop decoding and
    // answering when std::exit runs.
    for (int i = 0; i < 200; ++i) {
        peer.sendFrame(serverFrame(Opcode::text, "{\"type\":\"nope\"}"));
        peer.sendFrame(serverFrame(Opcode::ping, "p"));
    }
    // std::exit runs static destructors while the client's loop is still busy. The parent counts
    // anything but a normal exit with status 0 as a failure.
    std::exit(0);
}

TEST(InterceptorClientExitTest, ExitsCleanlyWhileTheLoopIsBusy) {
    // This variable is the child's whole environment.
    char probe[] = "QUIBEX_KIT_EXIT_PROBE=1";
    char* const environment[] = {probe, nullptr};
    // Five runs, since how far the loop has got when the process exits differs from run to run.
    for (int run = 0; run < 5; ++run) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        // The child replaces itself with this same test binary, filtered to the probe. execle
        // returns only on failure, and the child then exits with 127 so the parent sees a nonzero
        // status.
        if (pid == 0) {
            ::execle("/proc/self/exe", "kit-tests", "--gtest_filter=InterceptorClientExitTest.ExitProbe",
                     static_cast<char*>(nullptr), environment);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A crash or abort during exit ends the child by a signal, which makes WIFEXITED false.
        EXPECT_TRUE(WIFEXITED(status)) << "run " << run << ": status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run;
    }
}

} // namespace
} // namespace quibex
