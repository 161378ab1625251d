#pragma once
// The few file-system questions the command-line tool asks, answered without following symbolic links.
// Each answers from the file system at the moment of the call and never throws.

#include <filesystem>
#include <optional>
#include <string>

namespace quibex::FileStatus {

enum class Kind { symbolicLink, other };

// The kind of the entry at `path` itself (lstat); nothing when there is no entry or it cannot be read.
std::optional<Kind> kindOf(const std::filesystem::path& path);

// The target text of a symbolic link as stored (readlink, not resolved); nothing when unreadable.
std::optional<std::string> linkTarget(const std::filesystem::path& path);

// Whether the user may create entries in `folder` (access W_OK); a missing folder is not writable.
bool isWritable(const std::filesystem::path& folder);

} // namespace quibex::FileStatus
