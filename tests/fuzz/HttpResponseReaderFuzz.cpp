// Feeds arbitrary bytes to the HTTP head reader as the server (client) side would, in pieces whose
// sizes come from the input, then runs the handshake checks on any head it completes.
#include "Handshake.hpp"
#include "HttpHeadReader.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 32;
    quibex::HttpHeadReader reader(quibex::HttpHeadReader::Kind::response);
    for (std::size_t i = 1; i < size; i += step) {
        auto result = reader.feed(std::span<const std::uint8_t>(data + i, std::min(step, size - i)));
        if (auto* complete = std::get_if<quibex::HttpHeadReader::Complete>(&result)) {
            if (complete->head.headers.size() > quibex::HttpHeadReader::defaultMaximumHeaders) {
                std::abort();
            }
            (void)quibex::Handshake::checkResponse(complete->head, "dGhlIHNhbXBsZSBub25jZQ==");
            return 0;
        }
        if (std::holds_alternative<quibex::HttpHeadReader::Failure>(result)) {
            return 0;
        }
    }
    return 0;
}
