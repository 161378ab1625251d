#pragma once
// The Mac's own programs, run through Shell: the Mac-only tools are launched from the machine's tool
// root (ToolLocator) and act on its simulated Mac (QUIBEX_SIMULATED_MAC in their environment); display
// lines and failures keep the macOS path.

#include "system/Shell.hpp"
#include "system/host/Locations.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace quibex::MacShell {

// Runs a macOS path on the machine `mac` describes, as Shell::run does.
std::string run(const Locations& mac, const std::string& macPath, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit = Shell::commandLimit);

// Runs a /bin/sh command line as the administrator through /usr/bin/osascript. Output discarded.
void runAsAdministrator(const Locations& mac, const std::string& commandLine);

// /usr/sbin/networksetup as the user, then once more as the administrator if that fails in any way.
void networksetup(const Locations& mac, const std::vector<std::string>& arguments);

} // namespace quibex::MacShell
