#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quibex::MessageWriter {

// Appends the message's canonical JSON text to `out`, written directly from the structs: members
// in ascending key order at every level, no whitespace, "\/" for every solidus, the escapes JSON
// requires (other control characters as \u00xx), ill-formed UTF-8 repaired to U+FFFD.
void write(std::string& out, const InterceptorMessage& message);
// The same text appended to a byte buffer, such as the payload of the frame that carries it.
void write(std::vector<std::uint8_t>& out, const InterceptorMessage& message);

} // namespace quibex::MessageWriter
