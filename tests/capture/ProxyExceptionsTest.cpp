/*
 * Checks how a ProxyExceptions built from one text list answers two questions: whether a host name
 * on a port should skip the proxy, and whether an endpoint should. Name queries go straight to
 * skipsName. Address queries first build an Endpoint with the helper below, then call
 * skipsAddress.
 */
#include "ProxyExceptions.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace quibex::capture {
namespace {

Endpoint endpoint(const std::string& address, std::uint16_t port) {
    Endpoint made = loopbackEndpoint(address.find(':') == std::string::npos ? AF_INET : AF_INET6, port);
    if (made.family() == AF_INET6)
        ::inet_pton(AF_INET6, address.c_str(), &reinterpret_cast<sockaddr_in6&>(made.address).sin6_addr);
    else
        ::inet_pton(AF_INET, address.c_str(), &reinterpret_cast<sockaddr_in&>(made.address).sin_addr);
    return made;
}

TEST(ProxyExceptions, MatchesNamesOnALabelBoundaryAndAddressesByBlock) {
    // The separators are commas, spaces or both. The list mixes a leading dot, capitals, a
    // wildcard, a port-qualified name, IPv4 and IPv6 blocks, a single address and a bracketed IPv6
    // address with a port. It ends with two broken entries that must not spoil the rest.
    const ProxyExceptions exceptions(
        " .Internal.Example, *.corp.example ,db.example:5432 10.0.0.0/8 fd00::/8 "
        "192.168.1.7 [::1234]:8443, 172.16.0.0/x, bad:port");
    struct NameCase {
        std::string name;
        std::uint16_t port;
        bool skips;
    };
    // ".Internal.Example" matches the name itself and its subdomains regardless of case, but not
    // "notinternal.example", because the match must start at a dot. "db.example:5432" matches only
    // on port 5432.
    for (const NameCase& row : std::initializer_list<NameCase>{
             {"internal.example", 443, true},
             {"API.internal.example", 443, true},
             {"notinternal.example", 443, false},
             {"corp.example", 80, true},
             {"git.corp.example", 22, true},
             {"db.example", 5432, true},
             {"db.example", 443, false},
             {"10.0.0.1", 443, false}, // a name that looks like an address is still a name
             {"example", 443, false},
         }) {
        SCOPED_TRACE(row.name + ":" + std::to_string(row.port));
        EXPECT_EQ(row.skips, exceptions.skipsName(row.name, row.port));
    }
    struct AddressCase {
        std::string address;
        std::uint16_t port;
        bool skips;
    };
    for (const AddressCase& row : std::initializer_list<AddressCase>{
             {"10.200.3.4", 443, true},
             {"11.0.0.1", 443, false},
             {"192.168.1.7", 80, true},
             {"192.168.1.8", 80, false},
             {"fd12::1", 443, true},
             {"fe80::1", 443, false},
             {"::1234", 8443, true},
             {"::1234", 443, false},
             {"172.16.0.1", 443, false}, // its entry's block is broken, so it is left out
         }) {
        SCOPED_TRACE(row.address + ":" + std::to_string(row.port));
        EXPECT_EQ(row.skips, exceptions.skipsAddress(endpoint(row.address, row.port)));
    }
}

// An asterisk entry anywhere in the list matches every name and address. "*." is not an asterisk
// entry.
TEST(ProxyExceptions, AnAsteriskAloneSkipsEverythingAndNothingSkipsNothing) {
    EXPECT_TRUE(ProxyExceptions("*").skipsName("api.example.com", 443));
    EXPECT_TRUE(ProxyExceptions("localhost, *").skipsAddress(endpoint("203.0.113.9", 443)));
    EXPECT_FALSE(ProxyExceptions("").skipsName("api.example.com", 443));
    EXPECT_FALSE(ProxyExceptions(",,  ,").skipsAddress(endpoint("203.0.113.9", 443)));
    EXPECT_FALSE(ProxyExceptions("*.").skipsName("api.example.com", 443));
}

} // namespace
} // namespace quibex::capture
