#pragma once

#include "HttpHeadReader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::Handshake {

// Sec-WebSocket-Accept for a request key: Base64 of SHA-1 of the key and the RFC 6455 GUID.
std::string acceptKey(std::string_view requestKey);

// A fresh request key: 16 bytes from the system's random source, Base64-encoded (24 characters).
std::string makeRequestKey();

// The client's upgrade request for InterceptorAPI::path: Host ("host:port") and Content-Length
// first, then the RFC 6455 headers.
std::string buildRequest(std::string_view host, std::uint16_t port, std::string_view requestKey);

// The server's 101 answer for an accepted request key.
std::string buildResponse(std::string_view requestKey);

// The request key of a request the server upgrades: GET, HTTP/1.1, target exactly `path`, one Host,
// Upgrade naming websocket, Connection naming upgrade, Sec-WebSocket-Version 13, and one
// Sec-WebSocket-Key that is the Base64 form of 16 bytes. Nothing for any other request.
std::optional<std::string> acceptedRequestKey(const HttpHead& request, std::string_view path);

enum class ResponseCheck { upgraded, notUpgraded, invalid };

// Whether a response upgrades the request made with `requestKey`: status 101 with exactly one
// Upgrade naming websocket, a Connection naming upgrade, exactly one matching Sec-WebSocket-Accept,
// and no extension or subprotocol (none was offered). Any other status is notUpgraded.
ResponseCheck checkResponse(const HttpHead& response, std::string_view requestKey);

} // namespace quibex::Handshake
