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
      m_inbound(settings.highWatermark, settings.lowWatermark),
      m_outbound(outboundHighWatermark, outboundLowWatermark) {}

WebSocketChannel::~WebSocketChannel() = default;

void WebSocketChannel::start() {
    auto self = shared_from_this();
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->readLoop(); }, reportEscapedException);
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->writeLoop(); }, reportEscapedException);
}

asio::awaitable<std::optional<WebSocketFrame>> WebSocketChannel::next() {
    return m_inbound.pop();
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
    m_inbound.finish();
    m_outbound.finish();
}

bool WebSocketChannel::deliverDecoded() {
    for (;;) {
        auto result = m_decoder.next();
        if (std::holds_alternative<FrameDecoder::NeedMore>(result)) {
            return true;
        }
        if (auto* frame = std::get_if<WebSocketFrame>(&result)) {
            m_inbound.push(std::move(*frame));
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
        m_inbound.finish(status == CloseStatus::messageTooBig ? WebSocketError::frameTooLarge
                                                              : WebSocketError::protocolError);
        return false;
    }
}

asio::awaitable<void> WebSocketChannel::readLoop() {
    if (!m_rest.empty()) {
        m_decoder.feed(m_rest);
        m_rest.clear();
        if (!deliverDecoded()) {
            co_return;
        }
    }
    std::array<std::uint8_t, 16 * 1024> buffer{};
    for (;;) {
        if (m_inbound.size() >= m_settings.highWatermark) {
            co_await m_inbound.waitForRoom();
        }
        if (m_socketClosed) {
            co_return;
        }
        auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(buffer),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            m_inbound.finish(ec == asio::error::eof ? std::error_code{} : ec);
            co_return;
        }
        m_decoder.feed(std::span<const std::uint8_t>(buffer.data(), n));
        if (!deliverDecoded()) {
            co_return;
        }
    }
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
        auto [ec, n] = co_await asio::async_write(m_socket, buffers, asio::experimental::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) {
            break;
        }
    }
    closeSocket();
}

} // namespace quibex
