/*
 * Tests how the WebSocket frame decoder turns raw bytes into frames, a pending state or a failure.
 * Bytes go in through feed and come out through repeated calls to next, which returns a
 * WebSocketFrame, NeedMore or a Failure that carries the close status to send. The tests split
 * input at awkward points: one byte at a time, inside a header, or cut short. This checks that the
 * decoder keeps partial state between feeds. They also check that the length limit holds at its
 * exact edge and that a failed decoder stays failed.
 */
#include "FrameDecoder.hpp"

#include "FrameEncoder.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace quibex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds `bytes` one at a time and collects every result other than NeedMore.
std::vector<FrameDecoder::Result> decodeByteByByte(const Bytes& bytes, std::size_t limit = 16384) {
    // The 16384 default limit is what the cases below measure against: 16384 bytes pass and 16385
    // fail.
    FrameDecoder decoder(limit);
    std::vector<FrameDecoder::Result> results;
    for (const auto byte : bytes) {
        decoder.feed(std::span<const std::uint8_t>(&byte, 1));
        // Drains every frame the buffered bytes now complete, because one fed byte can finish a
        // frame while others stay pending.
        for (auto result = decoder.next(); !std::holds_alternative<FrameDecoder::NeedMore>(result);
             result = decoder.next()) {
            const bool failed = std::holds_alternative<FrameDecoder::Failure>(result);
            results.push_back(std::move(result));
            // Stops at the first failure, so a failed stream yields exactly one Failure as its
            // last result and later bytes are never fed.
            if (failed) {
                return results;
            }
        }
    }
    return results;
}

WebSocketFrame frame(Opcode opcode, Bytes payload,
                     std::optional<std::array<std::uint8_t, 4>> key = std::nullopt, bool fin = true) {
    WebSocketFrame f;
    f.fin = fin;
    f.opcode = opcode;
    f.maskingKey = key;
    f.payload = std::move(payload);
    return f;
}

TEST(FrameDecoder, DecodesMaskedAndUnmaskedFramesFedOneByteAtATime) {
    // RFC 6455 section 5.7: "Hello" unmasked, then masked.
    const Bytes unmasked{0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f};
    const Bytes masked{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
    Bytes both = unmasked;
    both.insert(both.end(), masked.begin(), masked.end());
    const auto results = decodeByteByByte(both);
    ASSERT_EQ(results.size(), 2U);
    const Bytes hello{'H', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(std::get<WebSocketFrame>(results[0]), frame(Opcode::text, hello));
    EXPECT_EQ(std::get<WebSocketFrame>(results[1]),
              frame(Opcode::text, hello, std::array<std::uint8_t, 4>{0x37, 0xfa, 0x21, 0x3d}));
}

TEST(FrameDecoder, RoundTripsEveryLengthFormAtItsBoundaries) {
    // The lengths sit on each side of the length-form boundaries: up to 125 fits the 7-bit field,
    // 126 to 65535 needs the 16-bit form, and 65536 and above need the 64-bit form.
    for (const std::size_t length : {0, 1, 125, 126, 127, 65535, 65536, 70000}) {
        Bytes payload(length);
        for (std::size_t i = 0; i < length; ++i) {
            payload[i] = static_cast<std::uint8_t>(i * 7);
        }
        for (const bool masked : {false, true}) {
            const auto original =
                frame(Opcode::binary, payload,
                      masked ? std::optional(std::array<std::uint8_t, 4>{1, 2, 3, 4}) : std::nullopt);
            const Bytes wire = encodeFrame(original);
            // Worked case: length 126, masked, gives 4 header bytes plus 4 key bytes, so 8 + 126 =
            // 134 bytes on the wire.
            const std::size_t header = (length <= 125 ? 2 : length <= 65535 ? 4 : 10) + (masked ? 4 : 0);
            EXPECT_EQ(wire.size(), header + length);
            FrameDecoder decoder(1 << 20);
            // Two pieces, split inside the header, to cross the NeedMore path.
            const std::size_t split = std::min<std::size_t>(3, wire.size() - 1);
            decoder.feed(std::span(wire).first(split));
            EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
            decoder.feed(std::span(wire).subspan(split));
            auto result = decoder.next();
            ASSERT_TRUE(std::holds_alternative<WebSocketFrame>(result)) << length;
            EXPECT_EQ(std::get<WebSocketFrame>(result), original);
            // Once the only frame is taken, nothing is left over, so the decoder must go back to
            // waiting.
            EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
        }
    }
}

// A text fragment without fin, its continuation, and a ping of 125 bytes. That is the largest
// payload a control frame may carry, so it must pass.
TEST(FrameDecoder, KeepsFlagsOfFragmentsAndControlFrames) {
    Bytes wire = encodeFrame(frame(Opcode::text, {'a'}, std::nullopt, false));
    const Bytes rest = encodeFrame(frame(Opcode::continuation, {'b'}));
    wire.insert(wire.end(), rest.begin(), rest.end());
    const Bytes ping = encodeFrame(frame(Opcode::ping, Bytes(125, 0x55)));
    wire.insert(wire.end(), ping.begin(), ping.end());
    const auto results = decodeByteByByte(wire);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_FALSE(std::get<WebSocketFrame>(results[0]).fin);
    EXPECT_EQ(std::get<WebSocketFrame>(results[1]).opcode, Opcode::continuation);
    EXPECT_EQ(std::get<WebSocketFrame>(results[2]).payload.size(), 125U);
}

TEST(FrameDecoder, FailsMalformedFramesWithTheCloseStatusToSend) {
    const struct {
        const char* name;
        Bytes bytes;
        CloseStatus status;
    } cases[] = {
        {"16385 bytes", {0x81, 0x7E, 0x40, 0x01}, CloseStatus::messageTooBig},
        {"64-bit length over the limit", {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}, CloseStatus::messageTooBig},
        {"64-bit length with top bit", {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}, CloseStatus::protocolError},
        {"ping of 126 bytes", {0x89, 0x7E, 0x00, 0x7E}, CloseStatus::protocolError},
        {"fragmented ping", {0x09, 0x00}, CloseStatus::protocolError},
        {"fragmented close", {0x08, 0x00}, CloseStatus::protocolError},
        {"reserved bit 1", {0xC1, 0x00}, CloseStatus::protocolError},
        {"reserved bit 3", {0x91, 0x00}, CloseStatus::protocolError},
        {"reserved data opcode", {0x83, 0x00}, CloseStatus::protocolError},
        {"reserved control opcode", {0x8B, 0x00}, CloseStatus::protocolError},
    };
    for (const auto& c : cases) {
        const auto results = decodeByteByByte(c.bytes);
        // Every case fails on its header alone, before any payload arrives, so the helper sees
        // exactly one result.
        ASSERT_EQ(results.size(), 1U) << c.name;
        ASSERT_TRUE(std::holds_alternative<FrameDecoder::Failure>(results[0])) << c.name;
        EXPECT_EQ(std::get<FrameDecoder::Failure>(results[0]).status, c.status) << c.name;
    }
}

TEST(FrameDecoder, AcceptsExactlyTheLimitAndStaysFailedAfterAnError) {
    Bytes wire = encodeFrame(frame(Opcode::text, Bytes(16384, 'x')));
    FrameDecoder decoder;
    decoder.feed(wire);
    // A frame of exactly 16384 bytes is accepted by the default limit.
    EXPECT_TRUE(std::holds_alternative<WebSocketFrame>(decoder.next()));

    const Bytes bad{0x81, 0x7E, 0x40, 0x01};
    decoder.feed(bad);
    EXPECT_TRUE(std::holds_alternative<FrameDecoder::Failure>(decoder.next()));
    decoder.feed(encodeFrame(frame(Opcode::text, {'a'})));
    // After a failure, even a well-formed frame is answered with Failure. The decoder also
    // discards what it is fed, so nothing stays buffered.
    EXPECT_TRUE(std::holds_alternative<FrameDecoder::Failure>(decoder.next()));
    EXPECT_EQ(decoder.buffered(), 0U);
}

TEST(FrameDecoder, WaitsOnTruncatedFramesWithoutProducingAnything) {
    const Bytes full =
        encodeFrame(frame(Opcode::text, Bytes(300, 'y'), std::array<std::uint8_t, 4>{9, 8, 7, 6}));
    // A 300-byte masked frame has an 8-byte header, so the cuts at 0, 37, 74 and onward reach into
    // both the header and the payload, stopping short of the full 308 bytes.
    for (std::size_t cut = 0; cut < full.size(); cut += 37) {
        FrameDecoder decoder;
        decoder.feed(std::span(full).first(cut));
        EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next())) << cut;
    }
}

} // namespace
} // namespace quibex
