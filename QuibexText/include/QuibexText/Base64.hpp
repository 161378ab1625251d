#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::Base64 {

// The standard alphabet (RFC 4648, section 4) with padding.
std::string encode(std::string_view bytes);

// Strict decoding: the standard alphabet only (no white space, no line breaks, no URL-safe
// letters), the length a multiple of 4, "=" padding only as the last one or two characters, and
// the canonical form (unused bits of the last group zero, so encode() gives the text back).
// The empty text decodes to no bytes. Nothing for any other text.
std::optional<std::string> decode(std::string_view text);

} // namespace quibex::Base64
