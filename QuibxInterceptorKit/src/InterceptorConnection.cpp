#include "QuibxInterceptorKit/InterceptorConnection.hpp"

#include "DomMessageReader.hpp"
#include "FrameEncoder.hpp"
#include "MessageReader.hpp"
#include "MessageWriter.hpp"
#include "SecureRandom.hpp"

#include <QuibexText/Utf8.hpp>

namespace quibex {

InterceptorConnection::InterceptorConnection(bool masks) : m_masks(masks) {}

// The queue's and the latch's own operations are handed out as they are: a coroutine around them
// would cost a frame of its own on every message.
asio::awaitable<std::optional<InterceptorMessage>> InterceptorConnection::nextMessage() {
    return m_messages.pop();
}

asio::awaitable<void> InterceptorConnection::waitUntilReady() {
    return m_ready.wait();
}

asio::awaitable<void> InterceptorConnection::send(InterceptorMessage message) {
    // Nearly always ready by now: the wait's own frame is then not worth making.
    if (!m_ready.isOpen()) {
        co_await waitUntilReady();
    }
    std::shared_ptr<FrameWriter> writer;
    {
        std::lock_guard lock(m_outboundMutex);
        writer = m_outbound;
    }
    if (!writer) {
        throw std::system_error(asio::error::operation_aborted);
    }
    WebSocketFrame frame;
    frame.opcode = Opcode::text;
    // The text is written straight into the payload, with room for the header in front: the
    // channel then builds the frame in this buffer.
    MessageWriter::write(frame.payload, message);
    frame.payload.reserve(frame.payload.size() + maximumFrameHeader);
    if (m_masks) {
        frame.maskingKey = makeMaskingKey();
    }
    co_await writer->write(std::move(frame));
}

void InterceptorConnection::attach(std::shared_ptr<FrameWriter> outbound) {
    {
        std::lock_guard lock(m_outboundMutex);
        // A connection closed before it was attached stays closed: its sends keep failing.
        if (!m_closed) {
            m_outbound = std::move(outbound);
        }
    }
    m_ready.open();
}

bool InterceptorConnection::hasRoomForFrame() const {
    return m_messages.size() < inboundLimit || m_messages.finished();
}

asio::awaitable<void> InterceptorConnection::waitForRoomForFrame() {
    return m_messages.waitForRoom();
}

FrameOutcome InterceptorConnection::takeFrame(WebSocketFrame frame) {
    FrameOutcome outcome;
    switch (frame.opcode) {
    case Opcode::ping: {
        WebSocketFrame pong;
        pong.opcode = Opcode::pong;
        pong.payload = std::move(frame.payload);
        if (m_masks) {
            pong.maskingKey = makeMaskingKey();
        }
        outcome.reply = std::move(pong);
        break;
    }
    case Opcode::text: {
        const std::string_view raw(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        // A text the streaming reader takes is well-formed UTF-8 already: it checks every string
        // and key, and nothing outside them may be other than ASCII. Only the others are
        // checked, and repaired when they must be, before the document reader decides them.
        // A consumer waiting on the channel's own executor takes the message in place.
        if (auto message = MessageReader::read(raw)) {
            m_messages.pushResumingHere(std::move(*message));
            break;
        }
        try {
            m_messages.pushResumingHere(Utf8::isWellFormed(raw)
                                            ? DomMessageReader::read(raw)
                                            : InterceptorMessage::fromJsonString(Utf8::repaired(raw)));
        } catch (const DecodingError&) {
            // Texts that are not messages are dropped without a word; the conversation goes on.
        }
        break;
    }
    case Opcode::close:
        outcome.ended = true;
        break;
    default:
        // Binary, continuation and pong frames carry nothing for us; fragments are never joined.
        break;
    }
    return outcome;
}

void InterceptorConnection::close() {
    std::shared_ptr<FrameWriter> writer;
    {
        std::lock_guard lock(m_outboundMutex);
        m_closed = true;
        writer = std::move(m_outbound);
        m_outbound.reset();
        if (writer) {
            writer->finish();
        }
    }
    m_messages.finish();
    m_ready.open();
}

void InterceptorConnection::disconnect() {
    close();
    std::function<void()> action;
    {
        std::lock_guard lock(m_disconnectMutex);
        action = std::move(m_disconnectAction);
        m_disconnectAction = nullptr;
    }
    if (action) {
        action();
    }
}

void InterceptorConnection::setDisconnectAction(std::function<void()> action) {
    std::lock_guard lock(m_disconnectMutex);
    m_disconnectAction = std::move(action);
}

std::optional<asio::ip::tcp::endpoint> InterceptorConnection::localEndpoint() const {
    std::lock_guard lock(m_endpointMutex);
    return m_localEndpoint;
}

std::optional<asio::ip::tcp::endpoint> InterceptorConnection::remoteEndpoint() const {
    std::lock_guard lock(m_endpointMutex);
    return m_remoteEndpoint;
}

void InterceptorConnection::setEndpoints(asio::ip::tcp::endpoint local, asio::ip::tcp::endpoint remote) {
    std::lock_guard lock(m_endpointMutex);
    m_localEndpoint = local;
    m_remoteEndpoint = remote;
}

} // namespace quibex
