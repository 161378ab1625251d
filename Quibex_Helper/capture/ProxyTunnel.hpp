#pragma once
// The CONNECT handshake with Quibex's proxy: one tunnel for each connection the program makes,
// named as the program asked for it (its host name, else its address).

#include "system/host/FileDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::capture {

std::string connectRequest(const std::string& host, std::uint16_t port);

// The status code of a proxy's answer head ("HTTP/1.1 200 Connection established"), if it is one.
std::optional<int> tunnelStatus(std::string_view head);

// Asks the proxy connected on `proxy` for a tunnel; on success the bytes that came after the answer's
// head (the server's first bytes), on refusal or a broken answer nothing.
std::optional<std::string> openTunnel(int proxy, const std::string& host, std::uint16_t port);

} // namespace quibex::capture
