#pragma once

#include "FrameDecoder.hpp"
#include "QuibxInterceptorKit/AsyncLatch.hpp"
#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/FrameChannel.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quibex {

// An upgraded WebSocket connection over one TCP socket: a read task decodes frames and hands each
// to the sink as soon as it is whole (it stops reading while the sink has no room, or while the
// writes wait on the peer). Every outbound frame goes through one queue, in the order write()
// accepts them; a flush sends all frames queued by then at once, after each hand-over of what one
// read brought, or posted by a write from elsewhere. A frame error is answered with a close frame
// (1009 for an oversized frame, 1002 for a malformed one), then the socket is closed. Reads and
// flushes run on the socket's executor, which must be a strand or a single-threaded loop; the
// public operations are thread-safe.
class WebSocketChannel final : public FrameWriter, public std::enable_shared_from_this<WebSocketChannel> {
public:
    struct Settings {
        std::size_t maximumPayload = FrameDecoder::defaultMaximumPayload;
        bool masksControlFrames = false; // the client masks the close frames the channel sends
    };

    // `rest` holds bytes that arrived behind the handshake; they are decoded first.
    WebSocketChannel(asio::ip::tcp::socket socket, std::vector<std::uint8_t> rest, Settings settings);
    ~WebSocketChannel() override;

    // Starts the read task, handing inbound frames to `sink`. Call once.
    void start(std::shared_ptr<FrameSink> sink);

    // Returns once the input has ended: the peer closed or sent a close frame, a frame or network
    // error, or the socket was closed. The error, if any, is in `endError()` afterwards.
    asio::awaitable<void> waitUntilEnded();
    std::error_code endError() const;

    asio::awaitable<void> write(WebSocketFrame frame) override;
    void finish() override;

    // Closes the channel: stops accepting frames, flushes what the queue holds (waiting on the peer
    // for at most a short grace period), then shuts the socket down and closes it. Idempotent, thread-safe.
    void close();

private:
    asio::awaitable<void> readLoop();
    void scheduleFlush();
    void flush();
    enum class Delivery { needMore, sinkFull, writesWaiting, ended };
    Delivery deliverDecoded();
    void end(std::error_code error);
    void closeSocket();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_graceTimer;
    std::vector<std::uint8_t> m_rest;
    Settings m_settings;
    FrameDecoder m_decoder;
    std::shared_ptr<FrameSink> m_sink; // touched on the socket's executor only
    AsyncQueue<std::vector<std::uint8_t>> m_outbound;
    AsyncLatch m_ended;
    mutable std::mutex m_endMutex;
    bool m_endSet = false;
    std::error_code m_endError;

    std::mutex m_writerMutex;
    bool m_writerFinished = false;
    bool m_flushScheduled = false;
    // Touched on the socket's executor only:
    bool m_writing = false; // a write waits on the socket
    std::vector<std::vector<std::uint8_t>> m_flushFrames;
    std::vector<asio::const_buffer> m_flushBuffers;
    bool m_socketClosed = false; // touched on the socket's executor only
};

// Reports an exception that escaped a kit task; the tasks catch their own, so this only speaks up
// for defects.
void reportEscapedException(std::exception_ptr error);

} // namespace quibex
