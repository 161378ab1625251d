#pragma once
// Reading the kernel's TCP socket tables (/proc/net/tcp and /proc/net/tcp6): which user owns the
// socket with a given local and remote address. Used to make sure the peer on the loopback port
// belongs to the same user before the helper hands it the pairing token.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quibex::ProcNetTcp {

struct Address {
    std::array<std::uint8_t, 16> ip{}; // IPv4 as IPv4-mapped IPv6
    std::uint16_t port = 0;
    bool operator==(const Address&) const = default;
};

Address ipv4(std::array<std::uint8_t, 4> bytes, std::uint16_t port);

// The uid of the first row whose local address is `local` and remote address is `remote`, if any.
// The text is the whole content of one table, header line included; malformed rows are skipped.
std::optional<std::uint32_t> ownerOf(std::string_view table, const Address& local, const Address& remote);

} // namespace quibex::ProcNetTcp
