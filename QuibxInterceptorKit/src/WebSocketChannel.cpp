#include "WebSocketChannel.hpp"

#include "FrameEncoder.hpp"
#include "QuibxInterceptorKit/WebSocketError.hpp"
#include "SecureRandom.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>

namespace quibex {
namespace {

// How long a closing channel waits for its last frames (a 1009 close, say) to reach the socket.
constexpr auto closeGracePeriod = std::chrono::seconds(2);
// Outbound frames that may wait for the socket before write() applies back-pressure.
constexpr std::size_t outboundHighWatermark = 64;
constexpr std::size_t outboundLowWatermark = 16;

// The channel whose read task is handing frames over on this thread right now. A frame written
// meanwhile (by a consumer resumed in place) waits for the flush that ends the hand-over, so that
// the replies to everything one read brought go out in one send.
thread_local const WebSocketChannel* deliveringChannel = nullptr;

class DeliveringScope {
public:
    explicit DeliveringScope(const WebSocketChannel* channel) : m_previous(deliveringChannel) {
        deliveringChannel = channel;
    }
    ~DeliveringScope() { deliveringChannel = m_previous; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;

private:
    const WebSocketChannel* m_previous;
};

} // namespace

void reportEscapedException(std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quibex: kit task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quibex: kit task failed\n");
    }
}

WebSocketChannel::WebSocketChannel(asio::ip::tcp::socket socket, std::vector<std::uint8_t> rest,
                                   Settings settings)
    : m_socket(std::move(socket)), m_graceTimer(m_socket.get_executor()), m_rest(std::move(rest)),
      m_settings(settings), m_decoder(settings.maximumPayload),
      m_outbound(outboundHighWatermark, outboundLowWatermark) {}

WebSocketChannel::~WebSocketChannel() = default;

void WebSocketChannel::start(std::shared_ptr<FrameSink> sink) {
    m_sink = std::move(sink);
    // Writes are tried at once and must not block the loop; reads go through the reactor anyway.
    std::error_code ignored;
    m_socket.non_blocking(true, ignored);
    auto self = shared_from_this();
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->readLoop(); }, reportEscapedException);
}

asio::awaitable<void> WebSocketChannel::waitUntilEnded() {
    return m_ended.wait();
}

std::error_code WebSocketChannel::endError() const {
    std::lock_guard lock(m_endMutex);
    return m_endError;
}

void WebSocketChannel::end(std::error_code error) {
    {
        std::lock_guard lock(m_endMutex);
        if (m_endSet) {
            return;
        }
        m_endSet = true;
        m_endError = error;
    }
    m_ended.open();
}

asio::awaitable<void> WebSocketChannel::write(WebSocketFrame frame) {
    // Nearly always room: the wait's own frame is then not worth making.
    if (m_outbound.size() >= outboundHighWatermark && !m_outbound.finished()) {
        co_await m_outbound.waitForRoom();
    }
    auto bytes = encodeFrame(std::move(frame));
    bool accepted = false;
    {
        std::lock_guard lock(m_writerMutex);
        accepted = !m_writerFinished && m_outbound.push(std::move(bytes));
    }
    if (!accepted) {
        throw std::system_error(asio::error::operation_aborted);
    }
    if (deliveringChannel != this) {
        scheduleFlush();
    }
}

void WebSocketChannel::scheduleFlush() {
    {
        std::lock_guard lock(m_writerMutex);
        if (m_flushScheduled) {
            return;
        }
        m_flushScheduled = true;
    }
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->flush(); });
}

void WebSocketChannel::flush() {
    {
        std::lock_guard lock(m_writerMutex);
        m_flushScheduled = false;
    }
    // A write already waiting on the socket flushes again when it completes.
    if (m_writing || m_socketClosed) {
        return;
    }
    m_flushFrames.clear();
    m_outbound.takeAll(m_flushFrames);
    if (m_flushFrames.empty()) {
        if (m_outbound.finished()) {
            closeSocket();
        }
        return;
    }
    // Every frame queued by now goes out in one gather write, each still a frame of its own; tried
    // at once, since the socket nearly always takes it whole, and handed to the reactor only for
    // what it does not take.
    m_flushBuffers.clear();
    for (const auto& bytes : m_flushFrames) {
        m_flushBuffers.emplace_back(asio::buffer(bytes));
    }
    // Up to 64 frames per call (one sendmsg each), where a composed write would take 16.
    constexpr std::size_t framesPerSend = 64;
    std::size_t first = 0;
    std::error_code ec;
    while (first < m_flushBuffers.size()) {
        const std::size_t count = std::min(framesPerSend, m_flushBuffers.size() - first);
        std::size_t sent =
            m_socket.send(std::span<const asio::const_buffer>(m_flushBuffers.data() + first, count), 0, ec);
        if (ec) {
            break;
        }
        while (sent > 0) {
            if (sent >= m_flushBuffers[first].size()) {
                sent -= m_flushBuffers[first].size();
                ++first;
            } else {
                m_flushBuffers[first] += sent;
                sent = 0;
            }
        }
        if (first < m_flushBuffers.size() && m_flushBuffers[first].size() != m_flushFrames[first].size()) {
            break; // the socket took part of a frame: it is full
        }
    }
    if (first == m_flushBuffers.size()) {
        if (m_outbound.finished() && m_outbound.size() == 0) {
            closeSocket();
        }
        return;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        closeSocket();
        return;
    }
    // What is left goes out through the reactor; the frames stay alive until it has.
    std::vector<asio::const_buffer> rest(m_flushBuffers.begin() + static_cast<std::ptrdiff_t>(first),
                                         m_flushBuffers.end());
    m_writing = true;
    auto frames = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(m_flushFrames));
    m_flushFrames = {};
    asio::async_write(m_socket, rest,
                      [self = shared_from_this(), frames](std::error_code error, std::size_t) {
                          self->m_writing = false;
                          if (error) {
                              self->closeSocket();
                              return;
                          }
                          self->flush();
                      });
}

void WebSocketChannel::finish() {
    std::lock_guard lock(m_writerMutex);
    m_writerFinished = true;
}

void WebSocketChannel::close() {
    finish();
    m_outbound.finish();
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        // Writes out what is left, then closes the socket, unless the peer holds the write up.
        self->flush();
        if (self->m_socketClosed) {
            return;
        }
        self->m_graceTimer.expires_after(closeGracePeriod);
        self->m_graceTimer.async_wait([self](std::error_code ec) {
            if (!ec) {
                self->closeSocket();
            }
        });
    });
}

void WebSocketChannel::closeSocket() {
    if (m_socketClosed) {
        return;
    }
    m_socketClosed = true;
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_graceTimer.cancel();
    m_outbound.finish();
    end({});
}

WebSocketChannel::Delivery WebSocketChannel::deliverDecoded() {
    for (;;) {
        // Checked before decoding: a frame is decoded only when it can be handed over at once.
        if (!m_sink->hasRoomForFrame()) {
            return Delivery::sinkFull;
        }
        if (m_outbound.size() >= outboundHighWatermark) {
            return Delivery::writesWaiting;
        }
        auto result = m_decoder.next();
        if (std::holds_alternative<FrameDecoder::NeedMore>(result)) {
            return Delivery::needMore;
        }
        if (auto* frame = std::get_if<WebSocketFrame>(&result)) {
            FrameOutcome outcome = m_sink->takeFrame(std::move(*frame));
            if (outcome.reply) {
                std::lock_guard lock(m_writerMutex);
                if (!m_writerFinished) {
                    m_outbound.push(encodeFrame(*outcome.reply));
                }
            }
            if (outcome.ended) {
                end({});
                return Delivery::ended;
            }
            continue;
        }
        const auto status = std::get<FrameDecoder::Failure>(result).status;
        // The close frame goes out through the one write path, ahead of the socket's close.
        std::optional<std::array<std::uint8_t, 4>> key;
        if (m_settings.masksControlFrames) {
            key = makeMaskingKey();
        }
        {
            std::lock_guard lock(m_writerMutex);
            m_writerFinished = true;
            m_outbound.push(encodeFrame(makeCloseFrame(status, key)));
        }
        m_outbound.finish();
        end(status == CloseStatus::messageTooBig ? WebSocketError::frameTooLarge
                                                 : WebSocketError::protocolError);
        return Delivery::ended;
    }
}

asio::awaitable<void> WebSocketChannel::readLoop() {
    if (!m_rest.empty()) {
        m_decoder.feed(m_rest);
        m_rest = {};
    }
    std::array<std::uint8_t, 16 * 1024> buffer{};
    for (;;) {
        Delivery delivery = Delivery::needMore;
        {
            DeliveringScope delivering(this);
            delivery = deliverDecoded();
        }
        // The pongs and the replies the consumer wrote while it was handed the frames, in one send.
        if (m_outbound.size() > 0 || m_outbound.finished()) {
            flush();
        }
        switch (delivery) {
        case Delivery::ended:
            m_sink.reset();
            co_return;
        case Delivery::sinkFull:
            co_await m_sink->waitForRoomForFrame();
            continue;
        case Delivery::writesWaiting:
            co_await m_outbound.waitForRoom();
            continue;
        case Delivery::needMore:
            break;
        }
        if (m_socketClosed) {
            break;
        }
        auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(buffer),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            end(ec == asio::error::eof || ec == asio::error::operation_aborted ? std::error_code{} : ec);
            break;
        }
        m_decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
    }
    end({});
    m_sink.reset();
}

} // namespace quibex
