/*
 * Creates the helper folder, narrows the permissions of the folder and its files, and removes
 * leftovers of interrupted writes when no other helper is running.
 */
#include "app/HelperFolder.hpp"

#include "system/PidFile.hpp"
#include "system/host/AtomicFile.hpp"
#include "system/host/FileStatus.hpp"

#include <filesystem>

namespace quibex {

namespace fs = std::filesystem;

void prepareHelperFolder(const Locations& locations) {
    const fs::path& folder = locations.helperFolder;
    try {
        createFolders(folder, 0700);
    } catch (const std::exception&) {
        // A folder that cannot be created leaves nothing to narrow or clean, and start-up goes on.
        return;
    }
    FileStatus::narrowPermissions(folder, 0700);
    for (const fs::path& file :
         {locations.restoreFile, locations.pidFile, locations.changeLockFile, locations.proxyAddressFile})
        FileStatus::narrowPermissions(file, 0600);
    // Another helper could be in the middle of a write.
    if (!PidFile::helperIsRunning(locations.pidFile, locations.instanceLockFile)) {
        removeInterruptedWrites(folder);
        removeInterruptedWrites(locations.settingsFile.parent_path());
    }
}

} // namespace quibex
