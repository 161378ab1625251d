#pragma once
// The restore watchdog: a per-user login agent that runs this executable with
// "--restore-if-orphaned" at login, so a proxy setting left behind by a helper that died is put back.
// Here it is an XDG autostart entry (Locations::autostartEntry) running the executable
// (Locations::executable) on the helper's folder (Locations::helperFolder), named on its command line
// since the session may start it without the environment the helper had. Registering and
// unregistering never fail visibly.

#include <filesystem>
#include <string>

namespace quibex::RestoreAgent {

// The option that names the folder a restore run looks in, followed by the folder as its own argument.
inline constexpr const char* helperFolderOption = "--helper-folder";

// The entry's text for an executable and a helper folder: Exec runs it by absolute path with
// "--restore-if-orphaned" and, unless `helperFolder` is empty, "--helper-folder" and the folder (an
// empty folder gives the entry earlier releases wrote). Throws std::invalid_argument for a path
// holding a control character (a CR, a line feed, a tab, …), which no entry's line can carry and still
// be read back as written.
std::string desktopEntry(const std::filesystem::path& executable, const std::filesystem::path& helperFolder);

// Enabled: the entry exists and runs the executable on the folder.
bool isEnabled(const std::filesystem::path& entry, const std::filesystem::path& executable,
               const std::filesystem::path& helperFolder);

// Writes the entry unless it is already enabled (an entry of an earlier release is rewritten); a
// failure goes to the system log (category "watchdog").
void registerAgent(const std::filesystem::path& entry, const std::filesystem::path& executable,
                   const std::filesystem::path& helperFolder);

// Removes the entry if it runs the executable, on the folder or as an earlier release wrote it without
// one; a failure is dropped.
void unregisterAgent(const std::filesystem::path& entry, const std::filesystem::path& executable,
                     const std::filesystem::path& helperFolder);

} // namespace quibex::RestoreAgent
