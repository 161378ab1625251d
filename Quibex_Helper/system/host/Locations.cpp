/*
 * Fills a Locations in one of two ways. fromEnvironment takes values from Paths; underHome builds
 * them from a single home folder. Both derive the helper's files through the same two functions,
 * so the layout stays the same. inHelperFolder copies a Locations and moves only what lives in the
 * helper folder.
 */
#include "system/host/Locations.hpp"

#include "system/host/Paths.hpp"

namespace fs = std::filesystem;

namespace quibex {
namespace {

// Sets the helper folder and every file kept in it. settingsFile and autostartEntry do not depend
// on it.
void deriveFromHelperFolder(Locations& locations, const fs::path& helperFolder) {
    locations.helperFolder = helperFolder;
    locations.restoreFile = locations.helperFolder / "system-proxy-restore.json";
    locations.pidFile = locations.helperFolder / "helper.pid";
    locations.instanceLockFile = locations.helperFolder / "helper.lock";
    locations.showSocket = locations.helperFolder / "helper.socket";
    locations.changeLockFile = locations.helperFolder / "system-proxy.lock";
    locations.certificateFile = locations.helperFolder / "quibex-ca.pem";
    locations.proxyAddressFile = locations.helperFolder / "proxy-address";
}

// Needs configHome to be set already, because settingsFile and autostartEntry are built from it.
// Both callers set it first.
void deriveFromFolders(Locations& locations, const fs::path& dataHome) {
    deriveFromHelperFolder(locations, dataHome / "Quibex Helper");
    locations.settingsFile = locations.configHome / "Quibex Helper" / "settings.json";
    locations.autostartEntry =
        locations.configHome / "autostart" / "com.quietharbor.QuibxHelper.restore.desktop";
}

} // namespace

Locations Locations::fromEnvironment() {
    Locations locations;
    locations.home = Paths::home();
    locations.configHome = Paths::configHome();
    deriveFromFolders(locations, Paths::dataHome());
    locations.executable = Paths::executablePath();
    locations.bundleDir = Paths::bundleDir();
    locations.toolRoot = Paths::toolRoot();
    locations.simulatedMacFolder = Paths::simulatedMacFolder();
    locations.linkDirectory = Paths::linkDirectory();
    locations.nssDatabase = Paths::nssDatabase();
    return locations;
}

// Example: home "/tmp/h" gives helperFolder "/tmp/h/.local/share/Quibex Helper" and settingsFile
// "/tmp/h/.config/Quibex Helper/settings.json". bundleDir and toolRoot stay empty.
Locations Locations::underHome(const fs::path& home) {
    Locations locations;
    locations.home = home;
    locations.configHome = home / ".config";
    deriveFromFolders(locations, home / ".local" / "share");
    // The executable is still this real program, not one under `home`.
    locations.executable = Paths::executablePath();
    // Set after deriveFromFolders because it needs helperFolder.
    locations.simulatedMacFolder = locations.helperFolder / "Simulated Mac";
    locations.linkDirectory = "/usr/local/bin";
    locations.nssDatabase = home / ".pki" / "nssdb";
    return locations;
}

Locations Locations::inHelperFolder(const fs::path& folder) const {
    Locations moved = *this;
    // configHome, settingsFile and autostartEntry stay where they were. For example, moving to
    // "/var/x" gives pidFile "/var/x/helper.pid" but the same settingsFile.
    deriveFromHelperFolder(moved, folder);
    // The simulated Mac's state moves with the folder unless the environment named its own.
    if (simulatedMacFolder == helperFolder / "Simulated Mac")
        moved.simulatedMacFolder = folder / "Simulated Mac";
    // A simulatedMacFolder set apart from the helper folder by the environment stays unchanged.
    return moved;
}

fs::path Locations::resourcesDir() const {
    return bundleDir.empty() ? fs::path() : bundleDir / "Contents" / "Resources";
}

} // namespace quibex
