/*
 * Finds the service for an interface by scanning the listing line by line and remembering the
 * latest Hardware Port line.
 */
#include "system/formats/HardwarePortList.hpp"

namespace quibex::HardwarePortList {

std::optional<std::string> serviceUsing(std::string_view interface, std::string_view listing) {
    constexpr std::string_view portPrefix = "Hardware Port: ";
    constexpr std::string_view devicePrefix = "Device: ";
    std::optional<std::string_view> currentPort;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos)
            end = listing.size();
        const std::string_view piece = listing.substr(start, end - start);
        start = end + 1;
        // A Device line must be exactly "Device: " plus the interface, so "en1" doesn't match
        // "Device: en10". Device lines before any port line are ignored.
        if (piece.starts_with(portPrefix)) {
            currentPort = piece.substr(portPrefix.size());
        } else if (currentPort && piece.size() == devicePrefix.size() + interface.size() &&
                   piece.starts_with(devicePrefix) && piece.substr(devicePrefix.size()) == interface) {
            return std::string(*currentPort);
        }
    }
    return std::nullopt;
}

} // namespace quibex::HardwarePortList
