#include "WebSocketChannel.hpp"

#include "FrameEncoder.hpp"
#include "QuibxInterceptorKit/WebSocketError.hpp"
#include "SecureRandom.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace quibex {
namespace {

// How long a closing channel waits for its last frames (a 1009 close, say) to reach the socket.
constexpr auto closeGracePeriod = std::chrono::seconds(2);
// Outbound frames that may wait for the socket before write() applies back-pressure.
constexpr std::size_t outboundHighWatermark = 64;
constexpr std::size_t outboundLowWatermark = 16;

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
    auto self = shared_from_this();
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->readLoop(); }, reportEscapedException);
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->writeLoop(); }, reportEscapedException);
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
    co_await m_outbound.waitForRoom();
    auto bytes = encodeFrame(frame);
    bool accepted = false;
    {
        std::lock_guard lock(m_writerMutex);
        accepted = !m_writerFinished && m_outbound.push(std::move(bytes));
    }
    if (!accepted) {
        throw std::system_error(asio::error::operation_aborted);
    }
}

void WebSocketChannel::finish() {
    std::lock_guard lock(m_writerMutex);
    m_writerFinished = true;
}

void WebSocketChannel::close() {
    finish();
    m_outbound.finish();
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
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
        switch (deliverDecoded()) {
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
        // A read that left the socket empty makes the reactor wait for the next bytes instead of
        // trying again at once, so an idle socket costs no read that returns nothing.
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

asio::awaitable<void> WebSocketChannel::writeLoop() {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        std::optional<std::vector<std::uint8_t>> bytes;
        try {
            bytes = co_await m_outbound.pop();
        } catch (const std::system_error&) {
        }
        if (!bytes) {
            break;
        }
        // Every frame queued by now goes out in one gather write, each still a frame of its own.
        frames.clear();
        frames.push_back(std::move(*bytes));
        m_outbound.takeAll(frames);
        buffers.clear();
        for (const auto& frame : frames) {
            buffers.emplace_back(asio::buffer(frame));
        }
        auto [ec, n] =
            co_await asio::async_write(m_socket, buffers, asio::experimental::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) {
            break;
        }
    }
    closeSocket();
}

} // namespace quibex
