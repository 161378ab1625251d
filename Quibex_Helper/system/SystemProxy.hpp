#pragma once
// The automatic proxy (PAC address) of the Mac's active network service, and putting it back.
// Before the first change the previous setting is recorded in the restore file
// (Paths::restoreFile()); the file exists exactly while a change has not been put back, so it
// survives a crash and a later run can restore. Every command goes through Shell, so it is reported
// to the bound command observer. All calls are synchronous and block while their commands run;
// callers must not run two of these operations at the same time (in one process or across processes).

#include "system/LineValue.hpp"
#include "system/RestoreRecord.hpp"

#include <string>

namespace quibex::SystemProxy {

// Whether the restore file exists. Never throws; cheap enough for the main thread.
bool hasSavedSettings();

// The network service carrying the default route (/sbin/route -n get default, then
// /usr/sbin/networksetup -listallhardwareports). Throws Shell::Failure ("route" or "networksetup",
// status 0) when there is no default route or no service uses its interface, or the command's error.
std::string activeService();

// Records the current setting when no restore file exists (a file already there is kept), then points
// the active service's automatic proxy at `pacAddress` and turns it on, each change with the
// administrator fallback. Throws the command's error, or std::system_error / filesystem errors when
// the restore file cannot be written (nothing has been changed then).
void enable(const std::string& pacAddress);

// Puts back what the restore file records and deletes the file. Does nothing when the file is missing
// or damaged (a damaged file stays). Throws a command's error or the deletion's error; the file then
// stays, so a later call tries again.
void restore();

} // namespace quibex::SystemProxy
