/*
 * Changes and restores the active network service's automatic proxy through networksetup,
 * recording the earlier setting in the restore file first. enable and restore take the change lock
 * and call setAsideDamagedRecord, so an undecodable record is renamed aside instead of blocking
 * them. putBack writes a record's values back. The record is written before any proxy change and
 * removed only after putBack, so a failure in between leaves it for a later run.
 */
#include "system/SystemProxy.hpp"

#include "system/HardwarePortList.hpp"
#include "system/PacAddress.hpp"
#include "system/Shell.hpp"
#include "system/platform/AtomicFile.hpp"
#include "system/platform/ChangeLock.hpp"
#include "system/platform/Paths.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quibex::SystemProxy {
namespace {

namespace fs = std::filesystem;

constexpr const char* networksetupPath = "/usr/sbin/networksetup";

Saved currentSetting(const std::string& service) {
    const std::string output = Shell::run(networksetupPath, {"-getautoproxyurl", service});
    Saved saved;
    saved.service = service;
    // An empty value or "(null)" counts as no URL, so putBack then sets only the on/off state.
    if (auto url = lineValue("URL: ", output); url && !url->empty() && *url != "(null)")
        saved.url = std::move(url);
    // A missing "Enabled: " line compares unequal to "Yes" and reads as disabled.
    saved.enabled = lineValue("Enabled: ", output) == "Yes";
    return saved;
}

void putBack(const Saved& saved) {
    if (saved.url)
        Shell::networksetup({"-setautoproxyurl", saved.service, *saved.url});
    Shell::networksetup({"-setautoproxystate", saved.service, saved.enabled ? "on" : "off"});
}

// The restore file as a record: nothing when it is missing; throws std::system_error when it can't be
// read for another reason.
struct StoredRecord {
    bool exists = false;
    std::optional<Saved> record; // absent for a damaged file
};

StoredRecord readStoredRecord() {
    std::string text;
    try {
        text = readWholeFile(Paths::restoreFile());
    } catch (const std::system_error& error) {
        // Only a missing file counts as no record; every other read error reaches the caller.
        if (error.code().value() == ENOENT)
            return {};
        throw;
    }
    return {true, decodeRestoreRecord(text)};
}

// The first free name beside the restore file for a damaged copy.
fs::path damagedName() {
    const fs::path folder = Paths::restoreFile().parent_path();
    // Candidates run "system-proxy-restore.damaged.json", then "...damaged-2.json",
    // "...damaged-3.json" and so on. A name whose existence check fails is skipped rather than
    // risk overwriting it.
    for (int number = 1;; ++number) {
        const std::string suffix = number == 1 ? "" : "-" + std::to_string(number);
        fs::path candidate = folder / ("system-proxy-restore.damaged" + suffix + ".json");
        std::error_code error;
        if (!fs::exists(candidate, error) && !error)
            return candidate;
    }
}

ChangeLock takeLock() {
    return ChangeLock(Paths::changeLockFile(), changePatience);
}

} // namespace

bool hasSavedSettings() {
    std::error_code error;
    return fs::exists(Paths::restoreFile(), error);
}

std::string activeService() {
    const std::string route = Shell::run("/sbin/route", {"-n", "get", "default"});
    const std::optional<std::string> interface = lineValue("interface: ", route);
    if (!interface)
        throw Shell::Failure("route", 0, "This Mac has no default network route.");
    const std::string ports = Shell::run(networksetupPath, {"-listallhardwareports"});
    std::optional<std::string> service = HardwarePortList::serviceUsing(*interface, ports);
    if (!service)
        throw Shell::Failure("networksetup", 0, "No network service uses " + *interface + ".");
    return std::move(*service);
}

std::optional<fs::path> setAsideDamagedRecord() {
    if (!hasSavedSettings())
        return std::nullopt;
    ChangeLock lock(Paths::changeLockFile(), changePatience);
    const StoredRecord stored = readStoredRecord();
    // Only an existing file that no longer decodes is set aside; a missing or readable record
    // returns nothing.
    if (!stored.exists || stored.record)
        return std::nullopt;
    const fs::path aside = damagedName();
    fs::rename(Paths::restoreFile(), aside);
    // The lost record's change may still be in place: a setting pointing at this computer is turned
    // off rather than taken for the user's own.
    const std::string service = activeService();
    const Saved current = currentSetting(service);
    // Only an enabled setting with a URL on this computer is switched off; the URL itself is left
    // as it is.
    if (current.enabled && current.url && PacAddress::pointsAtThisComputer(*current.url))
        Shell::networksetup({"-setautoproxystate", service, "off"});
    return aside;
}

void enable(const std::string& pacAddress) {
    if (!PacAddress::isUsable(pacAddress))
        throw Shell::Failure("pacURL", 0, "Quibex sent no usable PAC address: " + pacAddress);
    const ChangeLock lock = takeLock();
    const std::string service = activeService();
    // The return value is ignored: after a set-aside no record exists, so the current setting is
    // recorded below.
    setAsideDamagedRecord();
    std::optional<Saved> saved = readStoredRecord().record;
    // A record made for another service is put back and removed first, so the file never describes
    // two services at once.
    if (saved && saved->service != service) {
        // One record, one service: the first one goes back before the second one changes.
        putBack(*saved);
        fs::remove(Paths::restoreFile());
        saved.reset();
    }
    // Recording only when no record exists keeps the user's own setting: a second enable would
    // otherwise record Quibex's PAC address as the one to restore.
    if (!saved)
        writeFileAtomically(Paths::restoreFile(), encodeRestoreRecord(currentSetting(service)), 0600, 0700);
    // The URL is set before the state is turned on, so the proxy is never switched on with the old
    // address.
    Shell::networksetup({"-setautoproxyurl", service, pacAddress});
    Shell::networksetup({"-setautoproxystate", service, "on"});
}

void restore() {
    if (!hasSavedSettings())
        return;
    const ChangeLock lock = takeLock();
    // A set-aside record leaves nothing to put back, and a local setting has already been switched
    // off, so restore stops here.
    if (setAsideDamagedRecord())
        return;
    const std::optional<Saved> saved = readStoredRecord().record;
    if (!saved)
        return;
    putBack(*saved);
    // The file is removed only after putBack returns, so a throwing command leaves it for the next
    // call.
    fs::remove(Paths::restoreFile());
}

} // namespace quibex::SystemProxy
