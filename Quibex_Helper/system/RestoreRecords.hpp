#pragma once
// The records of the helper's changes to proxy settings, one file each: the first in the restore file
// itself (so a file of one record is exactly what every release reads), each other one in a
// companion beside it, "system-proxy-restore-<backend>.json". A release that knows only the restore
// file never sees, and so never deletes, a record it can't put back. Files of earlier releases that
// kept the others under "more" are read as well and written out one a file.
//
// Callers hold the change lock. Files are written atomically (mode 0600, the folder 0700).

#include "system/formats/DesktopProxyRecord.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quibex::RestoreRecords {

// The restore file and every companion that exists, the restore file first. Never throws.
std::vector<std::filesystem::path> files(const std::filesystem::path& restoreFile);

// Whether any record file exists. Never throws; cheap enough for the main thread.
bool exist(const std::filesystem::path& restoreFile);

// Every record: nothing when there is no file at all or any file holds no record (damaged: see
// setAsideDamaged). Throws std::system_error when a file exists but can't be read.
std::optional<std::vector<RestoreEntry>> read(const std::filesystem::path& restoreFile);

// Makes the files hold exactly `entries`: the first in the restore file, each other in its
// companion; files no longer needed are deleted (all of them for no entries). Throws
// std::system_error / filesystem errors.
void write(const std::filesystem::path& restoreFile, const std::vector<RestoreEntry>& entries);

// Renames aside (RestoreFile::damagedName, never deleted) every file whose text `isRecord` refuses;
// returns the first new name, or nothing when every file held records.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& restoreFile,
                                                     const std::function<bool(std::string_view)>& isRecord);

} // namespace quibex::RestoreRecords
