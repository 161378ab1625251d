#pragma once
// A Linux desktop's own automatic-proxy setting: GNOME's org.gnome.system.proxy through gsettings,
// KDE Plasma's kioslaverc "Proxy Settings" through kreadconfig/kwriteconfig. Like the Mac's setting,
// the previous one is recorded in the restore file before the first change, and putting back restores
// the exact previous mode and address, then deletes the file. Every command goes through Shell, so it
// is reported to the bound observer exactly as run; every one runs in a UTF-8 locale, so addresses
// beyond ASCII are read and written as they are. Synchronous; callers never overlap two calls.
//
// One change can touch several settings (on KDE, GNOME's too, which Firefox and GTK programs read):
// each has its own record in the restore file (encodeRestoreEntries), and records this session has
// no tools for are kept there untouched for a session that has.

#include "system/formats/DesktopProxyRecord.hpp"
#include "system/linux/DesktopSession.hpp"
#include "system/linux/Locations.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::DesktopProxy {

inline constexpr const char* gnomeSchema = "org.gnome.system.proxy";
inline constexpr const char* kdeFile = "kioslaverc";
inline constexpr const char* kdeGroup = "Proxy Settings";

// How long the best-effort signal that makes running KDE programs read kioslaverc again may take: a
// session bus that never answers must hold neither routing nor quitting.
inline constexpr std::chrono::milliseconds reparseLimit = std::chrono::seconds(2);

// The desktop's setting as it is now, as the restore file records it.
DesktopProxyRecord current(DesktopProxyBackend backend, const DesktopSession& session);

// Whether the restore file's text holds only records this machine understands: desktop records with
// a known backend and a mode that backend has (GNOME: none, manual or auto; KDE: none recorded, or
// ProxyType 0 to 4), and complete Mac records (those without "backend").
bool isUsableRecord(std::string_view text);

// Whether the setting `now` is still the helper's own change of `record`'s setting: switched to the
// automatic proxy at an address on this computer (where Quibex serves its PAC file), or a state that
// change leaves half-way (only the address or only the mode changed, or nothing yet). Anything else
// is the user's later choice.
bool isOwnChange(const DesktopProxyRecord& record, const DesktopProxyRecord& now);

// A restore file that is no usable record protects nothing: it is set aside (RestoreFile), and a
// setting of each of `backends` still pointing at this computer with no record of its own is switched
// off, since it was most likely left by the run whose record was lost. Returns the new name of the
// damaged file, or nothing. Holds the change lock. Throws a command's error or the file's.
std::optional<std::filesystem::path> setAsideDamagedRecord(const std::vector<DesktopProxyBackend>& backends,
                                                           const DesktopSession& session,
                                                           const Locations& locations);

// Holds the change lock (Locations::changeLockFile) while it works, as the Mac's changes do. Records
// the current setting of each of `backends` that has no record yet (other records stay as they are),
// then sets the PAC address and switches each to it. The caller has checked the address
// (Machine::canRouteTo) and set a damaged restore file aside under the same lock (Machine::routeTo
// does both); a file that is still no record is replaced by the new records. Throws the command's
// error, or the file's (nothing changed then).
void enable(const std::vector<DesktopProxyBackend>& backends, const DesktopSession& session,
            const Locations& locations, const std::string& pacAddress);

// Puts back the recorded mode and address through the record's own backend, unless the setting has
// since become the user's own (isOwnChange): then nothing is changed and the result is false. The
// caller holds the change lock and keeps the restore file. Throws a command's error.
bool putBack(const DesktopProxyRecord& record, const DesktopSession& session);

} // namespace quibex::DesktopProxy
