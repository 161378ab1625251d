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
// The same bytes, built in the payload's own storage when it has room for the header in front
// (maximumFrameHeader bytes always suffice), so that no second buffer is allocated.
std::vector<std::uint8_t> encodeFrame(WebSocketFrame&& frame);

// The longest header: two bytes, an eight-byte length and a masking key.
constexpr std::size_t maximumFrameHeader = 14;

// A close frame carrying only `status` (two bytes, network order).
WebSocketFrame makeCloseFrame(CloseStatus status, std::optional<std::array<std::uint8_t, 4>> maskingKey);

} // namespace quibex
