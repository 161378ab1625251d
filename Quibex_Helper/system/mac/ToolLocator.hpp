#pragma once
// Where a macOS program actually lives on this machine. The Mac-only tools (networksetup, route,
// xcrun, osascript) are looked up under the tool root (Locations::toolRoot) with their macOS path appended;
// every other path (/bin/ln, /bin/mkdir, /bin/rm, /bin/sh, …) is the real program. Display lines and failure
// texts keep the macOS path; only the launch uses the located one.

#include <filesystem>
#include <string>
#include <string_view>

namespace quibex::ToolLocator {

// True for /usr/sbin/networksetup, /sbin/route, /usr/bin/xcrun and /usr/bin/osascript.
bool isMacOnlyTool(std::string_view macPath);

// The path to launch for a macOS path; an empty root leaves every path as it is.
std::filesystem::path locate(const std::string& macPath, const std::filesystem::path& toolRoot);

} // namespace quibex::ToolLocator
