#pragma once
// What a command printed, as the helper shows it: the raw bytes decoded as UTF-8 (every invalid
// sequence becomes U+FFFD) and trimmed of white space and line breaks at both ends. Pure functions.

#include <string>
#include <string_view>

namespace quibex::CommandOutput {

// Valid UTF-8 for any input: each maximal invalid subpart is replaced by U+FFFD.
std::string decodeUtf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (tabs, spaces, no-break spaces, …) and line breaks.
// The text must be valid UTF-8.
std::string trimmed(std::string_view text);

// decodeUtf8, then trimmed: the text of a command's output.
std::string text(std::string_view bytes);

} // namespace quibex::CommandOutput
