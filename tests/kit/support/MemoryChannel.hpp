#pragma once

#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/FrameChannel.hpp"
#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

namespace quibex::test {

// An in-memory frame channel for driving a connection's receive loop frame by frame: the test
// pushes inbound frames and reads back what the connection wrote.
class MemoryChannel final : public FrameWriter {
public:
    AsyncQueue<WebSocketFrame> inbound;
    AsyncQueue<WebSocketFrame> written;

    asio::awaitable<void> write(WebSocketFrame frame) override {
        if (m_finished || !written.push(std::move(frame))) {
            throw std::system_error(asio::error::operation_aborted);
        }
        co_return;
    }

    void finish() override { m_finished = true; }

private:
    std::atomic<bool> m_finished{false};
};

// The connection's receive loop over the channel, as a client or server drives it over a socket:
// attaches the channel as the writer, then hands each inbound frame over while the connection has
// room, until the input ends or a close frame arrives (returns) or writing a pong fails (throws).
inline asio::awaitable<void> receiveLoop(std::shared_ptr<InterceptorConnection> connection,
                                         std::shared_ptr<MemoryChannel> channel) {
    connection->attach(channel);
    for (;;) {
        // No frame is taken while the consumer has a full buffer: the channel's own bound then
        // holds the peer back.
        co_await connection->waitForRoomForFrame();
        std::optional<WebSocketFrame> frame = co_await channel->inbound.pop();
        if (!frame)
            co_return;
        FrameOutcome outcome = connection->takeFrame(std::move(*frame));
        if (outcome.reply)
            co_await channel->write(std::move(*outcome.reply));
        if (outcome.ended)
            co_return;
    }
}

} // namespace quibex::test
