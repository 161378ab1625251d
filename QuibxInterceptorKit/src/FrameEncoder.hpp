#pragma once

#include "FrameDecoder.hpp"
#include "QuibxInterceptorKit/WebSocketFrame.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quibex {

// The wire bytes of `frame`: the shortest length form, its masking key if it has one, and the
// payload masked with that key.
std::vector<std::uint8_t> encodeFrame(const WebSocketFrame& frame);

// A close frame carrying only `status` (two bytes, network order).
WebSocketFrame makeCloseFrame(CloseStatus status, std::optional<std::array<std::uint8_t, 4>> maskingKey);

} // namespace quibex
