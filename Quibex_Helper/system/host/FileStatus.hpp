#pragma once
// The few file-system questions the command-line tool, the machines and the helper's folder ask,
// answered without following symbolic links. Each answers from the file system at the moment of the
// call and never throws.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quibex::FileStatus {

enum class Kind { symbolicLink, other };

// The kind of the entry at `path` itself (lstat); nothing when there is no entry or it cannot be read.
std::optional<Kind> kindOf(const std::filesystem::path& path);

// The target text of a symbolic link as stored (readlink, not resolved); nothing when unreadable.
std::optional<std::string> linkTarget(const std::filesystem::path& path);

// Whether the user may create entries in `folder` (access W_OK); a missing folder is not writable.
bool isWritable(const std::filesystem::path& folder);

// Whether the user may run the file at `path` (access X_OK).
bool isExecutable(const std::filesystem::path& path);

// Narrows the permission bits of what `path` names to those in `mode` when this user owns it and it
// is no symbolic link; leaves anything else alone and reports nothing.
void narrowPermissions(const std::filesystem::path& path, unsigned mode);

// Who other than root can change what `path` leads to: every entry on its way (each folder from /
// down, as written and with links resolved, then the file) that is owned by a user other than root
// or writable by its group or by others, in that order, with the reasons ("owned by alice",
// "writable by its group", "writable by everyone", joined by " and "). Empty when only root can
// change any of them; an entry that cannot be read is listed as "unreadable".
struct ChangeableEntry {
    std::filesystem::path entry;
    std::string reason;
    bool operator==(const ChangeableEntry&) const = default;
};
std::vector<ChangeableEntry> changeableByOthersThanRoot(const std::filesystem::path& path);

} // namespace quibex::FileStatus
