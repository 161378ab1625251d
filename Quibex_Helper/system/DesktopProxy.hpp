#pragma once
// A Linux desktop's own automatic-proxy setting: GNOME's org.gnome.system.proxy through gsettings,
// KDE Plasma's kioslaverc "Proxy Settings" through kreadconfig/kwriteconfig. Like the Mac's setting,
// the previous one is recorded in the restore file before the first change, and putting back restores
// the exact previous mode and address, then deletes the file. Every command goes through Shell, so it
// is reported to the bound observer exactly as run. Synchronous; callers never overlap two calls.

#include "system/formats/DesktopProxyRecord.hpp"
#include "system/platform/DesktopSession.hpp"
#include "system/platform/Locations.hpp"

#include <filesystem>
#include <string>

namespace quibex::DesktopProxy {

inline constexpr const char* gnomeSchema = "org.gnome.system.proxy";
inline constexpr const char* kdeFile = "kioslaverc";
inline constexpr const char* kdeGroup = "Proxy Settings";

// The desktop's setting as it is now, as the restore file records it.
DesktopProxyRecord current(DesktopProxyBackend backend, const DesktopSession& session);

// Both hold the change lock (Locations::changeLockFile) while they work, as the Mac's changes do.
// Records the current setting in the restore file unless it exists, then sets the PAC address and
// switches the desktop to it. Throws the command's error, or the file's (nothing changed then).
void enable(DesktopProxyBackend backend, const DesktopSession& session, const Locations& locations,
            const std::string& pacAddress);

// Puts back the recorded mode and address through the record's own backend, then deletes the restore
// file. Throws a command's error; the file then stays.
void restore(const DesktopProxyRecord& record, const DesktopSession& session, const Locations& locations);

} // namespace quibex::DesktopProxy
