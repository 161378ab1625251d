#pragma once
// The restore watchdog: a per-user login agent that runs this executable with
// "--restore-if-orphaned" at login, so a proxy setting left behind by a helper that died is put back.
// Here it is an XDG autostart entry (Locations::autostartEntry) running the executable
// (Locations::executable). Registering and unregistering never fail visibly.

#include <filesystem>
#include <string>

namespace quibex::RestoreAgent {

// The entry's text for an executable: Exec runs it by absolute path with the one argument. Throws
// std::invalid_argument for a path holding a control character (a CR, a line feed, a tab, …), which
// no entry's line can carry and still be read back as written.
std::string desktopEntry(const std::filesystem::path& executable);

// Enabled: the entry exists and runs the executable.
bool isEnabled(const std::filesystem::path& entry, const std::filesystem::path& executable);

// Writes the entry unless it is already enabled; a failure goes to the system log (category "watchdog").
void registerAgent(const std::filesystem::path& entry, const std::filesystem::path& executable);

// Removes the entry if it is enabled; a failure is dropped.
void unregisterAgent(const std::filesystem::path& entry, const std::filesystem::path& executable);

} // namespace quibex::RestoreAgent
