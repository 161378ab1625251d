/*
 * Maps a macOS tool path to the program to launch. Only the four listed tools move under the tool
 * root; every other path is launched exactly as given.
 */
#include "system/mac/ToolLocator.hpp"

#include <array>

namespace quibex::ToolLocator {

bool isMacOnlyTool(std::string_view macPath) {
    static constexpr std::array<std::string_view, 4> tools{"/usr/sbin/networksetup", "/sbin/route",
                                                           "/usr/bin/xcrun", "/usr/bin/osascript"};
    for (std::string_view tool : tools) {
        if (tool == macPath)
            return true;
    }
    return false;
}

std::filesystem::path locate(const std::string& macPath, const std::filesystem::path& toolRoot) {
    if (!isMacOnlyTool(macPath) || toolRoot.empty())
        return macPath;
    // relative_path drops the leading slash, so /sbin/route under the root /tmp/t becomes
    // /tmp/t/sbin/route; appending the absolute path would replace the root instead.
    return toolRoot / std::filesystem::path(macPath).relative_path();
}

} // namespace quibex::ToolLocator
