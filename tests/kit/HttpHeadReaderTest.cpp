/*
 * Checks that HttpHeadReader answers NeedMore to partial input and then gives either a Complete
 * result or a Failure. A Complete result holds the parsed head and the bytes that followed it. The
 * readInSteps helper feeds one reader pieces of a chosen size, so each input is tried split
 * several ways and must get the same answer. The tests cover a request head, response statuses,
 * malformed input, and the limits on header count, header length and a head that never ends.
 */
#include "HttpHeadReader.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

// Views the characters as bytes without copying, so the span is valid only while the text's
// storage lives.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds `text` in pieces of `step` bytes until the reader answers.
HttpHeadReader::Result readInSteps(HttpHeadReader::Kind kind, std::string_view text, std::size_t step) {
    HttpHeadReader reader(kind);
    for (std::size_t i = 0; i < text.size(); i += step) {
        auto result = reader.feed(bytesOf(text.substr(i, step)));
        if (!std::holds_alternative<HttpHeadReader::NeedMore>(result)) {
            // Anything fed after the head stays in `rest`; add what was not fed yet.
            if (auto* complete = std::get_if<HttpHeadReader::Complete>(&result)) {
                // The min keeps substr, which would throw for a start past the end, in range after
                // a short last piece: for a 10-byte text and step 4 the answer comes at i = 8, i +
                // step = 12, so the start becomes 10 and nothing is appended.
                const auto more = text.substr(std::min(text.size(), i + step));
                complete->rest.insert(complete->rest.end(), more.begin(), more.end());
            }
            return result;
        }
    }
    // Reached only if every byte was fed without an answer, which fails any test expecting
    // Complete or Failure.
    return HttpHeadReader::NeedMore{};
}

TEST(HttpHeadReader, ReadsARequestSplitAtEveryByteAndKeepsTheBytesBehindIt) {
    const std::string request =
        "GET /quibex/interceptors HTTP/1.1\r\nHost: 127.0.0.1:9998\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nX-Empty:\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Steps 1 and 2 split every token and line ending, and 7 splits at uneven points.
    // request.size() + 3 feeds everything in one call, so the two trailing bytes must come back in
    // rest from the reader itself.
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, request.size() + 3}) {
        const auto result =
            readInSteps(HttpHeadReader::Kind::request, request + std::string("\x81\x00", 2), step);
        ASSERT_TRUE(std::holds_alternative<HttpHeadReader::Complete>(result)) << step;
        const auto& complete = std::get<HttpHeadReader::Complete>(result);
        EXPECT_EQ(complete.head.method, "GET");
        EXPECT_EQ(complete.head.target, "/quibex/interceptors");
        EXPECT_EQ(complete.head.versionMajor, 1);
        EXPECT_EQ(complete.head.versionMinor, 1);
        // There are five headers: Host, Upgrade, Connection, X-Empty and Sec-WebSocket-Key. The
        // lookups below use other letter cases than the headers as sent, and a header with nothing
        // after its colon gives one empty value.
        ASSERT_EQ(complete.head.headers.size(), 5U);
        EXPECT_EQ(complete.head.values("host"), std::vector<std::string_view>{"127.0.0.1:9998"});
        EXPECT_EQ(complete.head.values("X-EMPTY"), std::vector<std::string_view>{""});
        EXPECT_EQ(complete.rest, (std::vector<std::uint8_t>{0x81, 0x00})) << step;
    }
}

TEST(HttpHeadReader, ReadsAResponseAndItsStatus) {
    for (const std::string& response :
         {std::string(
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nxy"),
          std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nxy")}) {
        const auto result = readInSteps(HttpHeadReader::Kind::response, response, 1);
        ASSERT_TRUE(std::holds_alternative<HttpHeadReader::Complete>(result));
        const auto& complete = std::get<HttpHeadReader::Complete>(result);
        // Index 9 is the first digit of the status, just after "HTTP/1.1 ", so it picks 101 or
        // 404. The 404's Content-Length of 5 does not make the reader take a body: both bytes stay
        // in rest.
        EXPECT_EQ(complete.head.status, response[9] == '1' ? 101 : 404);
        EXPECT_EQ(complete.rest, (std::vector<std::uint8_t>{'x', 'y'}));
    }
}

TEST(HttpHeadReader, RefusesGarbageAndHeadsBeyondItsLimits) {
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    // That is 101 header lines, one more than AcceptsExactlyOneHundredHeaders accepts, so the
    // count alone must give tooLarge.
    for (int i = 0; i < 101; ++i) {
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    }
    const std::string longHeader = "GET / HTTP/1.1\r\nX-Long: " + std::string(17 * 1024, 'a') + "\r\n\r\n";
    const struct {
        const char* name;
        HttpHeadReader::Kind kind;
        std::string text;
        HttpHeadReader::Failure failure;
    } cases[] = {
        {"binary garbage", HttpHeadReader::Kind::request, std::string("\x16\x03\x01\x02\x00\x01", 6),
         HttpHeadReader::Failure::malformed},
        {"text garbage", HttpHeadReader::Kind::response, "SSH-2.0-OpenSSH_9.2\r\n\r\n",
         HttpHeadReader::Failure::malformed},
        {"bad version", HttpHeadReader::Kind::request, "GET / HTTP/x.y\r\n\r\n",
         HttpHeadReader::Failure::malformed},
        {"header without colon", HttpHeadReader::Kind::request, "GET / HTTP/1.1\r\nbroken\r\n\r\n",
         HttpHeadReader::Failure::malformed},
        {"101 headers", HttpHeadReader::Kind::request, manyHeaders + "\r\n",
         HttpHeadReader::Failure::tooLarge},
        {"17 KiB header", HttpHeadReader::Kind::request, longHeader, HttpHeadReader::Failure::tooLarge},
        {"endless head", HttpHeadReader::Kind::response, "HTTP/1.1 101 OK\r\nX: " + std::string(20000, 'b'),
         HttpHeadReader::Failure::tooLarge},
    };
    for (const auto& c : cases) {
        // Step 4096 feeds the short cases whole but the 17 KiB and 20000-byte texts in several
        // pieces; either way the same Failure must come back.
        for (const std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
            const auto result = readInSteps(c.kind, c.text, step);
            ASSERT_TRUE(std::holds_alternative<HttpHeadReader::Failure>(result))
                << c.name << " step " << step;
            EXPECT_EQ(std::get<HttpHeadReader::Failure>(result), c.failure) << c.name << " step " << step;
        }
    }
}

TEST(HttpHeadReader, AcceptsExactlyOneHundredHeaders) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_TRUE(std::holds_alternative<HttpHeadReader::Complete>(
        readInSteps(HttpHeadReader::Kind::request, head + "\r\n", 64)));
}

} // namespace
} // namespace quibex
