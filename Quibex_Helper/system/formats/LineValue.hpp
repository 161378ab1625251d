#pragma once
// Reading "Name: value" lines from a tool's output. Pure function.

#include <optional>
#include <string>
#include <string_view>

namespace quibex::SystemProxy {

// The rest of the first non-empty line that, trimmed of spaces and tabs, starts with `prefix`; the
// rest is not trimmed further. Nothing when no line starts with the prefix.
std::optional<std::string> lineValue(std::string_view prefix, std::string_view output);

} // namespace quibex::SystemProxy
