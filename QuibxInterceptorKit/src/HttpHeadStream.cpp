/*
 * Reads socket data in chunks of up to 4096 bytes into a fresh HttpHeadReader until it yields a
 * head, then returns the head with the bytes read past it. A reader Failure becomes the matching
 * WebSocketError.
 */
#include "HttpHeadStream.hpp"

#include "QuibxInterceptorKit/WebSocketError.hpp"

#include <array>

namespace quibex {

asio::awaitable<HttpHeadReader::Complete> readHttpHead(asio::ip::tcp::socket& socket,
                                                       HttpHeadReader::Kind kind) {
    HttpHeadReader reader(kind);
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        // Reusing the buffer is fine because Complete copies the leftover bytes into its own
        // vector.
        auto result = reader.feed(std::span<const std::uint8_t>(buffer.data(), n));
        if (auto* complete = std::get_if<HttpHeadReader::Complete>(&result)) {
            co_return std::move(*complete);
        }
        if (auto* failure = std::get_if<HttpHeadReader::Failure>(&result)) {
            throw std::system_error(*failure == HttpHeadReader::Failure::tooLarge
                                        ? WebSocketError::handshakeTooLarge
                                        : WebSocketError::malformedHandshake);
        }
    }
}

} // namespace quibex
