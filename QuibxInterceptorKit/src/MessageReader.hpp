#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <optional>
#include <string_view>

namespace quibex::MessageReader {

// Reads a message straight into its structs from the text, without building a JSON document.
// Returns nothing when the text is not a message it can take on its own: any failure, and the rare
// well-formed texts it leaves to the document reader (escaped keys, repeated known keys, numbers
// with a fraction or exponent, deep nesting, a byte order mark). The caller then asks
// DomMessageReader, which gives the same message or the precise DecodingError.
std::optional<InterceptorMessage> read(std::string_view text);

} // namespace quibex::MessageReader
