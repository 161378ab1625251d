#pragma once
// What this login session says about its desktop, and where the programs that change a desktop's
// proxy setting are. Read once from the environment (in main) and passed down, like Locations.

#include <filesystem>
#include <string>

namespace quibex {

struct DesktopSession {
    std::string currentDesktop;    // $XDG_CURRENT_DESKTOP, a colon-separated list ("ubuntu:GNOME")
    std::string desktopSession;    // $DESKTOP_SESSION ("gnome", "plasma", …)
    bool kdeFullSession = false;   // $KDE_FULL_SESSION is "true"
    bool sessionBus = false;       // $DBUS_SESSION_BUS_ADDRESS is set, so a signal can reach the desktop
    bool gnomeProxySchema = false; // the schema org.gnome.system.proxy is installed

    // Found on $PATH; empty when missing. KDE's tools of version 6 are preferred over version 5.
    std::filesystem::path gsettings;
    std::filesystem::path kreadconfig;
    std::filesystem::path kwriteconfig;
    std::filesystem::path dbusSend;

    static DesktopSession fromEnvironment();

    bool operator==(const DesktopSession&) const = default;
};

} // namespace quibex
