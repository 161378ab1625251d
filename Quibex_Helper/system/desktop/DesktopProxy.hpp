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
#include "system/desktop/DesktopSession.hpp"
#include "system/host/Locations.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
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

// A restore file that is no usable record protects nothing: it is set aside (RestoreFile), and a
// setting of each of `backends` still pointing at this computer with no record of its own is switched
// off, since it was most likely left by the run whose record was lost. Returns the new name of the
// damaged file, or nothing. Holds the change lock. Throws a command's error or the file's.
std::optional<std::filesystem::path> setAsideDamagedRecord(const std::vector<DesktopProxyBackend>& backends,
                                                           const DesktopSession& session,
                                                           const Locations& locations);

// Holds the change lock (Locations::changeLockFile) while it works, as the Mac's changes do. Refuses
// a GNOME setting an administrator has locked before anything changes. Records each setting of
// `backends` in its changing phase with the address to be written (the current setting as the
// original when it has no record yet, else the recorded original with what the user has changed
// since: originalForNextChange), then points each at the PAC address, reads it back, and records it
// routed. The caller has checked the address (Machine::canRouteTo) and set a damaged restore file
// aside under the same lock (Machine::routeTo does both). Throws the command's error, a Failure
// (status 0) when a setting reads back otherwise than written, or the file's error.
void enable(const std::vector<DesktopProxyBackend>& backends, const DesktopSession& session,
            const Locations& locations, const std::string& pacAddress);

// Puts back the record's setting through its own backend by planPutBack: keys still holding what
// the helper wrote (or every key, while the helper's own change or put-back is unfinished) go back
// to the original, keys already right are not written, and keys the user has changed since are kept
// (the result is then false). Before the first write `progress` is given the record in its
// putting-back phase, to be stored; after the writes the setting is read back. The caller holds the
// change lock. Throws a command's error or a Failure (status 0) when the setting reads back
// otherwise than written; the record then stays for a later try.
bool putBack(const DesktopProxyRecord& record, const DesktopSession& session,
             const std::function<void(const DesktopProxyRecord&)>& progress);

} // namespace quibex::DesktopProxy
