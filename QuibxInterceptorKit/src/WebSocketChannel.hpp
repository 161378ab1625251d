#pragma once

#include "FrameDecoder.hpp"
#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/FrameChannel.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quibex {

// An upgraded WebSocket connection over one TCP socket: a read task decodes frames into a buffer
// (it stops reading while `highWatermark` frames wait and resumes at `lowWatermark`), and a write
// task is the one path through which every outbound frame goes. A frame error is answered with a
// close frame (1009 for an oversized frame, 1002 for a malformed one), then the socket is closed
// and next() fails with the matching WebSocketError. Both tasks run on the socket's executor,
// which must be a strand or a single-threaded loop; the public operations are thread-safe.
class WebSocketChannel final : public FrameSource,
                               public FrameWriter,
                               public std::enable_shared_from_this<WebSocketChannel> {
public:
    struct Settings {
        std::size_t maximumPayload = FrameDecoder::defaultMaximumPayload;
        std::size_t lowWatermark = 2;
        std::size_t highWatermark = 10;
        bool masksControlFrames = false; // the client masks the close frames the channel sends
    };

    // `rest` holds bytes that arrived behind the handshake; they are decoded first.
    WebSocketChannel(asio::ip::tcp::socket socket, std::vector<std::uint8_t> rest, Settings settings);
    ~WebSocketChannel() override;

    // Starts the read and write tasks. Call once.
    void start();

    asio::awaitable<std::optional<WebSocketFrame>> next() override;
    asio::awaitable<void> write(WebSocketFrame frame) override;
    void finish() override;

    // Closes the channel: stops accepting frames, lets the write task flush what it holds (for at
    // most a short grace period), then shuts the socket down and closes it. Idempotent, thread-safe.
    void close();

private:
    asio::awaitable<void> readLoop();
    asio::awaitable<void> writeLoop();
    bool deliverDecoded();
    void closeSocket();

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_graceTimer;
    std::vector<std::uint8_t> m_rest;
    Settings m_settings;
    FrameDecoder m_decoder;
    AsyncQueue<WebSocketFrame> m_inbound;
    AsyncQueue<std::vector<std::uint8_t>> m_outbound;

    std::mutex m_writerMutex;
    bool m_writerFinished = false;
    bool m_socketClosed = false; // touched on the socket's executor only
};

// Reports an exception that escaped a kit task; the tasks catch their own, so this only speaks up
// for defects.
void reportEscapedException(std::exception_ptr error);

} // namespace quibex
