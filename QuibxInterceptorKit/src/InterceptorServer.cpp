#include "QuibxInterceptorKit/InterceptorServer.hpp"

#include "Handshake.hpp"
#include "HttpHeadStream.hpp"
#include "LoopTask.hpp"
#include "QuibxInterceptorKit/EventLoopGroup.hpp"
#include "TimeLimit.hpp"
#include "WebSocketChannel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <vector>

namespace quibex {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

// A peer gets this long to send its upgrade request before its TCP connection is closed.
constexpr auto handshakeTimeLimit = std::chrono::seconds(10);

// The upgraded channels of one listener, so that a failing accept loop can end them.
struct Children {
    std::mutex mutex;
    std::vector<std::weak_ptr<WebSocketChannel>> channels;

    void add(const std::shared_ptr<WebSocketChannel>& channel) {
        std::lock_guard lock(mutex);
        std::erase_if(channels, [](const auto& weak) { return weak.expired(); });
        channels.push_back(channel);
    }

    void closeAll() {
        std::vector<std::weak_ptr<WebSocketChannel>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(channels);
        }
        for (auto& weak : taken) {
            if (auto channel = weak.lock()) {
                channel->close();
            }
        }
    }
};

void closeQuietly(tcp::socket& socket) {
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> serve(InterceptorServer::OnConnection onConnection, tcp::socket socket,
                            std::shared_ptr<Children> children) {
    std::string key;
    std::vector<std::uint8_t> rest;
    try {
        auto request =
            co_await withTimeLimit(readHttpHead(socket, HttpHeadReader::Kind::request), handshakeTimeLimit);
        auto accepted = Handshake::acceptedRequestKey(request.head, InterceptorAPI::path);
        if (!accepted) {
            // Not for us, or not a valid upgrade: no HTTP answer, just the end of the connection.
            closeQuietly(socket);
            co_return;
        }
        key = std::move(*accepted);
        rest = std::move(request.rest);
        const std::string response = Handshake::buildResponse(key);
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
    } catch (const std::exception&) {
        closeQuietly(socket);
        co_return;
    }

    auto connection = std::make_shared<InterceptorConnection>(false);
    std::error_code ignored;
    connection->setEndpoints(socket.local_endpoint(ignored), socket.remote_endpoint(ignored));
    socket.set_option(tcp::no_delay(true), ignored);
    auto channel =
        std::make_shared<WebSocketChannel>(std::move(socket), std::move(rest), WebSocketChannel::Settings{});
    connection->attach(channel);
    channel->start(connection);
    children->add(channel);
    connection->setDisconnectAction([weak = std::weak_ptr<WebSocketChannel>(channel)] {
        if (auto owned = weak.lock()) {
            owned->close();
        }
    });

    // When the input ends, for whatever reason (a close frame, a frame or network error, the
    // peer gone), the channel and then the connection are closed.
    auto receive = [](std::shared_ptr<InterceptorConnection> c,
                      std::shared_ptr<WebSocketChannel> ch) -> asio::awaitable<void> {
        co_await ch->waitUntilEnded();
        ch->close();
        c->close();
    };
    auto handOver = [](InterceptorServer::OnConnection callback,
                       std::shared_ptr<InterceptorConnection> c) -> asio::awaitable<void> {
        try {
            co_await callback(c);
        } catch (const std::exception&) {
            // onConnection is not meant to fail; say so, then treat it as having returned.
            reportEscapedException(std::current_exception());
        }
        // Sends are refused and messages end from now on; the TCP connection stays until the peer
        // closes it or a frame error ends the receive loop.
        c->close();
    };
    co_await (receive(connection, channel) && handOver(std::move(onConnection), connection));
}

asio::awaitable<void> acceptLoop(InterceptorServer::OnConnection onConnection,
                                 std::shared_ptr<tcp::acceptor> acceptor) {
    auto children = std::make_shared<Children>();
    for (;;) {
        // Every connection runs on the loop's own executor: the loop has one thread, so it already
        // runs one handler at a time, and a strand per connection would only add a lock and a
        // hand-over to every completion of the connection's socket.
        auto loop = EventLoopGroup::shared().executor();
        auto [ec, socket] =
            co_await acceptor->async_accept(loop, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec != asio::error::operation_aborted) {
                // The listener is broken: end the connections it accepted rather than leave them
                // without an owner.
                children->closeAll();
            }
            std::error_code ignored;
            acceptor->close(ignored);
            co_return;
        }
        asio::co_spawn(loop, serve(onConnection, std::move(socket), children), reportEscapedException);
    }
}

asio::awaitable<void> closeListener(std::shared_ptr<tcp::acceptor> acceptor) {
    acceptor->close();
    co_return;
}

} // namespace

struct InterceptorServer::Shared {
    OnConnection onConnection;
    std::mutex mutex;
    std::shared_ptr<tcp::acceptor> acceptor;
};

InterceptorServer::InterceptorServer(OnConnection onConnection) : m_shared(std::make_shared<Shared>()) {
    m_shared->onConnection = std::move(onConnection);
}

InterceptorServer::~InterceptorServer() {
    std::shared_ptr<tcp::acceptor> acceptor;
    {
        std::lock_guard lock(m_shared->mutex);
        acceptor = std::move(m_shared->acceptor);
    }
    if (acceptor) {
        asio::post(acceptor->get_executor(), [acceptor] {
            std::error_code ignored;
            acceptor->close(ignored);
        });
    }
}

asio::awaitable<std::uint16_t> InterceptorServer::start(std::uint16_t port) {
    // Bound here, on the caller's thread: nothing else can touch the acceptor before its accept loop
    // is spawned on the loop, so there is no need to hop to the loop and back.
    auto loop = EventLoopGroup::shared().executor();
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto acceptor = std::make_shared<tcp::acceptor>(loop);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    std::error_code ec;
    const auto local = acceptor->local_endpoint(ec);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->acceptor = acceptor;
    }
    asio::co_spawn(loop, acceptLoop(m_shared->onConnection, std::move(acceptor)), reportEscapedException);
    co_return ec ? port : local.port();
}

asio::awaitable<void> InterceptorServer::stop() {
    std::shared_ptr<tcp::acceptor> acceptor;
    {
        std::lock_guard lock(m_shared->mutex);
        acceptor = std::move(m_shared->acceptor);
    }
    if (!acceptor) {
        co_return;
    }
    // Closed on the loop, where its accept loop runs; awaited through the kit's own
    // suspension (see LoopTask).
    auto executor = acceptor->get_executor();
    co_await LoopTask<void>::run(std::move(executor), closeListener(std::move(acceptor)));
}

} // namespace quibex
