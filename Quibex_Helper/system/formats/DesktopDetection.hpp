#pragma once
// Which desktop proxy setting a Linux session has: GNOME's (shared by Unity, Budgie, Cinnamon and
// Pantheon), KDE Plasma's, or none the helper can change. Pure: the session's facts go in.

#include <string>
#include <string_view>

namespace quibex {

enum class DesktopProxyBackend { none, gnome, kde };

struct DesktopFacts {
    std::string currentDesktop; // XDG_CURRENT_DESKTOP, colon-separated
    std::string desktopSession; // DESKTOP_SESSION
    bool kdeFullSession = false;
    bool gnomeProxySchema = false; // org.gnome.system.proxy is installed
};

// KDE when a desktop name is KDE (or the session is a full KDE session), GNOME for the GNOME family,
// GNOME again for a named but unknown desktop where GNOME's proxy schema is installed; otherwise none
// (a bare X session, SSH, a server).
DesktopProxyBackend detectDesktopProxyBackend(const DesktopFacts& facts);

// "gnome" and "kde", as the restore file records them; nothing for any other word.
std::string_view backendName(DesktopProxyBackend backend);
DesktopProxyBackend backendNamed(std::string_view name);

} // namespace quibex
