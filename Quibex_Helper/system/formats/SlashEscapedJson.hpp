#pragma once
// How the restore file writes a string: as the macOS helper's encoder does, compact JSON with every "/"
// written as "\/", control characters escaped, other characters as they are (UTF-8), and bytes that are
// not UTF-8 replaced by U+FFFD. Both the Mac's record and a desktop's write their strings this way, so
// the file reads the same whichever machine wrote it.

#include <string>

namespace quibex {

// The quoted JSON string literal for `text`.
std::string slashEscapedJsonString(const std::string& text);

} // namespace quibex
