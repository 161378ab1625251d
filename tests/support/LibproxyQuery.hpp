#pragma once
// Asks libproxy's `proxy` command, a real consumer of the desktop's proxy setting, which proxy a URL
// goes through. It runs with a clean environment naming only the session it should read: GNOME's
// settings through the keyfile backend (no D-Bus needed) or KDE's kioslaverc, both under `home`.

#include <filesystem>
#include <string>
#include <vector>

namespace quibex::testing {

enum class DesktopFlavour { gnome, kde };

// The environment variables that make gsettings (keyfile backend) and libproxy read the settings of
// a desktop whose configuration lives under `home`/.config.
std::vector<std::string> desktopEnvironment(DesktopFlavour flavour, const std::filesystem::path& home);

// The first answer `proxy` prints for the URL ("direct://", "http://127.0.0.1:8080", …).
// Throws std::runtime_error when the command fails.
std::string libproxyAnswer(DesktopFlavour flavour, const std::filesystem::path& home, const std::string& url);

// Runs a desktop tool (gsettings, kreadconfig5, kwriteconfig5) in the same environment; its trimmed output.
std::string runDesktopTool(DesktopFlavour flavour, const std::filesystem::path& home,
                           const std::vector<std::string>& argv);

} // namespace quibex::testing
