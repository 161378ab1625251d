/*
 * Resolves the helper's folders from the environment on Linux, reading the variables afresh on
 * every call. Most paths grow from home(), which falls back from $HOME to the password database
 * and then to the root folder, and from the XDG data and config folders. The bundle, tool root and
 * simulated-Mac folders follow the executable's location unless an override variable is set. An
 * empty path comes back where no executable, bundle or tool root is found, and callers must treat
 * it as absent.
 */
#include "system/host/Paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quibex::Paths {
namespace {

// Unset and empty variables both give an empty path, so callers test one condition; for example,
// HOME= counts as absent.
fs::path fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return {};
    return fs::path(value);
}

} // namespace

fs::path home() {
    if (auto fromEnv = fromEnvironment("HOME"); !fromEnv.empty())
        return fromEnv;
    // Without HOME, the account's home directory comes from the password database, and "/" is used
    // when even that is missing.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return fs::path(entry->pw_dir);
    return fs::path("/");
}

fs::path dataHome() {
    // XDG says relative values are invalid and must be ignored.
    if (auto fromEnv = fromEnvironment("XDG_DATA_HOME"); fromEnv.is_absolute())
        return fromEnv;
    return home() / ".local" / "share";
}

fs::path configHome() {
    // A relative value is ignored here too, as in dataHome().
    if (auto fromEnv = fromEnvironment("XDG_CONFIG_HOME"); fromEnv.is_absolute())
        return fromEnv;
    return home() / ".config";
}

fs::path helperFolder() {
    return dataHome() / "Quibex Helper";
}
fs::path settingsFolder() {
    return configHome() / "Quibex Helper";
}
fs::path settingsFile() {
    return settingsFolder() / "settings.json";
}

fs::path executablePath() {
    std::error_code error;
    // The error_code overload reports failure instead of throwing, which turns an unreadable link
    // into an empty path.
    fs::path resolved = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : resolved;
}

fs::path bundleDir() {
    if (auto fromEnv = fromEnvironment("QUIBEX_HELPER_BUNDLE"); !fromEnv.empty())
        return fromEnv;
    fs::path exe = executablePath();
    fs::path macos = exe.parent_path();
    fs::path contents = macos.parent_path();
    fs::path bundle = contents.parent_path();
    // For /opt/Q.app/Contents/MacOS/helper, macos is /opt/Q.app/Contents/MacOS, contents is
    // /opt/Q.app/Contents and bundle is /opt/Q.app. All three names must match, or there is no
    // bundle.
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return bundle;
    return {};
}

fs::path resourcesDir() {
    fs::path bundle = bundleDir();
    return bundle.empty() ? fs::path() : bundle / "Contents" / "Resources";
}

fs::path toolRoot() {
    if (auto fromEnv = fromEnvironment("QUIBEX_HELPER_TOOL_ROOT"); !fromEnv.empty())
        return fromEnv;
    fs::path resources = resourcesDir();
    // An empty resources folder stays empty rather than becoming the relative path "SimulatedMac".
    return resources.empty() ? fs::path() : resources / "SimulatedMac";
}

fs::path simulatedMacFolder() {
    if (auto fromEnv = fromEnvironment("QUIBEX_SIMULATED_MAC"); !fromEnv.empty())
        return fromEnv;
    return helperFolder() / "Simulated Mac";
}

fs::path linkDirectory() {
    if (auto fromEnv = fromEnvironment("QUIBEX_HELPER_LINK_DIR"); !fromEnv.empty())
        return fromEnv;
    return fs::path("/usr/local/bin");
}

fs::path nssDatabase() {
    fs::path legacy = home() / ".pki" / "nssdb";
    std::error_code error;
    // Through the error_code overload, a missing or unreadable legacy folder counts as absent
    // instead of throwing.
    if (fs::is_directory(legacy, error))
        return legacy;
    return dataHome() / "pki" / "nssdb";
}

} // namespace quibex::Paths
