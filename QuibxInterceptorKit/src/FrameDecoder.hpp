#pragma once

#include "QuibxInterceptorKit/WebSocketFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quibex {

// RFC 6455 close status codes the decoder asks the connection to send.
enum class CloseStatus : std::uint16_t {
    protocolError = 1002,
    messageTooBig = 1009,
};

// An I/O-free frame parser. Feed it bytes in pieces of any size, then call next() until it asks
// for more. It holds at most one frame's header and payload beyond what next() has returned, so
// memory stays bounded by the payload limit. After an error it stays failed. Not thread-safe.
class FrameDecoder {
public:
    struct NeedMore {
        bool operator==(const NeedMore&) const = default;
    };
    struct Failure {
        CloseStatus status;
        bool operator==(const Failure&) const = default;
    };
    using Result = std::variant<NeedMore, WebSocketFrame, Failure>;

    static constexpr std::size_t defaultMaximumPayload = 16384;

    explicit FrameDecoder(std::size_t maximumPayload = defaultMaximumPayload);

    void feed(std::span<const std::uint8_t> bytes);
    Result next();

    // Bytes fed but not yet returned as frames.
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    std::size_t m_maximumPayload;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_offset = 0;
    std::optional<Failure> m_failure;
};

} // namespace quibex
