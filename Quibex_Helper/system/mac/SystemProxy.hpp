#pragma once
// The automatic proxy (PAC address) of the Mac's active network service, and putting it back.
// Every call takes the simulated Mac's Locations: its tools, its restore file and its change lock.
// Before the first change the previous setting is recorded in the restore file
// (Locations::restoreFile); the file exists exactly while a change has not been put back, so it
// survives a crash and a later run can restore. Every command goes through Shell, so it is reported
// to the bound command observer. All calls are synchronous and block while their commands run.
//
// Changes never overlap: enable, restore and setAsideDamagedRecord each hold the ChangeLock
// (Locations::changeLockFile) while they work, waiting up to changePatience for it, so a change by
// another thread, by another helper process or by the commands of a helper that died meanwhile
// finishes first. A caller that already holds the lock on its thread keeps it throughout.

#include "system/formats/LineValue.hpp"
#include "system/formats/RestoreRecord.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/Locations.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quibex::SystemProxy {

// How long a change waits for another one to finish before it gives up (ChangeLock::Busy).
using quibex::changePatience;

// Whether the restore file exists. Never throws; cheap enough for the main thread.
bool hasSavedSettings(const Locations& mac);

// The network service carrying the default route (/sbin/route -n get default, then
// /usr/sbin/networksetup -listallhardwareports). Throws Shell::Failure ("route" or "networksetup",
// status 0) when there is no default route or no service uses its interface, or the command's error.
std::string activeService(const Locations& mac);

// A restore file that exists but is no record (empty, not JSON, a member missing or of the wrong
// type) protects nothing: it is renamed aside for the user (never deleted), and a setting of the
// active service that still points at this computer with no record of its own is turned off, since
// it was most likely left by the run whose record was lost. Returns the new name of the damaged
// file, or nothing when there was none. Throws like enable.
std::optional<std::filesystem::path> setAsideDamagedRecord(const Locations& mac);

// Points the active service's automatic proxy at `pacAddress` and turns it on, each change with the
// administrator fallback, then reads it back. First, under the lock: a record of another service (the
// Mac has switched networks) is put back and dropped; then the record is written in its changing
// phase with the address to be written: the current setting as the original when there was no
// record, else the recorded original with what the user has changed since (originalForNextChange).
// Once the setting reads back as written, the record says routed. The caller has checked the address
// (Machine::canRouteTo) and set a damaged restore file aside under the same lock (Machine::routeTo
// does both); a file that is still no record is replaced by the new one. Throws the command's error,
// ChangeLock::Busy, or std::system_error / filesystem errors when the restore file cannot be written
// (nothing has been changed then).
void enable(const Locations& mac, const std::string& pacAddress);

// Puts back what `saved` records, after reading the service's setting (-getautoproxyurl), by
// planPutBack: what the helper wrote goes back (-setautoproxyurl when the record has an address,
// -setautoproxystate), keys already right are not written, and keys the user has changed since are
// kept (the result is then false). Before the first write `progress` is given the record in its
// putting-back phase, to be stored; after the writes the setting is read back. The caller holds the
// lock. Throws a command's error, or a Failure ("networksetup", 0) when the setting read back is not
// what was written; the record then stays for a later try.
bool putBack(const Locations& mac, const Saved& saved, const std::function<void(const Saved&)>& progress);

} // namespace quibex::SystemProxy
