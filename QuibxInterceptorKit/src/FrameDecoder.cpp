/*
 * Parses WebSocket frames out of a growing byte buffer: feed() appends bytes and next() reads at
 * most one frame starting at m_offset, so callers feed a piece and then call next() until it
 * returns NeedMore. m_offset moves only once a whole frame has been returned, so an incomplete
 * frame is parsed again from its first byte on the next call. The first violation is stored in
 * m_failure; from then on feed() ignores input and next() returns that same Failure.
 */
#include "FrameDecoder.hpp"

#include "PayloadMask.hpp"

#include <algorithm>

namespace quibex {

FrameDecoder::FrameDecoder(std::size_t maximumPayload) : m_maximumPayload(maximumPayload) {}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (m_failure) {
        return;
    }
    // Drop what has been consumed before growing, so the buffer never holds more than the
    // unfinished frame plus the latest piece.
    if (m_offset > 0 && (m_offset == m_buffer.size() || m_offset >= 4096)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

FrameDecoder::Result FrameDecoder::next() {
    if (m_failure) {
        return *m_failure;
    }
    // Releases the buffer's memory, since no later frame will ever be read from it.
    const auto fail = [&](CloseStatus status) -> Result {
        m_failure = Failure{status};
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_offset = 0;
        return *m_failure;
    };
    const std::uint8_t* data = m_buffer.data() + m_offset;
    const std::size_t available = m_buffer.size() - m_offset;
    if (available < 2) {
        return NeedMore{};
    }
    const bool fin = (data[0] & 0x80) != 0;
    const std::uint8_t reserved = (data[0] >> 4) & 0x07;
    const std::uint8_t opcode = data[0] & 0x0F;
    const bool masked = (data[1] & 0x80) != 0;
    const std::uint8_t shortLength = data[1] & 0x7F;

    // Any RSV bit set fails the frame; no extension that would give these bits a meaning is
    // accepted.
    if (reserved != 0) {
        return fail(CloseStatus::protocolError);
    }
    const bool control = (opcode & 0x08) != 0;
    // Known opcodes are 0x0 to 0x2 and 0x8 to 0xA, so for example 0x3 or 0xB fails.
    const bool known = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    if (!known) {
        return fail(CloseStatus::protocolError);
    }
    // Control frames (opcode high bit set) must be final and use the one-byte length form, which
    // caps them at 125 bytes.
    if (control && (!fin || shortLength > 125)) {
        return fail(CloseStatus::protocolError);
    }

    std::size_t headerLength = 2;
    std::uint64_t length = shortLength;
    if (shortLength == 126) {
        headerLength += 2;
        if (available < headerLength) {
            return NeedMore{};
        }
        // Network order, e.g. bytes 0x01 0x2C give 300.
        length = (std::uint64_t{data[2]} << 8) | data[3];
    } else if (shortLength == 127) {
        headerLength += 8;
        if (available < headerLength) {
            return NeedMore{};
        }
        length = 0;
        for (int i = 0; i < 8; ++i) {
            length = (length << 8) | data[2 + i];
        }
        // RFC 6455 requires the top bit of the 64-bit length to be zero.
        if ((length >> 63) != 0) {
            return fail(CloseStatus::protocolError);
        }
    }
    // The limit is checked from the header alone, before waiting for the payload, so an oversized
    // frame never gets buffered; it also keeps length small enough for the size_t cast below.
    if (length > m_maximumPayload) {
        return fail(CloseStatus::messageTooBig);
    }
    std::optional<std::array<std::uint8_t, 4>> key;
    if (masked) {
        if (available < headerLength + 4) {
            return NeedMore{};
        }
        key.emplace();
        std::copy_n(data + headerLength, 4, key->begin());
        headerLength += 4;
    }
    const auto payloadLength = static_cast<std::size_t>(length);
    if (available < headerLength + payloadLength) {
        return NeedMore{};
    }

    WebSocketFrame frame;
    frame.fin = fin;
    frame.reserved = reserved;
    frame.opcode = static_cast<Opcode>(opcode);
    frame.maskingKey = key;
    // Masked payloads are unmasked while being copied out, so the frame always holds the plain
    // bytes.
    if (key) {
        frame.payload.resize(payloadLength);
        applyPayloadMask(data + headerLength, frame.payload.data(), payloadLength, *key);
    } else {
        frame.payload.assign(data + headerLength, data + headerLength + payloadLength);
    }
    // Advancing only after the frame is complete is what allows a NeedMore at any earlier point.
    m_offset += headerLength + payloadLength;
    return frame;
}

} // namespace quibex
