#include "FrameEncoder.hpp"

#include "PayloadMask.hpp"

namespace quibex {

std::vector<std::uint8_t> encodeFrame(const WebSocketFrame& frame) {
    const std::size_t length = frame.payload.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length + 14);
    bytes.push_back(static_cast<std::uint8_t>((frame.fin ? 0x80 : 0x00) | ((frame.reserved & 0x07) << 4) |
                                              (static_cast<std::uint8_t>(frame.opcode) & 0x0F)));
    const std::uint8_t maskBit = frame.maskingKey ? 0x80 : 0x00;
    if (length <= 125) {
        bytes.push_back(static_cast<std::uint8_t>(maskBit | length));
    } else if (length <= 0xFFFF) {
        bytes.push_back(maskBit | 126);
        bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes.push_back(static_cast<std::uint8_t>(length));
    } else {
        bytes.push_back(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift));
        }
    }
    if (frame.maskingKey) {
        const auto& key = *frame.maskingKey;
        bytes.insert(bytes.end(), key.begin(), key.end());
        const std::size_t start = bytes.size();
        bytes.resize(start + length);
        applyPayloadMask(frame.payload.data(), bytes.data() + start, length, key);
    } else {
        bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    }
    return bytes;
}

WebSocketFrame makeCloseFrame(CloseStatus status, std::optional<std::array<std::uint8_t, 4>> maskingKey) {
    const auto code = static_cast<std::uint16_t>(status);
    WebSocketFrame frame;
    frame.opcode = Opcode::close;
    frame.maskingKey = maskingKey;
    frame.payload = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
    return frame;
}

} // namespace quibex
