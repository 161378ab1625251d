#pragma once
// Where the helper keeps and finds things, derived from the environment at the moment of the call
// (HOME, XDG_*, the QUIBEX_* overrides). Only Locations::fromEnvironment calls these, once in main
// before any thread starts; everything else takes the Locations it was given.

#include <filesystem>

namespace quibex::Paths {

std::filesystem::path home();
std::filesystem::path dataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path configHome(); // $XDG_CONFIG_HOME, else ~/.config

// The helper's folder in the application-support directory: dataHome()/"Quibex Helper". The files in
// it, and the autostart entry, are named by Locations.
std::filesystem::path helperFolder();

// The settings file holds the pairing token, so its folder is private (0700) and the file 0600.
std::filesystem::path settingsFolder(); // configHome()/"Quibex Helper"
std::filesystem::path settingsFile();   // settingsFolder()/settings.json

// The running executable (/proc/self/exe), and the bundle around it:
// $QUIBEX_HELPER_BUNDLE when set, else the ".app" folder two levels above the executable
// (Contents/MacOS/<exe>); empty when the executable does not live in a bundle.
std::filesystem::path executablePath();
std::filesystem::path bundleDir();
std::filesystem::path resourcesDir(); // bundleDir()/Contents/Resources, empty without a bundle

// Where the macOS tools are looked up: $QUIBEX_HELPER_TOOL_ROOT, else the simulated Mac in the bundle.
std::filesystem::path toolRoot();
// The simulated Mac's state folder: $QUIBEX_SIMULATED_MAC, else helperFolder()/"Simulated Mac".
std::filesystem::path simulatedMacFolder();

// The folder the quibex link goes into: $QUIBEX_HELPER_LINK_DIR (a test seam), else /usr/local/bin.
std::filesystem::path linkDirectory();

// The user's NSS database: ~/.pki/nssdb when that folder exists, else dataHome()/pki/nssdb.
std::filesystem::path nssDatabase();

} // namespace quibex::Paths
