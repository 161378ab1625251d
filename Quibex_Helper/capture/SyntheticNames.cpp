#include "SyntheticNames.hpp"

namespace quibex::capture {

namespace {

// 198.18.0.0/15 holds 2^17 addresses; the first and the last are left out.
constexpr std::uint32_t ipv4Base = (198u << 24) | (18u << 16);
constexpr std::uint32_t capacity = (1u << 17) - 2;
constexpr Ipv6Address ipv6Prefix{0xfd, 0x51, 0x7b, 0x1e, 0x5d, 0xc0};

} // namespace

std::optional<std::uint32_t> SyntheticNames::indexFor(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_indexes.find(name); found != m_indexes.end())
        return found->second;
    if (m_names.size() >= capacity)
        return std::nullopt;
    m_names.push_back(name);
    const auto index = static_cast<std::uint32_t>(m_names.size());
    m_indexes.emplace(name, index);
    return index;
}

std::optional<std::string> SyntheticNames::nameAt(std::uint32_t index) const {
    const std::lock_guard lock(m_mutex);
    if (index == 0 || index > m_names.size())
        return std::nullopt;
    return m_names[index - 1];
}

std::optional<Ipv4Address> SyntheticNames::ipv4For(const std::string& name) {
    const auto index = indexFor(name);
    if (!index)
        return std::nullopt;
    const std::uint32_t value = ipv4Base + *index;
    return Ipv4Address{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::optional<Ipv6Address> SyntheticNames::ipv6For(const std::string& name) {
    const auto index = indexFor(name);
    if (!index)
        return std::nullopt;
    Ipv6Address address = ipv6Prefix;
    for (int byte = 0; byte < 4; ++byte)
        address[static_cast<std::size_t>(15 - byte)] = static_cast<std::uint8_t>(*index >> (8 * byte));
    return address;
}

std::optional<std::string> SyntheticNames::nameOf(const Ipv4Address& address) const {
    const std::uint32_t value = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                                (std::uint32_t{address[2]} << 8) | address[3];
    if (value <= ipv4Base || value - ipv4Base > capacity)
        return std::nullopt;
    return nameAt(value - ipv4Base);
}

std::optional<std::string> SyntheticNames::nameOf(const Ipv6Address& address) const {
    // The six prefix bytes and the six zero bytes after them must all match; nameAt then refuses
    // index 0 and any index not yet handed out.
    for (std::size_t byte = 0; byte < 12; ++byte)
        if (address[byte] != ipv6Prefix[byte])
            return std::nullopt;
    std::uint32_t index = 0;
    for (std::size_t byte = 12; byte < 16; ++byte)
        index = (index << 8) | address[byte];
    return nameAt(index);
}

} // namespace quibex::capture
