/*
 * Opens a folder without following a final link, and refuses it unless it lies under the
 * confinement and each named file present in it is a plain file with one link. Afterwards path()
 * reaches that same open folder through /proc/self/fd.
 */
#include "system/host/ConfinedFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quibex {

ConfinedFolder::ConfinedFolder(const fs::path& folder, const fs::path& confinement,
                               const std::vector<std::string>& files)
    : m_descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!m_descriptor)
        throw Refused(folder.string() + " can't be opened as a folder of its own (" +
                      std::generic_category().message(errno) + ").");
    // Where the open folder really is, whatever its name leads to now.
    std::error_code error;
    const fs::path opened = fs::read_symlink(path(), error);
    const fs::path allowed = fs::canonical(confinement, error);
    // Inside means every component of the canonical confinement starts the opened path: "/a/b"
    // admits "/a/b" and "/a/b/c" but not "/a/bc". An empty path means read_symlink failed.
    if (error || opened.empty() ||
        std::mismatch(allowed.begin(), allowed.end(), opened.begin(), opened.end()).first != allowed.end())
        throw Refused(folder.string() + " is not inside " + confinement.string() + ".");
    for (const std::string& file : files) {
        struct stat status {};
        // Looked up relative to the open folder, so renaming the folder's path can't redirect the
        // check. A file that is missing is allowed.
        if (::fstatat(m_descriptor.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw Refused((folder / file).string() + " can't be read.");
        }
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
            throw Refused((folder / file).string() + " is not a file of this folder alone (a link, or a "
                                                     "name of a file kept elsewhere).");
    }
}

fs::path ConfinedFolder::path() const {
    return fs::path("/proc/self/fd") / std::to_string(m_descriptor.get());
}

} // namespace quibex
