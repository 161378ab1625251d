/*
 * Answers the FileStatus questions with lstat, stat, readlink, access, chmod and getpwuid_r. A
 * failed call becomes nothing, false, or "unreadable" rather than an exception.
 * changeableByOthersThanRoot walks the path twice through addChangeable and changeable: first as
 * written, without following links, then resolved. The second walk adds only entries the first did
 * not already record.
 */
#include "system/host/FileStatus.hpp"

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quibex::FileStatus {

std::optional<Kind> kindOf(const std::filesystem::path& path) {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        return std::nullopt;
    return S_ISLNK(attributes.st_mode) ? Kind::symbolicLink : Kind::other;
}

std::optional<std::string> linkTarget(const std::filesystem::path& path) {
    // Targets can be longer than PATH_MAX; grow until the whole text fits.
    std::vector<char> buffer(256);
    for (;;) {
        // readlink writes no terminating zero and returns the byte count.
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        // A count equal to the buffer size may mean the text was cut off, so only a shorter result
        // is taken as whole.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        // Doubling from 256 stops at 1 MiB (1048576 bytes), so the longest target accepted is
        // 1048575 bytes.
        if (buffer.size() >= (1U << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool isWritable(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

bool isExecutable(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

void narrowPermissions(const std::filesystem::path& path, unsigned mode) {
    struct stat status {};
    // Only the owner may chmod, and links are left alone.
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::getuid() || S_ISLNK(status.st_mode))
        return;
    const mode_t permissions = status.st_mode & 07777;
    // Permissions are only ever narrowed, never widened. For example, 0644 with mode 0600 has 0044
    // outside the mode and becomes 0600, while 0600 with mode 0644 has nothing outside and is not
    // touched.
    if (permissions & ~static_cast<mode_t>(mode))
        ::chmod(path.c_str(), permissions & static_cast<mode_t>(mode));
}

namespace {

std::string userName(uid_t user) {
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    // Used when the user has no entry, e.g. "user 1000".
    return "user " + std::to_string(user);
}

// Why someone other than root can change the entry at `path` (lstat when `followLinks` is false);
// a link itself is skipped, since only its folder decides who can replace it.
std::optional<std::string> changeable(const std::filesystem::path& path, bool followLinks) {
    struct stat attributes {};
    if ((followLinks ? ::stat(path.c_str(), &attributes) : ::lstat(path.c_str(), &attributes)) != 0)
        return std::string("unreadable");
    // Only the lstat pass can see a link; stat resolves it.
    if (S_ISLNK(attributes.st_mode))
        return std::nullopt;
    std::vector<std::string> reasons;
    if (attributes.st_uid != 0)
        reasons.push_back("owned by " + userName(attributes.st_uid));
    if ((attributes.st_mode & S_IWGRP) != 0)
        reasons.emplace_back("writable by its group");
    if ((attributes.st_mode & S_IWOTH) != 0)
        reasons.emplace_back("writable by everyone");
    if (reasons.empty())
        return std::nullopt;
    // Reasons keep the order owner, group, others, e.g. "owned by alice and writable by everyone".
    std::string joined = reasons.front();
    for (std::size_t index = 1; index < reasons.size(); ++index)
        joined += " and " + reasons[index];
    return joined;
}

// Each changeable entry among `path`'s ancestors from / down, then `path` itself, once in `found`.
void addChangeable(const std::filesystem::path& path, bool followLinks, std::vector<ChangeableEntry>& found) {
    std::filesystem::path prefix;
    // For "/home/u/f" the prefixes are "/", "/home", "/home/u", "/home/u/f".
    for (const std::filesystem::path& part : path) {
        prefix /= part;
        std::optional<std::string> reason = changeable(prefix, followLinks);
        if (!reason)
            continue;
        ChangeableEntry entry{prefix, std::move(*reason)};
        // An entry with the same path and reason is not added again, so prefixes shared by both
        // walks appear once.
        if (std::find(found.begin(), found.end(), entry) == found.end())
            found.push_back(std::move(entry));
    }
}

} // namespace

std::vector<ChangeableEntry> changeableByOthersThanRoot(const std::filesystem::path& path) {
    std::vector<ChangeableEntry> found;
    std::error_code error;
    // absolute() only prepends the current folder; it resolves no links and no "..".
    const std::filesystem::path written = std::filesystem::absolute(path, error);
    if (error)
        return {{path, "unreadable"}};
    addChangeable(written, false, found);
    // canonical() fails when the target, or any link on the way, leads nowhere.
    const std::filesystem::path resolved = std::filesystem::canonical(written, error);
    if (error) {
        // When nothing was found before the failure, the path itself is reported as unreadable.
        // Otherwise the entries already found stand alone.
        if (found.empty())
            found.push_back({written, "unreadable"});
        return found;
    }
    addChangeable(resolved, true, found);
    return found;
}

} // namespace quibex::FileStatus
