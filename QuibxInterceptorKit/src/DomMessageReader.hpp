#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <string_view>

namespace quibex::DomMessageReader {

// Decodes a message through a parsed JSON document; throws DecodingError with the member's path
// and the decoder's description. Slower than MessageReader; used when that one declines a text.
InterceptorMessage read(std::string_view text);

} // namespace quibex::DomMessageReader
