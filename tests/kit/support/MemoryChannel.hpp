#pragma once

#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/FrameChannel.hpp"

#include <atomic>

namespace quibex::test {

// An in-memory frame channel for driving a connection's receive loop frame by frame: the test
// pushes inbound frames and reads back what the connection wrote.
class MemoryChannel final : public FrameSource, public FrameWriter {
public:
    AsyncQueue<WebSocketFrame> inbound;
    AsyncQueue<WebSocketFrame> written;

    asio::awaitable<std::optional<WebSocketFrame>> next() override { return inbound.pop(); }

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

} // namespace quibex::test
