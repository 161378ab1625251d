#include "QuibxInterceptorKit/InterceptorClient.hpp"

#include "Handshake.hpp"
#include "HttpHeadStream.hpp"
#include "LoopTask.hpp"
#include "QuibxInterceptorKit/EventLoopGroup.hpp"
#include "QuibxInterceptorKit/WebSocketError.hpp"
#include "TimeLimit.hpp"
#include "WebSocketChannel.hpp"

namespace quibex::InterceptorClient {
namespace {

struct Upgraded {
    asio::ip::tcp::socket socket;
    std::vector<std::uint8_t> rest;
};

// Opens the TCP connection. Runs on the loop.
asio::awaitable<asio::ip::tcp::socket> openTcp(asio::any_io_executor loop, std::string host,
                                               std::uint16_t port) {
    asio::ip::tcp::resolver resolver(loop);
    const auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    asio::ip::tcp::socket socket(loop);
    co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    co_return socket;
}

// Performs the upgrade on an open socket. Runs on the loop.
asio::awaitable<Upgraded> upgrade(asio::ip::tcp::socket socket, std::string host, std::uint16_t port) {
    const std::string key = Handshake::makeRequestKey();
    const std::string request = Handshake::buildRequest(host, port, key);
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);

    auto response = co_await readHttpHead(socket, HttpHeadReader::Kind::response);
    switch (Handshake::checkResponse(response.head, key)) {
    case Handshake::ResponseCheck::upgraded:
        co_return Upgraded{std::move(socket), std::move(response.rest)};
    case Handshake::ResponseCheck::notUpgraded: {
        std::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        throw NotUpgraded(response.head.status);
    }
    case Handshake::ResponseCheck::invalid:
        break;
    }
    throw std::system_error(WebSocketError::invalidUpgradeResponse);
}

asio::awaitable<std::shared_ptr<InterceptorConnection>>
connectOnLoop(asio::any_io_executor loop, std::string host, std::uint16_t port,
              std::chrono::steady_clock::duration connectLimit,
              std::chrono::steady_clock::duration upgradeLimit) {
    // When a limit passes first its step is cancelled and the socket closes as it unwinds.
    auto socket = co_await withTimeLimit(openTcp(loop, host, port), connectLimit);
    Upgraded upgraded = co_await withTimeLimit(upgrade(std::move(socket), std::move(host), port),
                                               upgradeLimit, WebSocketError::upgradeTimedOut);

    auto connection = std::make_shared<InterceptorConnection>(true);
    std::error_code ignored;
    connection->setEndpoints(upgraded.socket.local_endpoint(ignored),
                             upgraded.socket.remote_endpoint(ignored));
    WebSocketChannel::Settings settings;
    settings.masksControlFrames = true;
    auto channel =
        std::make_shared<WebSocketChannel>(std::move(upgraded.socket), std::move(upgraded.rest), settings);
    connection->attach(channel);
    channel->start(connection);
    connection->setDisconnectAction([weak = std::weak_ptr<WebSocketChannel>(channel)] {
        if (auto owned = weak.lock()) {
            owned->close();
        }
    });

    // The receive task owns the network side: when the input ends, for whatever reason, it closes
    // the channel (and with it the TCP connection) and then the connection.
    auto receive = [connection, channel]() -> asio::awaitable<void> {
        co_await channel->waitUntilEnded();
        channel->close();
        connection->close();
    };
    asio::co_spawn(loop, std::move(receive), reportEscapedException);
    co_return connection;
}

} // namespace

NotUpgraded::NotUpgraded(int status)
    : std::runtime_error("The peer did not switch protocols to WebSocket"), m_status(status) {}

asio::awaitable<std::shared_ptr<InterceptorConnection>>
connect(std::string host, std::uint16_t port, std::chrono::steady_clock::duration connectTimeout,
        std::chrono::steady_clock::duration upgradeTimeout) {
    // The loop's own executor: one thread runs it, so it serializes the connection's tasks without a
    // strand's lock and hand-over on every completion.
    auto loop = EventLoopGroup::shared().executor();
    // A connection whose caller has given up (its task was cancelled) is dropped.
    auto dropped = [](std::shared_ptr<InterceptorConnection> connection) {
        if (connection) {
            connection->disconnect();
        }
    };
    auto dial = connectOnLoop(loop, std::move(host), port, connectTimeout, upgradeTimeout);
    co_return co_await LoopTask<std::shared_ptr<InterceptorConnection>>::run(std::move(loop), std::move(dial),
                                                                             std::move(dropped));
}

ConnectFailureReason connectFailure(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const NotUpgraded& notUpgraded) {
        return {ConnectFailure::notUpgraded, notUpgraded.status()};
    } catch (const std::system_error& failure) {
        const std::error_code code = failure.code();
        if (code == asio::error::connection_refused) {
            return {ConnectFailure::refused, 0};
        }
        if (code == asio::error::timed_out) {
            return {ConnectFailure::connectTimedOut, 0};
        }
        if (code == WebSocketError::upgradeTimedOut) {
            return {ConnectFailure::upgradeTimedOut, 0};
        }
    } catch (...) {
    }
    return {};
}

} // namespace quibex::InterceptorClient
