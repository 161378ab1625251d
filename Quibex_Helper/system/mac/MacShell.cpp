/*
 * Runs Mac system tools through Shell with a Launch from macLaunch. macLaunch resolves the macOS
 * path under the tool root and, when a simulated Mac folder is set, passes it to the tool as
 * QUIBEX_SIMULATED_MAC. Reports show the macOS path, and runUnreported launches the located one.
 */
#include "system/mac/MacShell.hpp"

#include "system/formats/AppleScript.hpp"
#include "system/mac/ToolLocator.hpp"

#include <optional>

namespace quibex::MacShell {
namespace {

constexpr const char* osascriptPath = "/usr/bin/osascript";
constexpr const char* networksetupPath = "/usr/sbin/networksetup";

Shell::Launch macLaunch(const Locations& mac, const std::string& path,
                        std::optional<std::chrono::milliseconds> limit) {
    Shell::Launch launch{ToolLocator::locate(path, mac.toolRoot), limit, {}};
    // With no simulated Mac folder, the tool gets no extra variable.
    if (!mac.simulatedMacFolder.empty())
        launch.environment.emplace_back("QUIBEX_SIMULATED_MAC", mac.simulatedMacFolder.string());
    return launch;
}

} // namespace

std::string run(const Locations& mac, const std::string& macPath, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) {
    Shell::report(Shell::displayLine(macPath, arguments));
    return Shell::runUnreported(macPath, arguments, macLaunch(mac, macPath, limit));
}

void runAsAdministrator(const Locations& mac, const std::string& commandLine) {
    Shell::report(commandLine + "    (as administrator)");
    // The password prompt waits for its user, however long that takes.
    Shell::runUnreported(osascriptPath, {"-e", AppleScript::administratorScript(commandLine)},
                         macLaunch(mac, osascriptPath, std::nullopt));
}

void networksetup(const Locations& mac, const std::vector<std::string>& arguments) {
    try {
        run(mac, networksetupPath, arguments);
        return;
    } catch (const std::exception&) {
        // Changing network settings may need the administrator; the plain attempt's error is dropped.
    }
    // Any exception, not only a refused permission, leads to this retry, and the command is
    // reported a second time with the administrator marker.
    runAsAdministrator(mac, Shell::displayLine(networksetupPath, arguments));
}

} // namespace quibex::MacShell
