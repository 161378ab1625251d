#pragma once
// What a command printed, as the helper shows it: the raw bytes decoded as UTF-8 (every invalid
// sequence becomes U+FFFD) and trimmed of white space and line breaks at both ends. Pure functions.

#include <cstddef>
#include <optional>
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

// The one line of a command's standard output that holds a value: decoded as UTF-8, without its
// line end ("\n" once, at the very end) and otherwise exactly as printed. Nothing when the output
// holds a line break anywhere else (a value never spans lines). An empty output is an empty line.
std::optional<std::string> singleLine(std::string_view bytes);

// The most of a command's output kept for the activity log, in bytes.
inline constexpr std::size_t logLimit = 16 * 1024;

// A command's output as the log keeps it: whole up to `limit` bytes; longer, its first and last
// halves with a line between them saying how many bytes were cut (never inside a UTF-8 sequence).
std::string keptForLog(std::string_view text, std::size_t limit = logLimit);

} // namespace quibex::CommandOutput
