#pragma once

#include <system_error>

namespace quibex {

// Failures of the WebSocket transport, reported as std::error_code of category "quibex.websocket".
enum class WebSocketError {
    frameTooLarge = 1,      // an inbound frame beyond the payload limit; the peer got status 1009
    protocolError,          // a malformed inbound frame; the peer got status 1002
    handshakeTooLarge,      // the HTTP head exceeded its byte or line limit
    malformedHandshake,     // the bytes were not an HTTP/1.1 head
    invalidUpgradeResponse, // a 101 answer that fails the RFC 6455 checks
    handshakeRefused,       // a request the server does not upgrade
    upgradeTimedOut,        // the peer accepted the TCP connection but did not answer the upgrade in time
};

const std::error_category& webSocketErrorCategory();
std::error_code make_error_code(WebSocketError error);

} // namespace quibex

template <> struct std::is_error_code_enum<quibex::WebSocketError> : std::true_type {};
