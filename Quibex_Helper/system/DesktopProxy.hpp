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
#include <optional>
#include <string>
#include <string_view>

namespace quibex::DesktopProxy {

inline constexpr const char* gnomeSchema = "org.gnome.system.proxy";
inline constexpr const char* kdeFile = "kioslaverc";
inline constexpr const char* kdeGroup = "Proxy Settings";

// The desktop's setting as it is now, as the restore file records it.
DesktopProxyRecord current(DesktopProxyBackend backend, const DesktopSession& session);

// Whether the restore file's text is a record this machine can put back: a desktop record with a known
// backend and a mode that backend has (GNOME: none, manual or auto; KDE: none recorded, or ProxyType 0
// to 4), or a complete Mac record (a file without "backend").
bool isUsableRecord(std::string_view text);

// A restore file that is no usable record protects nothing: it is set aside (RestoreFile), and a
// setting of `backend` still pointing at this computer with no record of its own is switched off,
// since it was most likely left by the run whose record was lost. Returns the new name of the damaged
// file, or nothing. Holds the change lock. Throws a command's error or the file's.
std::optional<std::filesystem::path>
setAsideDamagedRecord(DesktopProxyBackend backend, const DesktopSession& session, const Locations& locations);

// Both hold the change lock (Locations::changeLockFile) while they work, as the Mac's changes do.
// Sets a damaged restore file aside, records the current setting unless a record exists, then sets the PAC
// address and switches the desktop to it. Throws the command's error, or the file's (nothing changed then).
void enable(DesktopProxyBackend backend, const DesktopSession& session, const Locations& locations,
            const std::string& pacAddress);

// Puts back the recorded mode and address through the record's own backend, then deletes the restore
// file. Throws a command's error; the file then stays.
void restore(const DesktopProxyRecord& record, const DesktopSession& session, const Locations& locations);

} // namespace quibex::DesktopProxy
