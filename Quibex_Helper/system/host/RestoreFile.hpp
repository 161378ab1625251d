#pragma once
// The restore file of the proxy setting as a file: read, and set aside when it holds no record. A
// damaged file is renamed (never deleted) to the first free "system-proxy-restore.damaged[-N].json"
// beside it, so the user keeps it. What counts as a record is the caller's: the Mac's and the
// desktop's changes share this. Callers hold the change lock.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::RestoreFile {

// The file's text; nothing when there is no file. Throws std::system_error when it exists but can't be read.
std::optional<std::string> read(const std::filesystem::path& file);

// The first free name beside the file for a damaged copy.
std::filesystem::path damagedName(const std::filesystem::path& file);

// Renames the file aside when it exists and `isRecord` refuses its text; returns the new name, or
// nothing when there was no file or it held a record. Throws std::system_error / filesystem errors.
std::optional<std::filesystem::path>
setAsideUnless(const std::filesystem::path& file, const std::function<bool(std::string_view text)>& isRecord);

} // namespace quibex::RestoreFile
