#include "app/HelperFolder.hpp"

#include "system/PidFile.hpp"
#include "system/host/AtomicFile.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// Narrows the mode of something this user owns; leaves anything else alone.
void restrict(const fs::path& path, mode_t mode) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::getuid() || S_ISLNK(status.st_mode))
        return;
    if ((status.st_mode & 07777) & ~mode)
        ::chmod(path.c_str(), (status.st_mode & 07777) & mode);
}

} // namespace

void prepareHelperFolder(const Locations& locations) {
    const fs::path& folder = locations.helperFolder;
    try {
        createFolders(folder, 0700);
    } catch (const std::exception&) {
        return;
    }
    restrict(folder, 0700);
    for (const fs::path& file :
         {locations.restoreFile, locations.pidFile, locations.changeLockFile, locations.proxyAddressFile})
        restrict(file, 0600);
    // Another helper could be in the middle of a write.
    if (!PidFile::helperIsRunning(locations.pidFile, locations.instanceLockFile)) {
        removeInterruptedWrites(folder);
        removeInterruptedWrites(locations.settingsFile.parent_path());
    }
}

} // namespace quibex
