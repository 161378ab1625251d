#pragma once
// Quibex's proxy address as the quibex command has it (http://127.0.0.1:9999, with or without the
// scheme, a user or a path; an IPv6 address in brackets).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::capture {

struct ProxyAddress {
    std::string host;
    std::uint16_t port = 0;
};

std::optional<ProxyAddress> parseProxyAddress(std::string_view text);

} // namespace quibex::capture
