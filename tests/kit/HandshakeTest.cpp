/*
 * Tests the opening handshake of the WebSocket connection. This covers the accept key derived from
 * a request key, the exact request text a client sends, and random request keys. It also covers
 * the server-side check that accepts a request only for one exact path, and the client-side check
 * that sorts responses into three outcomes. Each head is first parsed by HttpHeadReader, and the
 * Handshake functions then judge the parsed head.
 */
#include "Handshake.hpp"

#include <QuibexText/Base64.hpp>
#include <gtest/gtest.h>

namespace quibex {
namespace {

// Throws unless the whole head arrives in one feed, so a malformed test string shows up as an
// error rather than as a refusal.
HttpHead parse(HttpHeadReader::Kind kind, const std::string& text) {
    HttpHeadReader reader(kind);
    auto result = reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!std::holds_alternative<HttpHeadReader::Complete>(result)) {
        throw std::runtime_error("not a complete head: " + text);
    }
    return std::get<HttpHeadReader::Complete>(result).head;
}

TEST(Handshake, ComputesTheAcceptKeyOfTheRfcSample) {
    EXPECT_EQ(Handshake::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, BuildsTheRequestWithHostAndContentLengthFirst) {
    EXPECT_EQ(Handshake::buildRequest("127.0.0.1", 9998, "dGhlIHNhbXBsZSBub25jZQ=="),
              "GET /quibex/interceptors HTTP/1.1\r\n"
              "Host: 127.0.0.1:9998\r\n"
              "Content-Length: 0\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
}

// Sixteen bytes encode to 24 Base64 characters, padding included. Two calls differing shows the
// keys are not fixed.
TEST(Handshake, MakesFreshKeysOfSixteenRandomBytes) {
    const auto a = Handshake::makeRequestKey();
    const auto b = Handshake::makeRequestKey();
    EXPECT_EQ(a.size(), 24U);
    EXPECT_NE(a, b);
    ASSERT_TRUE(Base64::decode(a).has_value());
    EXPECT_EQ(Base64::decode(a)->size(), 16U);
}

const std::string goodRequest =
    "GET /quibex/interceptors HTTP/1.1\r\nHost: h:1\r\nUpgrade: websocket\r\n"
    "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// Replaces only the first occurrence, which is enough to produce each variant of a head below.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(Handshake, UpgradesOnlyValidRequestsForTheExactPath) {
    EXPECT_EQ(Handshake::acceptedRequestKey(parse(HttpHeadReader::Kind::request, goodRequest),
                                            "/quibex/interceptors"),
              "dGhlIHNhbXBsZSBub25jZQ==");
    // Header names and the Upgrade value match without regard to case, while the path below must
    // match exactly.
    EXPECT_TRUE(Handshake::acceptedRequestKey(
                    parse(HttpHeadReader::Kind::request,
                          replaced(goodRequest, "Upgrade: websocket", "upgrade: WebSocket")),
                    "/quibex/interceptors")
                    .has_value());
    const struct {
        const char* name;
        std::string request;
    } refused[] = {
        {"trailing solidus", replaced(goodRequest, "interceptors ", "interceptors/ ")},
        {"query", replaced(goodRequest, "interceptors ", "interceptors?a=1 ")},
        {"other case", replaced(goodRequest, "/quibex/", "/Quibex/")},
        {"POST", replaced(goodRequest, "GET", "POST")},
        {"HTTP/1.0", replaced(goodRequest, "HTTP/1.1", "HTTP/1.0")},
        {"version 12", replaced(goodRequest, "Version: 13", "Version: 12")},
        {"key of 15 bytes", replaced(goodRequest, "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25j")},
        {"empty key", replaced(goodRequest, "dGhlIHNhbXBsZSBub25jZQ==", "")},
        {"key with stray bits", replaced(goodRequest, "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZR==")},
        {"key not Base64", replaced(goodRequest, "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZQ!!")},
        {"two keys", replaced(goodRequest, "Sec-WebSocket-Version",
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version")},
        {"no upgrade", replaced(goodRequest, "Upgrade: websocket\r\n", "")},
        {"no connection upgrade", replaced(goodRequest, "keep-alive, Upgrade", "keep-alive")},
        {"no host", replaced(goodRequest, "Host: h:1\r\n", "")},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Handshake::acceptedRequestKey(parse(HttpHeadReader::Kind::request, c.request),
                                                   "/quibex/interceptors"))
            << c.name;
    }
}

TEST(Handshake, ChecksTheResponseAgainstTheKey) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The server's own response to the key serves as the case that must pass.
    const std::string good = Handshake::buildResponse(key);
    using R = Handshake::ResponseCheck;
    const struct {
        const char* name;
        std::string response;
        R expected;
    } cases[] = {
        {"101 with the right accept", good, R::upgraded},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", R::notUpgraded},
        {"200 with upgrade headers", replaced(good, "101 Switching Protocols", "200 OK"), R::notUpgraded},
        {"wrong accept", replaced(good, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", "s3pPLMBiTxaQ9kYGzzhZRbK+xOk="),
         R::invalid},
        {"two Upgrade headers",
         replaced(good, "Upgrade: websocket\r\n", "Upgrade: websocket\r\nUpgrade: websocket\r\n"),
         R::invalid},
        {"upgrade to something else", replaced(good, "Upgrade: websocket", "Upgrade: h2c"), R::invalid},
        {"no connection", replaced(good, "Connection: Upgrade\r\n", ""), R::invalid},
        {"no accept", replaced(good, "Sec-WebSocket-Accept", "X-Accept"), R::invalid},
        {"unrequested extension",
         replaced(good, "\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n"), R::invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Handshake::checkResponse(parse(HttpHeadReader::Kind::response, c.response), key),
                  c.expected)
            << c.name;
    }
}

} // namespace
} // namespace quibex
