#pragma once
// The AppleScript text of an administrator run. Pure functions.

#include <string>
#include <string_view>

namespace quibex::AppleScript {

// The text inside an AppleScript string literal: backslashes doubled first, then every double quote
// preceded by a backslash (the other order would double the quotes' own backslashes).
std::string escapedString(std::string_view text);

// do shell script "<escaped command line>" with administrator privileges
std::string administratorScript(std::string_view commandLine);

} // namespace quibex::AppleScript
