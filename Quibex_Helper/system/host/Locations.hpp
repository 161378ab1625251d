#pragma once
// Every place the helper keeps or finds things, worked out once from the environment (in main, before
// any thread starts) and then passed down, so no other thread reads the environment again.
// Tests build one by hand for a temporary folder instead of changing the environment.

#include <filesystem>

namespace quibex {

struct Locations {
    std::filesystem::path home;
    std::filesystem::path configHome;       // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path helperFolder;     // $XDG_DATA_HOME (else ~/.local/share)/"Quibex Helper"
    std::filesystem::path restoreFile;      // helperFolder/system-proxy-restore.json
    std::filesystem::path pidFile;          // helperFolder/helper.pid
    std::filesystem::path instanceLockFile; // helperFolder/helper.lock (see InstanceLock)
    std::filesystem::path showSocket;       // helperFolder/helper.socket (see ShowRequest)
    std::filesystem::path changeLockFile;   // helperFolder/system-proxy.lock (see ChangeLock)
    std::filesystem::path certificateFile;  // helperFolder/quibex-ca.pem
    std::filesystem::path proxyAddressFile; // helperFolder/proxy-address, read by the quibex command
    std::filesystem::path settingsFile;     // configHome/"Quibex Helper"/settings.json
    std::filesystem::path autostartEntry;   // the restore login agent's autostart entry
    std::filesystem::path executable;       // this program, empty when unknown
    std::filesystem::path bundleDir;        // the ".app" folder around it, empty outside a bundle
    std::filesystem::path toolRoot;         // where the simulated Mac's tools live; empty: the macOS paths
    std::filesystem::path simulatedMacFolder;
    std::filesystem::path linkDirectory; // where the quibex command is linked
    std::filesystem::path nssDatabase;   // the user's NSS database

    // Everything derived from HOME, XDG_* and the QUIBEX_* overrides as they are now.
    static Locations fromEnvironment();
    // The same layout under one folder standing in for HOME (no overrides), for tests and tools.
    static Locations underHome(const std::filesystem::path& home);

    // The same with the helper's folder and every file kept in it moved to `folder` (a restore run
    // told where an earlier helper kept its record).
    Locations inHelperFolder(const std::filesystem::path& folder) const;

    // bundleDir/Contents/Resources; empty outside a bundle.
    std::filesystem::path resourcesDir() const;

    bool operator==(const Locations&) const = default;
};

} // namespace quibex
