#pragma once
// The display line of a command: what the activity log shows and what an administrator run hands to
// /bin/sh. Pure text, so every layer that shows or runs a command line agrees on it.

#include <string>
#include <vector>

namespace quibex::Shell {

// The display line of an argument vector: words of the safe set unchanged, every other word single-quoted.
std::string quote(const std::vector<std::string>& words);

} // namespace quibex::Shell
