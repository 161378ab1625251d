#include "system/PacAddress.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace quibex::PacAddress {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The host of an http or https URL, without user information, port or brackets.
std::optional<std::string> host(std::string_view address) {
    std::string_view rest;
    if (startsWithIgnoringCase(address, "http://"))
        rest = address.substr(7);
    else if (startsWithIgnoringCase(address, "https://"))
        rest = address.substr(8);
    else
        return std::nullopt;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        return std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

} // namespace

bool isUsable(std::string_view address) {
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    const std::optional<std::string> name = host(address);
    return name && !name->empty();
}

bool pointsAtThisComputer(std::string_view address) {
    std::optional<std::string> name = host(address);
    if (!name)
        return false;
    std::transform(name->begin(), name->end(), name->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (*name == "localhost" || *name == "::1")
        return true;
    if (name->rfind("127.", 0) != 0)
        return false;
    return std::all_of(name->begin(), name->end(),
                       [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace quibex::PacAddress
