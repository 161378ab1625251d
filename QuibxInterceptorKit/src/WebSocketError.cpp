/*
 * Gives WebSocketError codes a std::error_category. A single category object turns each enumerator
 * into a fixed English message, and make_error_code pairs an enumerator's integer value with that
 * category.
 */
#include "QuibxInterceptorKit/WebSocketError.hpp"

#include <string>

namespace quibex {
namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "quibex.websocket"; }

    std::string message(int value) const override {
        switch (static_cast<WebSocketError>(value)) {
        case WebSocketError::frameTooLarge:
            return "The peer sent a WebSocket frame larger than 16384 bytes";
        case WebSocketError::protocolError:
            return "The peer sent a malformed WebSocket frame";
        case WebSocketError::handshakeTooLarge:
            return "The WebSocket handshake exceeded its size limit";
        case WebSocketError::malformedHandshake:
            return "The WebSocket handshake was not valid HTTP/1.1";
        case WebSocketError::invalidUpgradeResponse:
            return "The WebSocket upgrade response failed the RFC 6455 checks";
        case WebSocketError::handshakeRefused:
            return "The WebSocket upgrade request was refused";
        case WebSocketError::upgradeTimedOut:
            return "The peer did not answer the WebSocket upgrade in time";
        }
        // Reached for any integer that matches no enumerator, since the switch has no default.
        return "Unknown WebSocket error";
    }
};

} // namespace

const std::error_category& webSocketErrorCategory() {
    // A function-local static is initialised once, even across threads. Every code therefore
    // refers to the same category object, and std::error_code compares categories by address.
    static const Category category;
    return category;
}

std::error_code make_error_code(WebSocketError error) {
    return {static_cast<int>(error), webSocketErrorCategory()};
}

} // namespace quibex
