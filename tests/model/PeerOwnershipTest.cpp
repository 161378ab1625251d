#include "model/PeerOwnership.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using asio::ip::tcp;

// A real loopback connection between two sockets of this process (so of this user).
struct LoopbackPair {
    asio::io_context context;
    tcp::acceptor acceptor;
    tcp::socket client{context};
    tcp::socket server{context};
    explicit LoopbackPair(const char* address = "127.0.0.1")
        : acceptor(context, {asio::ip::make_address(address), 0}) {
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
};

TEST(PeerOwnership, APeerOfTheSameUserIsAcceptedOverIPv4AndIPv6) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LoopbackPair pair(address);
        EXPECT_TRUE(
            PeerOwnership::belongsToCurrentUser(pair.client.local_endpoint(), pair.client.remote_endpoint()));
        EXPECT_TRUE(
            PeerOwnership::belongsToCurrentUser(pair.server.local_endpoint(), pair.server.remote_endpoint()));
    }
}

TEST(PeerOwnership, APeerThatCannotBeFoundIsNotAccepted) {
    LoopbackPair pair;
    // No socket has this pair of addresses: the table gives no owner, so nobody is trusted.
    tcp::endpoint nowhere(asio::ip::make_address("127.0.0.1"), 1);
    EXPECT_FALSE(PeerOwnership::belongsToCurrentUser(pair.client.local_endpoint(), nowhere));
}

} // namespace
} // namespace quibex
