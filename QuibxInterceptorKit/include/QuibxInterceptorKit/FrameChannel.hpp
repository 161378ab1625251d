#pragma once

#include "QuibxInterceptorKit/WebSocketFrame.hpp"

#include <asio/awaitable.hpp>
#include <optional>

namespace quibex {

// The outbound side of an upgraded WebSocket channel: one writing path that several tasks may
// feed at once. Frames are written whole, in the order write() accepts them.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Accepts one frame, waiting while the channel applies back-pressure; resumes on the caller's
    // executor. Throws std::system_error(operation_aborted) once finished or once the channel is
    // closed. Thread-safe.
    virtual asio::awaitable<void> write(WebSocketFrame frame) = 0;
    // Refuses further frames; frames already accepted are still written. Idempotent, thread-safe.
    virtual void finish() = 0;
};

// What the receiver of a channel that decodes on its own read path answers for one frame.
struct FrameOutcome {
    // A control frame to send back (a pong), queued ahead of anything written after it.
    std::optional<WebSocketFrame> reply;
    // The input has ended (a close frame): no further frame is handed over.
    bool ended = false;
};

// The receiving side of such a channel: each inbound frame is handed over once, on the channel's
// executor, as soon as it is decoded, and only while the sink has room; while it has none the
// channel stops reading the socket.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool hasRoomForFrame() const = 0;
    // Returns once the sink may have room again (or can take no more at all).
    virtual asio::awaitable<void> waitForRoomForFrame() = 0;
    virtual FrameOutcome takeFrame(WebSocketFrame frame) = 0;
};

} // namespace quibex
