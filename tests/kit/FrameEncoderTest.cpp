/*
 * Tests that the frame encoder writes WebSocket frames byte for byte. It picks the shortest length
 * form, places the masking key and XORs each payload byte with the key byte at its position modulo
 * 4. Both encode paths are checked: encoding a frame it may only read, and encoding a moved frame,
 * where the result may reuse the payload's own storage. A decoder round trip confirms that masking
 * is undone on the way back.
 */
#include "FrameEncoder.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameEncoder, WritesTheShortestLengthFormAndMasksThePayload) {
    WebSocketFrame frame;
    frame.opcode = Opcode::pong;
    frame.payload = {'a', 'b', 'c'};
    EXPECT_EQ(encodeFrame(frame), (Bytes{0x8A, 0x03, 'a', 'b', 'c'}));
    frame.maskingKey = std::array<std::uint8_t, 4>{0x01, 0x02, 0x03, 0x04};
    // With a key, the second byte gains the mask bit, the four key bytes follow the length, and
    // payload byte i is XORed with key byte i modulo 4.
    EXPECT_EQ(encodeFrame(frame), (Bytes{0x8A, 0x83, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3}));
    frame.maskingKey.reset();
    frame.opcode = Opcode::text;
    frame.payload.assign(126, 'x');
    const Bytes medium = encodeFrame(frame);
    // 126 bytes no longer fit the 7-bit field, so the length byte 0x7E is followed by a 16-bit
    // length.
    EXPECT_EQ(Bytes(medium.begin(), medium.begin() + 4), (Bytes{0x81, 0x7E, 0x00, 0x7E}));
    frame.payload.assign(65536, 'x');
    const Bytes large = encodeFrame(frame);
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 10), (Bytes{0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(FrameEncoder, BuildsTheSameBytesInThePayloadsOwnStorageAsInANewBuffer) {
    const std::optional<std::array<std::uint8_t, 4>> keys[] = {
        std::nullopt, std::array<std::uint8_t, 4>{0x9C, 0x01, 0xF0, 0x5A}};
    for (const std::size_t length : {0UL, 1UL, 9UL, 125UL, 126UL, 65535UL, 65536UL}) {
        for (const auto& key : keys) {
            for (const bool roomForTheHeader : {true, false}) {
                WebSocketFrame frame;
                frame.opcode = Opcode::text;
                frame.maskingKey = key;
                // Reserving maximumFrameHeader extra bytes gives the moved payload room to take
                // the header in front of its data without a new allocation.
                frame.payload.reserve(length + (roomForTheHeader ? maximumFrameHeader : 0));
                for (std::size_t i = 0; i < length; ++i) {
                    frame.payload.push_back(static_cast<std::uint8_t>(i * 7));
                }
                const Bytes expected = encodeFrame(frame);
                // Taken before the move, because the moved-from frame no longer says where the
                // bytes were.
                const auto* storage = frame.payload.data();
                const Bytes inPlace = encodeFrame(std::move(frame));
                EXPECT_EQ(inPlace, expected) << length << (key ? " masked" : "");
                // Storage reuse is only required when room was reserved and there is a payload.
                // The other cases only have to produce the same bytes.
                if (roomForTheHeader && length > 0) {
                    EXPECT_EQ(inPlace.data(), storage) << "a new buffer for " << length << " bytes";
                }
            }
        }
    }
}

TEST(FrameEncoder, MasksEveryPayloadByteWithItsKeyByteAndTheDecoderTakesTheMaskOff) {
    // Masking goes eight bytes at a time: payloads around those steps, each byte against the key
    // byte of its own position.
    const std::array<std::uint8_t, 4> key{0x9C, 0x01, 0xF0, 0x5A};
    for (std::size_t length = 0; length <= 26; ++length) {
        WebSocketFrame frame;
        frame.opcode = Opcode::binary;
        frame.maskingKey = key;
        for (std::size_t i = 0; i < length; ++i) {
            frame.payload.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        }
        const Bytes wire = encodeFrame(frame);
        // Every length up to 26 fits the 7-bit form, so the header is 2 bytes plus the 4 key
        // bytes.
        ASSERT_EQ(wire.size(), 6 + length);
        for (std::size_t i = 0; i < length; ++i) {
            EXPECT_EQ(wire[6 + i], frame.payload[i] ^ key[i % 4]) << "byte " << i << " of " << length;
        }
        FrameDecoder decoder;
        decoder.feed(wire);
        // The decoded frame keeps the key and has the mask taken off, so it compares equal to the
        // unmasked original.
        EXPECT_EQ(decoder.next(), FrameDecoder::Result(frame)) << length;
    }
}

TEST(FrameEncoder, WritesTheServersCloseFrameFor1009) {
    EXPECT_EQ(encodeFrame(makeCloseFrame(CloseStatus::messageTooBig, std::nullopt)),
              (Bytes{0x88, 0x02, 0x03, 0xf1}));
    EXPECT_EQ(encodeFrame(makeCloseFrame(CloseStatus::protocolError, std::nullopt)),
              (Bytes{0x88, 0x02, 0x03, 0xea}));
    EXPECT_EQ(
        encodeFrame(makeCloseFrame(CloseStatus::protocolError, std::array<std::uint8_t, 4>{0, 0, 0, 0})),
        (Bytes{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xea}));
}

} // namespace
} // namespace quibex
