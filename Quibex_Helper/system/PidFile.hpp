#pragma once
// The pid file tells a watchdog run whether a helper is alive: the helper's process id in decimal,
// nothing else, in the helper's folder (Locations::pidFile). A live helper also holds its instance lock
// (InstanceLock), which is what tells it apart from an unrelated process that got the same id later.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quibex::PidFile {

// The strict reading: white space and line ends trimmed at both ends, then an optional sign and one or
// more ASCII digits that fit a signed 32-bit integer, nothing else.
std::optional<int> parse(std::string_view text);

// Writes this process's id; never fails (errors are dropped).
void write(const std::filesystem::path& pidFile);

// Whether the pid file names another live process that may be signalled and that holds the lock on
// `lockFile` (Locations::instanceLockFile). Where the system can't tell who holds the lock, a live
// process is taken for the helper. Never fails.
bool helperIsRunning(const std::filesystem::path& pidFile, const std::filesystem::path& lockFile);

} // namespace quibex::PidFile
