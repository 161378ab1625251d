#pragma once
// GVariant's text form of a string, as `gsettings get` prints it and `gsettings set` reads it.

#include <optional>
#include <string>
#include <string_view>

namespace quibex::GVariantText {

// A string literal in single or double quotes with backslash escapes, white space around it allowed.
// Nothing when the text is not exactly one such literal.
std::optional<std::string> parseString(std::string_view text);

// The literal for a string: single-quoted, with backslash and single quote escaped.
std::string quoteString(std::string_view value);

} // namespace quibex::GVariantText
