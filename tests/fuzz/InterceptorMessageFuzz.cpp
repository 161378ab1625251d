// Decodes arbitrary text as the connection does (UTF-8 repaired first), and checks that whatever
// decodes writes back to a text that decodes to the same message.
#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <QuibexText/Utf8.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = quibex::Utf8::repaired(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const auto message = quibex::InterceptorMessage::fromJsonString(text);
        const auto written = message.jsonString();
        if (quibex::InterceptorMessage::fromJsonString(written) != message ||
            message.jsonString() != written) {
            std::abort();
        }
    } catch (const quibex::DecodingError&) {
    }
    return 0;
}
