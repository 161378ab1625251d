#include "ProxyAddress.hpp"

namespace quibex::capture {

std::optional<ProxyAddress> parseProxyAddress(std::string_view text) {
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos)
        text.remove_prefix(scheme + 3);
    text = text.substr(0, text.find('/'));
    if (const auto user = text.rfind('@'); user != std::string_view::npos)
        text.remove_prefix(user + 1);
    ProxyAddress address{std::string(text), 80};
    std::optional<std::string_view> port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // [::1]:9999 gives host ::1 and port 9999; any text after the bracket that doesn't start
        // with a colon is refused.
        address.host = std::string(text.substr(1, close - 1));
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return std::nullopt;
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (port) {
        unsigned value = 0;
        for (const char digit : *port) {
            // The bound is checked after each digit, so 70000 is refused; an empty port such as
            // "host:" stays 0 and is refused below.
            if (digit < '0' || digit > '9' ||
                (value = value * 10 + static_cast<unsigned>(digit - '0')) > 65535)
                return std::nullopt;
        }
        address.port = static_cast<std::uint16_t>(value);
    }
    if (address.host.empty() || address.port == 0)
        return std::nullopt;
    return address;
}

} // namespace quibex::capture
