/*
 * Parses a NO_PROXY list once into entries, then answers for each connection whether it goes
 * around the proxy. Names are compared in lower case by label suffix, and addresses by their bytes
 * in network order, either whole or by a prefix of bits. An entry's port, when it has one, must
 * match as well, and a lone * makes both checks answer yes.
 */
#include "ProxyExceptions.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <optional>

namespace quibex::capture {

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lower;
}

// A decimal number up to `most`; nothing for anything else.
std::optional<unsigned> decimal(std::string_view digits, unsigned most) {
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    for (const char digit : digits) {
        // The bound is checked after every digit, so for most 65535 the text 99999 is refused at
        // its fifth digit.
        if (digit < '0' || digit > '9' || (value = value * 10 + static_cast<unsigned>(digit - '0')) > most)
            return std::nullopt;
    }
    return value;
}

// The address's bytes (4 or 16) in network order; empty when the text is no address.
std::vector<std::uint8_t> addressBytes(const std::string& text) {
    std::uint8_t bytes[16];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return {bytes, bytes + 4};
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return {bytes, bytes + 16};
    return {};
}

bool samePrefix(const std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& address,
                int length) {
    if (block.size() != address.size() || length < 0 || length > static_cast<int>(8 * block.size()))
        return false;
    for (int bit = 0; bit < length; ++bit) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const int mask = 0x80 >> (bit % 8);
        if ((block[byte] & mask) != (address[byte] & mask))
            return false;
    }
    return true;
}

} // namespace

ProxyExceptions::ProxyExceptions(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
        // Commas, spaces and tabs separate entries; a run of them gives empty words, which are
        // skipped below.
        std::size_t end = list.find_first_of(", \t", start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view word = list.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (word == "*") {
            m_everything = true;
            continue;
        }
        Entry entry;
        std::optional<std::string_view> port;
        if (word.starts_with('[')) {
            const auto close = word.find(']');
            if (close == std::string_view::npos)
                continue;
            if (close + 1 < word.size())
                port = word[close + 1] == ':' ? word.substr(close + 2) : std::string_view();
            word = word.substr(1, close - 1);
        } else if (std::count(word.begin(), word.end(), ':') == 1) {
            const auto colon = word.find(':');
            port = word.substr(colon + 1);
            word = word.substr(0, colon);
        }
        if (port) {
            const auto value = decimal(*port, 65535);
            // 0 stands for every port in Entry, so an explicit :0 drops the entry.
            if (!value || *value == 0)
                continue;
            entry.port = static_cast<std::uint16_t>(*value);
        }
        if (const auto slash = word.find('/'); slash != std::string_view::npos) {
            // Up to 128 is accepted here; an IPv4 length past 32 is only refused later, by
            // samePrefix.
            const auto length = decimal(word.substr(slash + 1), 128);
            if (!length)
                continue;
            entry.prefixLength = static_cast<int>(*length);
            word = word.substr(0, slash);
        }
        if (word.starts_with("*."))
            word.remove_prefix(2);
        else if (word.starts_with('.'))
            word.remove_prefix(1);
        entry.host = lowerCase(word);
        if (!entry.host.empty())
            m_entries.push_back(std::move(entry));
    }
}

bool ProxyExceptions::skipsName(std::string_view name, std::uint16_t port) const {
    if (m_everything)
        return true;
    const std::string lower = lowerCase(name);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        // Address blocks never match a name, but an address entry without a length can still equal
        // the name's text.
        if (entry.prefixLength >= 0 || (entry.port != 0 && entry.port != port))
            return false;
        // The name itself or a name under it: on a label's boundary, so example.com is not in ample.com.
        return lower == entry.host || (lower.size() > entry.host.size() && lower.ends_with(entry.host) &&
                                       lower[lower.size() - entry.host.size() - 1] == '.');
    });
}

bool ProxyExceptions::skipsAddress(const Endpoint& address) const {
    if (m_everything)
        return true;
    std::vector<std::uint8_t> bytes;
    if (address.family() == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address.address).sin6_addr;
        bytes.assign(ipv6.s6_addr, ipv6.s6_addr + 16);
    } else {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address.address).sin_addr;
        bytes.resize(4);
        std::memcpy(bytes.data(), &ipv4, 4);
    }
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        if (entry.port != 0 && entry.port != address.port())
            return false;
        // Name entries give no bytes and are passed over; each entry's host is parsed again on
        // every call.
        const std::vector<std::uint8_t> block = addressBytes(entry.host);
        if (block.empty())
            return false;
        return entry.prefixLength >= 0 ? samePrefix(block, bytes, entry.prefixLength) : block == bytes;
    });
}

} // namespace quibex::capture
