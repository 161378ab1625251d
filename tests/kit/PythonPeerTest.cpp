// The kit against an independent implementation: Debian's python3-websockets, as a client of
// InterceptorServer and as a server for InterceptorClient, in real processes on ephemeral ports.
#include "QuibxInterceptorKit/InterceptorClient.hpp"
#include "QuibxInterceptorKit/InterceptorServer.hpp"
#include "support/ChildProcess.hpp"
#include "support/KitPeers.hpp"
#include "support/MainThread.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quibex {
namespace {

// What a peer script says on standard error goes to the test's own.
const testing::ChildProcess::Options peerOutput{.errors = testing::ChildProcess::Errors::inherited};

// Puts the interpreter from QUIBEX_PYTHON first, then the script's full path under
// QUIBEX_KIT_PEERS_DIR, then the script's own arguments in order.
std::vector<std::string> python(const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> argv{QUIBEX_PYTHON, std::string(QUIBEX_KIT_PEERS_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Each test gets a fresh HeldServer on an ephemeral port, driven through the fixture's io_context;
// the server holds every connection until the fixture ends.
class PythonClient : public ::testing::Test {
protected:
    asio::io_context main;
    test::HeldServer held{main};
};

// The peer speaks first, so its hello must arrive before the welcome is sent. It is then expected
// to report the welcome verbatim, then its answered ping, and then to exit with status 0.
TEST_F(PythonClient, ExchangesMessagesAndGetsItsPingAnswered) {
    testing::ChildProcess peer(python("ws_client.py", {std::to_string(held.port), "conversation"}),
                               peerOutput);
    auto connection = held.nextConnection();
    const auto hello = test::runCoroutine(main, connection->nextMessage());
    ASSERT_TRUE(hello.has_value());
    const auto& payload = std::get<InterceptorMessage::Hello>(hello->value);
    EXPECT_EQ(payload.interceptor.kind, InterceptorInfo::Kind::sdk);
    EXPECT_EQ(payload.versions, std::vector<std::int64_t>{1});

    const InterceptorMessage welcome{InterceptorMessage::Welcome{1, "core/1", "token"}};
    test::runCoroutine(main, connection->send(welcome));
    EXPECT_EQ(peer.readLine(), "received " + welcome.jsonString());
    EXPECT_EQ(peer.readLine(), "pong");
    EXPECT_EQ(peer.waitForExit(), 0);
    // Once the peer has exited, the connection's message stream ends with nullopt rather than an
    // error.
    EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), std::nullopt);
}

// The peer sends a frame too large for the server and expects the close status 1009; the server
// side then sees its stream end.
TEST_F(PythonClient, SeesStatus1009ForAnOversizedFrame) {
    testing::ChildProcess peer(python("ws_client.py", {std::to_string(held.port), "oversized"}), peerOutput);
    auto connection = held.nextConnection();
    EXPECT_EQ(peer.readLine(), "closed 1009");
    EXPECT_EQ(peer.waitForExit(), 0);
    EXPECT_EQ(test::runCoroutine(main, connection->nextMessage()), std::nullopt);
}

// The first client asks for another path and must be refused at the upgrade. A second client on
// the same port must still get through and deliver a message.
TEST_F(PythonClient, IsRefusedOnAnotherPathWhileTheServerKeepsServing) {
    testing::ChildProcess refused(python("ws_client.py", {std::to_string(held.port), "path"}), peerOutput);
    const auto line = refused.readLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with("refused ")) << *line;
    EXPECT_EQ(refused.waitForExit(), 0);

    testing::ChildProcess accepted(python("ws_client.py", {std::to_string(held.port), "conversation"}),
                                   peerOutput);
    auto connection = held.nextConnection();
    EXPECT_TRUE(test::runCoroutine(main, connection->nextMessage()).has_value());
}

// The roles swap here: the python server announces its port as its first line of output, and
// InterceptorClient connects to it.
TEST(PythonServer, ServesAConversationWithInterceptorClient) {
    testing::ChildProcess peer(python("ws_server.py", {}), peerOutput);
    const auto portLine = peer.readLine();
    ASSERT_TRUE(portLine.has_value());
    const auto port = static_cast<std::uint16_t>(std::stoi(*portLine));

    // The kit's coroutines run on a thread of their own, so this thread can block on the peer's
    // output in between.
    test::MainThread main;
    auto connection = main.run(InterceptorClient::connect("127.0.0.1", port));
    const InterceptorMessage hello{InterceptorMessage::Hello{
        {1}, {"id", "Quibex Helper", InterceptorInfo::Kind::helper, "1.0"}, {}, "tok/en"}};
    main.run(connection->send(hello));
    EXPECT_EQ(peer.readLine(), "received " + hello.jsonString());
    EXPECT_EQ(main.run(connection->nextMessage()),
              InterceptorMessage(InterceptorMessage::Welcome{1, "py", "t/1"}));
    // The certificate comes only after the python side has had its pong.
    EXPECT_EQ(main.run(connection->nextMessage()),
              InterceptorMessage(InterceptorMessage::Certificate{"done"}));
    EXPECT_EQ(peer.readLine(), "pong");
    // The python side closes; the connection's stream ends.
    EXPECT_EQ(main.run(connection->nextMessage()), std::nullopt);
    EXPECT_EQ(peer.waitForExit(), 0);
}

} // namespace
} // namespace quibex
