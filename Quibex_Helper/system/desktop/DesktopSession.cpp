/*
 * Builds a DesktopSession from the process environment in a single pass. It reads the desktop
 * variables and checks whether the GNOME proxy schema file exists in a schema folder. It then
 * looks up the proxy-changing tools on $PATH. Tools that are not found are left as empty paths.
 */
#include "system/desktop/DesktopSession.hpp"

#include "system/host/FileStatus.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quibex {
namespace {

// Unset and empty variables both come back as an empty string, so callers cannot tell them apart.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Empty pieces are dropped: "a::b:" gives {"a", "b"}, and an empty list gives nothing. At the end,
// find returns npos, which min clamps to the size, so the loop stops once start passes the end.
std::vector<std::string> split(const std::string& list, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start <= list.size()) {
        const std::string::size_type end = std::min(list.find(separator, start), list.size());
        if (end > start)
            pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// PATH order decides, and the first executable match wins. Pieces from split are never empty, so
// folder.front() always has a character to read.
fs::path findProgram(const std::vector<std::string>& folders, std::string_view name) {
    for (const std::string& folder : folders) {
        if (folder.front() != '/')
            continue; // a relative entry would make the choice depend on the working folder
        fs::path candidate = fs::path(folder) / name;
        if (FileStatus::isExecutable(candidate))
            return candidate;
    }
    return {};
}

// GSETTINGS_SCHEMA_DIR is checked first, then glib-2.0/schemas under each data folder. An unset or
// empty XDG_DATA_DIRS falls back to /usr/local/share and /usr/share. An error from exists counts
// as not installed.
bool schemaInstalled(const std::string& schemaDir, const std::string& dataDirs) {
    std::vector<fs::path> folders;
    if (!schemaDir.empty())
        folders.emplace_back(schemaDir);
    for (const std::string& folder : split(dataDirs.empty() ? "/usr/local/share:/usr/share" : dataDirs, ':'))
        folders.push_back(fs::path(folder) / "glib-2.0" / "schemas");
    std::error_code error;
    for (const fs::path& folder : folders)
        if (fs::exists(folder / "org.gnome.system.proxy.gschema.xml", error))
            return true;
    return false;
}

} // namespace

DesktopSession DesktopSession::fromEnvironment() {
    DesktopSession session;
    session.currentDesktop = environment("XDG_CURRENT_DESKTOP");
    session.desktopSession = environment("DESKTOP_SESSION");
    session.kdeFullSession = environment("KDE_FULL_SESSION") == "true";
    session.sessionBus = !environment("DBUS_SESSION_BUS_ADDRESS").empty();
    session.gnomeProxySchema =
        schemaInstalled(environment("GSETTINGS_SCHEMA_DIR"), environment("XDG_DATA_DIRS"));

    const std::vector<std::string> folders = split(environment("PATH"), ':');
    session.gsettings = findProgram(folders, "gsettings");
    session.kreadconfig = findProgram(folders, "kreadconfig6");
    session.kwriteconfig = findProgram(folders, "kwriteconfig6");
    // If either version-6 tool is missing, both are replaced by the version-5 lookup. The reading
    // and writing tools therefore come from the same version, or are empty.
    if (session.kreadconfig.empty() || session.kwriteconfig.empty()) {
        session.kreadconfig = findProgram(folders, "kreadconfig5");
        session.kwriteconfig = findProgram(folders, "kwriteconfig5");
    }
    session.dbusSend = findProgram(folders, "dbus-send");
    return session;
}

} // namespace quibex
