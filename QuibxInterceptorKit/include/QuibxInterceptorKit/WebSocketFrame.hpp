#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quibex {

// RFC 6455 opcodes; any other value of the 4-bit field is reserved.
enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// One WebSocket frame. `payload` always holds the unmasked bytes; `maskingKey` says whether the
// frame carries (or is to carry) a key on the wire.
struct WebSocketFrame {
    bool fin = true;
    std::uint8_t reserved = 0; // RSV1..RSV3 as the three low bits
    Opcode opcode = Opcode::text;
    std::optional<std::array<std::uint8_t, 4>> maskingKey;
    std::vector<std::uint8_t> payload;

    bool operator==(const WebSocketFrame&) const = default;
};

} // namespace quibex
