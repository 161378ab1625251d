// Feeds arbitrary bytes to the frame decoder in pieces whose sizes come from the input itself,
// and checks that every frame it returns re-encodes within the limit.
#include "FrameDecoder.hpp"
#include "FrameEncoder.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    quibex::FrameDecoder decoder(1024);
    for (std::size_t i = 1; i < size; i += step) {
        decoder.feed(std::span<const std::uint8_t>(data + i, std::min(step, size - i)));
        for (;;) {
            auto result = decoder.next();
            if (auto* frame = std::get_if<quibex::WebSocketFrame>(&result)) {
                if (frame->payload.size() > 1024) {
                    std::abort();
                }
                (void)quibex::encodeFrame(*frame);
                continue;
            }
            if (std::holds_alternative<quibex::FrameDecoder::Failure>(result)) {
                return 0;
            }
            break;
        }
        if (decoder.buffered() > 1024 + 14 + 64) {
            std::abort();
        }
    }
    return 0;
}
