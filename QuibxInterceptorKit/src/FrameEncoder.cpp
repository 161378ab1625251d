/*
 * Turns WebSocketFrame values into wire bytes and builds close frames. Both encodeFrame overloads
 * write the same header (FIN, RSV bits and opcode in the first byte, then the shortest length form
 * with the mask bit, then the key) and differ only in where the payload ends up. The const
 * overload copies into a new vector; the rvalue overload masks in place and puts the header in
 * front of the frame's own storage, falling back to the copy when that storage is too small.
 */
#include "FrameEncoder.hpp"

#include "PayloadMask.hpp"

namespace quibex {

std::vector<std::uint8_t> encodeFrame(const WebSocketFrame& frame) {
    const std::size_t length = frame.payload.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length + maximumFrameHeader);
    bytes.push_back(static_cast<std::uint8_t>((frame.fin ? 0x80 : 0x00) | ((frame.reserved & 0x07) << 4) |
                                              (static_cast<std::uint8_t>(frame.opcode) & 0x0F)));
    const std::uint8_t maskBit = frame.maskingKey ? 0x80 : 0x00;
    // Length forms: 125 fits in the second byte; 300 becomes 126 followed by 0x01 0x2C; 70000
    // becomes 127 followed by eight bytes.
    if (length <= 125) {
        bytes.push_back(static_cast<std::uint8_t>(maskBit | length));
    } else if (length <= 0xFFFF) {
        bytes.push_back(maskBit | 126);
        bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes.push_back(static_cast<std::uint8_t>(length));
    } else {
        bytes.push_back(maskBit | 127);
        // The eight-byte length is written most significant byte first.
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift));
        }
    }
    if (frame.maskingKey) {
        const auto& key = *frame.maskingKey;
        bytes.insert(bytes.end(), key.begin(), key.end());
        const std::size_t start = bytes.size();
        bytes.resize(start + length);
        // The masked bytes go straight into the output after the key; the frame's own payload
        // stays unmasked.
        applyPayloadMask(frame.payload.data(), bytes.data() + start, length, key);
    } else {
        bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    }
    return bytes;
}

std::vector<std::uint8_t> encodeFrame(WebSocketFrame&& frame) {
    const std::size_t length = frame.payload.size();
    // The header is built on the side, because it is not yet known whether the payload's storage
    // has room for it.
    std::array<std::uint8_t, maximumFrameHeader> header{};
    std::size_t size = 0;
    header[size++] = static_cast<std::uint8_t>((frame.fin ? 0x80 : 0x00) | ((frame.reserved & 0x07) << 4) |
                                               (static_cast<std::uint8_t>(frame.opcode) & 0x0F));
    const std::uint8_t maskBit = frame.maskingKey ? 0x80 : 0x00;
    if (length <= 125) {
        header[size++] = static_cast<std::uint8_t>(maskBit | length);
    } else if (length <= 0xFFFF) {
        header[size++] = maskBit | 126;
        header[size++] = static_cast<std::uint8_t>(length >> 8);
        header[size++] = static_cast<std::uint8_t>(length);
    } else {
        header[size++] = maskBit | 127;
        for (int shift = 56; shift >= 0; shift -= 8) {
            header[size++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift);
        }
    }
    if (frame.maskingKey) {
        for (const std::uint8_t byte : *frame.maskingKey) {
            header[size++] = byte;
        }
    }
    // Without room for the header in the payload's own storage, a copy costs no more than this.
    if (frame.payload.capacity() < length + size) {
        return encodeFrame(static_cast<const WebSocketFrame&>(frame));
    }
    if (frame.maskingKey) {
        // Source and destination are the same, so the payload is masked in place.
        applyPayloadMask(frame.payload.data(), frame.payload.data(), length, *frame.maskingKey);
    }
    // Within the existing capacity this shifts the payload back by the header size without
    // reallocating, and the vector itself is returned as the wire bytes.
    frame.payload.insert(frame.payload.begin(), header.begin(),
                         header.begin() + static_cast<std::ptrdiff_t>(size));
    return std::move(frame.payload);
}

WebSocketFrame makeCloseFrame(CloseStatus status, std::optional<std::array<std::uint8_t, 4>> maskingKey) {
    const auto code = static_cast<std::uint16_t>(status);
    WebSocketFrame frame;
    frame.opcode = Opcode::close;
    frame.maskingKey = maskingKey;
    // E.g. 1002 gives 0x03 0xEA, and 1009 gives 0x03 0xF1.
    frame.payload = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
    return frame;
}

} // namespace quibex
