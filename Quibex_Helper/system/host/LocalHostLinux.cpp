/*
 * Reads the host name through gethostname and lowers its case. It lists addresses by walking
 * getifaddrs, keeping only IPv4 and IPv6 entries of interfaces that are up.
 */
#include "system/host/LocalHost.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace quibex::LocalHost {

std::string name() {
    std::array<char, 256> buffer{};
    // One byte less than the zero-filled buffer, so even a cut-off name still ends in a zero.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    std::string text(buffer.data());
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // Entries without an address are skipped, as are interfaces that are down.
        if (item->ifa_addr == nullptr || (item->ifa_flags & IFF_UP) == 0)
            continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const void* bytes = nullptr;
        if (item->ifa_addr->sa_family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr;
        else if (item->ifa_addr->sa_family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr;
        // Other families, such as AF_PACKET link-layer entries, leave bytes null and are skipped.
        if (bytes != nullptr &&
            ::inet_ntop(item->ifa_addr->sa_family, bytes, text.data(), text.size()) != nullptr)
            found.emplace_back(text.data());
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace quibex::LocalHost
