/*
 * Takes the host out of an http or https address and judges it. isUsable asks only for clean text
 * with a host. isOnThisComputer reduces any IP spelling to inet_ntop form before checking
 * loopback, the unspecified address, this computer's interface addresses and its loopback names.
 * pointsAtThisComputer is a plain text test on the same host.
 */
#include "system/PacAddress.hpp"

#include "system/host/LocalHost.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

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
    // The offsets 7 and 8 are the lengths of the two prefixes; any other scheme has no host.
    if (startsWithIgnoringCase(address, "http://"))
        rest = address.substr(7);
    else if (startsWithIgnoringCase(address, "https://"))
        rest = address.substr(8);
    else
        return std::nullopt;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' is taken, so a user part that itself holds '@' is dropped whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // A bracketed host loses its brackets and port: "[::1]:80" gives "::1". A '[' with no ']' has
    // no host.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        return std::string(authority.substr(1, close - 1));
    }
    // Otherwise the port goes at the first colon: "h:8" gives "h".
    return std::string(authority.substr(0, authority.find(':')));
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An IP address in any spelling a URL may give it ("127.1", "0x7f.0.0.1", "[0:0:0:0:0:0:0:1]"), as
// inet_ntop writes it; nothing for a name.
std::optional<std::string> canonicalAddress(const std::string& host) {
    // Sized for the longest IPv6 text, so every IPv4 text fits too.
    std::array<char, INET6_ADDRSTRLEN> text{};
    in6_addr six{};
    if (::inet_pton(AF_INET6, host.c_str(), &six) == 1) {
        // An IPv4 address written as IPv6 (::ffff:127.0.0.1) is that IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            in_addr four{};
            // The last four bytes of a mapped address are the IPv4 address.
            std::memcpy(&four, &six.s6_addr[12], sizeof four);
            return ::inet_ntop(AF_INET, &four, text.data(), text.size())
                       ? std::optional<std::string>(text.data())
                       : std::nullopt;
        }
        return ::inet_ntop(AF_INET6, &six, text.data(), text.size()) ? std::optional<std::string>(text.data())
                                                                     : std::nullopt;
    }
    in_addr four{};
    if (!host.empty() && std::isdigit(static_cast<unsigned char>(host.front())) &&
        ::inet_aton(host.c_str(), &four) != 0)
        return ::inet_ntop(AF_INET, &four, text.data(), text.size()) ? std::optional<std::string>(text.data())
                                                                     : std::nullopt;
    return std::nullopt;
}

} // namespace

bool isOnThisComputer(std::string_view address) {
    std::optional<std::string> name = host(address);
    if (!name || name->empty())
        return false;
    std::string lowered = lowerCase(*name);
    // An absolute name's trailing dot is dropped: "localhost." matches "localhost".
    if (lowered.ends_with('.'))
        lowered.pop_back();
    if (const std::optional<std::string> ip = canonicalAddress(lowered)) {
        // The loopback network, and the unspecified address, which reaches this computer too.
        if (ip->starts_with("127.") || *ip == "::1" || *ip == "0.0.0.0" || *ip == "::")
            return true;
        // Matched by exact text against LocalHost's list.
        const std::vector<std::string> local = LocalHost::interfaceAddresses();
        return std::find(local.begin(), local.end(), *ip) != local.end();
    }
    for (const char* loopbackName : {"localhost", "localhost6", "ip6-localhost", "ip6-loopback"})
        if (lowered == loopbackName)
            return true;
    // The computer's own name is compared with the lowercased host.
    return lowered.ends_with(".localhost") || (!lowered.empty() && lowered == LocalHost::name());
}

bool isUsable(std::string_view address) {
    // Any space, control byte or DEL anywhere refuses the address, before the host is parsed.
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
    // Unlike isOnThisComputer, no canonical form: "127.1" passes as digits and dots, "0x7f.0.0.1"
    // does not.
    std::transform(name->begin(), name->end(), name->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (*name == "localhost" || *name == "::1")
        return true;
    // rfind from position 0 is a prefix test.
    if (name->rfind("127.", 0) != 0)
        return false;
    return std::all_of(name->begin(), name->end(),
                       [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace quibex::PacAddress
