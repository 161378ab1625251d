#pragma once
// The addresses the capture's DNS answers with: each name the program asks for gets an address of
// its own in 198.18.0.0/15 (set aside for benchmarks, so no real server has it) and one in
// fd51:7b1e:5dc0::/96, remembered for the life of the capture so a connection to either can be sent
// to Quibex's proxy under the name the program asked for. Safe to use from several threads.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quibex::capture {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

class SyntheticNames {
public:
    // The name's addresses, made on its first use; nothing once every address is given out.
    std::optional<Ipv4Address> ipv4For(const std::string& name);
    std::optional<Ipv6Address> ipv6For(const std::string& name);

    // The name an address was given for, if it is one of these.
    std::optional<std::string> nameOf(const Ipv4Address& address) const;
    std::optional<std::string> nameOf(const Ipv6Address& address) const;

private:
    std::optional<std::uint32_t> indexFor(const std::string& name);
    std::optional<std::string> nameAt(std::uint32_t index) const;

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint32_t> m_indexes;
    std::vector<std::string> m_names;
};

} // namespace quibex::capture
