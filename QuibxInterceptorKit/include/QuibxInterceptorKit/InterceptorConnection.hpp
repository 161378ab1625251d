#pragma once

#include "QuibxInterceptorKit/AsyncLatch.hpp"
#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/FrameChannel.hpp"
#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quibex {

// One WebSocket message connection, on either side. Created unattached; the client or the server
// attaches it to a channel that hands it every inbound frame on the channel's read path (attach,
// then the FrameSink side), and closes it when the input ends. Every operation is thread-safe and may be awaited from any executor (the app's
// main thread, a test's io_context); the awaiting coroutine resumes on its own executor, on the
// network thread only when that executor is the network loop itself (a consumer there takes each
// message inside the hand-over). No lock is held across a suspension.
class InterceptorConnection : public FrameSink, public std::enable_shared_from_this<InterceptorConnection> {
public:
    // masks: every outbound frame carries a fresh random masking key (the client side).
    explicit InterceptorConnection(bool masks);

    InterceptorConnection(const InterceptorConnection&) = delete;
    InterceptorConnection& operator=(const InterceptorConnection&) = delete;

    // Decoded inbound messages that may wait for the consumer. While this many wait the receive
    // loop takes no further frame, so the channel stops reading the socket and a peer that sends
    // faster than the consumer takes is held back by TCP, not by this process's memory.
    static constexpr std::size_t inboundLimit = 16;

    // The next inbound message in arrival order; nothing once the connection has closed and every
    // message received before has been taken. Meant for one consumer.
    asio::awaitable<std::optional<InterceptorMessage>> nextMessage();

    // Decoded messages waiting for nextMessage() now; never more than inboundLimit.
    std::size_t waitingMessageCount() const { return m_messages.size(); }

    // Sends one message as one text frame once the connection is ready; returns when the channel
    // has accepted the frame. Throws std::system_error(asio::error::operation_aborted) when the
    // connection is closed, also when it closes while this send waits.
    asio::awaitable<void> send(InterceptorMessage message);

    // Returns once the connection has been attached or closed.
    asio::awaitable<void> waitUntilReady();

    // Attaches `outbound` as the writer and becomes ready; inbound frames then come through the
    // FrameSink side. Called once, by the client or the server.
    void attach(std::shared_ptr<FrameWriter> outbound);

    // FrameSink: room while fewer than inboundLimit messages wait; a text frame that is a message
    // joins them (a waiting consumer gets it at once), a ping is answered with a pong, a close frame
    // ends the input. Called on the channel's executor only.
    bool hasRoomForFrame() const override;
    asio::awaitable<void> waitForRoomForFrame() override;
    FrameOutcome takeFrame(WebSocketFrame frame) override;

    // Ends the message flow: finishes the writer, ends `nextMessage` after what is buffered, and
    // releases waiting senders. Sends nothing and leaves the network connection to its owner.
    // Idempotent, thread-safe.
    void close();

    // Ends the conversation from this side: close(), then the owner drops the network connection
    // (through the action it registered). For a peer this side refuses to talk to.
    void disconnect();
    // Set by the client or the server that owns the network connection.
    void setDisconnectAction(std::function<void()> action);

    bool masks() const { return m_masks; }

    // The socket's addresses, known once the client or the server has attached a socket.
    std::optional<asio::ip::tcp::endpoint> localEndpoint() const;
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const;
    void setEndpoints(asio::ip::tcp::endpoint local, asio::ip::tcp::endpoint remote);

private:
    const bool m_masks;
    AsyncQueue<InterceptorMessage> m_messages{inboundLimit, inboundLimit - 1};
    AsyncLatch m_ready;

    mutable std::mutex m_outboundMutex;
    std::shared_ptr<FrameWriter> m_outbound;
    bool m_closed = false;

    std::mutex m_disconnectMutex;
    std::function<void()> m_disconnectAction;

    mutable std::mutex m_endpointMutex;
    std::optional<asio::ip::tcp::endpoint> m_localEndpoint;
    std::optional<asio::ip::tcp::endpoint> m_remoteEndpoint;
};

} // namespace quibex
