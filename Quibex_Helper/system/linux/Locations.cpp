/*
 * Builds the set of paths the helper uses, either from the running environment through Paths or
 * rooted at a given home folder. Both constructors fill `home` and `configHome` first and then
 * call deriveFromFolders. deriveFromFolders puts every helper file under the data folder's "Quibex
 * Helper" folder, and the settings file and autostart entry under `configHome`.
 */
#include "system/linux/Locations.hpp"

#include "system/linux/Paths.hpp"

namespace fs = std::filesystem;

namespace quibex {
namespace {

// Needs locations.configHome already set, since settingsFile and autostartEntry are built from it;
// both callers assign it before calling.
void deriveFromFolders(Locations& locations, const fs::path& dataHome) {
    locations.helperFolder = dataHome / "Quibex Helper";
    locations.restoreFile = locations.helperFolder / "system-proxy-restore.json";
    locations.pidFile = locations.helperFolder / "helper.pid";
    locations.instanceLockFile = locations.helperFolder / "helper.lock";
    locations.showSocket = locations.helperFolder / "helper.socket";
    locations.changeLockFile = locations.helperFolder / "system-proxy.lock";
    locations.certificateFile = locations.helperFolder / "quibex-ca.pem";
    locations.proxyAddressFile = locations.helperFolder / "proxy-address";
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

// A home of /h gives helperFolder /h/.local/share/Quibex Helper and settingsFile /h/.config/Quibex
// Helper/settings.json. bundleDir and toolRoot stay empty, while executable is still the running
// one.
Locations Locations::underHome(const fs::path& home) {
    Locations locations;
    locations.home = home;
    locations.configHome = home / ".config";
    deriveFromFolders(locations, home / ".local" / "share");
    locations.executable = Paths::executablePath();
    locations.simulatedMacFolder = locations.helperFolder / "Simulated Mac";
    locations.linkDirectory = "/usr/local/bin";
    locations.nssDatabase = home / ".pki" / "nssdb";
    return locations;
}

// An empty bundleDir answers an empty path, not a relative Contents/Resources, so an underHome set
// of locations has no resources folder.
fs::path Locations::resourcesDir() const {
    return bundleDir.empty() ? fs::path() : bundleDir / "Contents" / "Resources";
}

} // namespace quibex
