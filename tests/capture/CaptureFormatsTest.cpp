// The capture's small formats: the listening sockets of /proc/net/tcp, Quibex's proxy address, and the
// proxy's answer to CONNECT.

#include "LoopbackMirror.hpp"
#include "ProxyAddress.hpp"
#include "ProxyTunnel.hpp"

#include <gtest/gtest.h>

namespace quibex::capture {
namespace {

TEST(ListeningLoopbackPorts, TakesListenersOnLoopbackOrEveryAddressOnly) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100A8C0:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 3 1\n"
        "   3: 0100007F:D431 0100007F:0BB8 01 00000000:00000000 00:00000000 00000000  1000        0 4 1\n";
    EXPECT_EQ((std::set<std::uint16_t>{3000, 8080}), listeningLoopbackPorts(tcp));
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000001000000:1389 00000000000000000000000000000000:0000 0A\n"
        "   1: 00000000000000000000000000000000:138A 00000000000000000000000000000000:0000 0A\n"
        "   2: 0000000000000000FFFF00000100007F:138B 00000000000000000000000000000000:0000 0A\n"
        "   3: B80D0120000000000000000001000000:138C 00000000000000000000000000000000:0000 0A\n";
    EXPECT_EQ((std::set<std::uint16_t>{5001, 5002, 5003}), listeningLoopbackPorts(tcp6));
    EXPECT_TRUE(listeningLoopbackPorts("").empty());
}

TEST(ProxyAddress, ReadsTheFormsTheCommandPassesOn) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::uint16_t>> expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9999", std::pair{"127.0.0.1", 9999}},
        {"http://user:secret@localhost:8888/", std::pair{"localhost", 8888}},
        {"127.0.0.1:9999", std::pair{"127.0.0.1", 9999}},
        {"http://[::1]:9999", std::pair{"::1", 9999}},
        {"http://proxy.internal", std::pair{"proxy.internal", 80}},
        {"http://127.0.0.1:99999", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://[::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseProxyAddress(row.text);
        ASSERT_EQ(row.expected.has_value(), parsed.has_value());
        if (parsed) {
            EXPECT_EQ(row.expected->first, parsed->host);
            EXPECT_EQ(row.expected->second, parsed->port);
        }
    }
}

TEST(ProxyTunnel, AsksForTheNameAndReadsOnlyAStatusLine) {
    EXPECT_EQ("CONNECT api.example.com:443 HTTP/1.1\r\nHost: api.example.com:443\r\n\r\n",
              connectRequest("api.example.com", 443));
    EXPECT_EQ(200, tunnelStatus("HTTP/1.1 200 Connection established\r\n\r\n"));
    EXPECT_EQ(407, tunnelStatus("HTTP/1.0 407 Proxy Authentication Required\r\n"));
    EXPECT_EQ(200, tunnelStatus("HTTP/1.1 200\r\n\r\n"));
    EXPECT_EQ(std::nullopt, tunnelStatus("HTTP/1.1 2000 OK\r\n"));
    EXPECT_EQ(std::nullopt, tunnelStatus("SSH-2.0-OpenSSH\r\n"));
}

} // namespace
} // namespace quibex::capture
