#include "system/mac/SystemProxy.hpp"

#include "system/PacAddress.hpp"
#include "system/Shell.hpp"
#include "system/formats/HardwarePortList.hpp"
#include "system/linux/AtomicFile.hpp"
#include "system/linux/ChangeLock.hpp"
#include "system/linux/RestoreFile.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quibex::SystemProxy {
namespace {

namespace fs = std::filesystem;

constexpr const char* networksetupPath = "/usr/sbin/networksetup";

Saved currentSetting(const Locations& mac, const std::string& service) {
    const std::string output = Shell::runMacTool(mac, networksetupPath, {"-getautoproxyurl", service});
    Saved saved;
    saved.service = service;
    if (auto url = lineValue("URL: ", output); url && !url->empty() && *url != "(null)")
        saved.url = std::move(url);
    saved.enabled = lineValue("Enabled: ", output) == "Yes";
    return saved;
}

void setBack(const Locations& mac, const Saved& saved) {
    if (saved.url)
        Shell::networksetup(mac, {"-setautoproxyurl", saved.service, *saved.url});
    Shell::networksetup(mac, {"-setautoproxystate", saved.service, saved.enabled ? "on" : "off"});
}

// The restore file as a record: nothing when it is missing; throws std::system_error when it can't be
// read for another reason.
struct StoredRecord {
    bool exists = false;
    std::optional<Saved> record; // absent for a damaged file
};

StoredRecord readStoredRecord(const Locations& mac) {
    const std::optional<std::string> text = RestoreFile::read(mac.restoreFile);
    if (!text)
        return {};
    return {true, decodeRestoreRecord(*text)};
}

ChangeLock takeLock(const Locations& mac) {
    return ChangeLock(mac.changeLockFile, changePatience);
}

} // namespace

bool hasSavedSettings(const Locations& mac) {
    std::error_code error;
    return fs::exists(mac.restoreFile, error);
}

std::string activeService(const Locations& mac) {
    const std::string route = Shell::runMacTool(mac, "/sbin/route", {"-n", "get", "default"});
    const std::optional<std::string> interface = lineValue("interface: ", route);
    if (!interface)
        throw Shell::Failure("route", 0, "This Mac has no default network route.");
    const std::string ports = Shell::runMacTool(mac, networksetupPath, {"-listallhardwareports"});
    std::optional<std::string> service = HardwarePortList::serviceUsing(*interface, ports);
    if (!service)
        throw Shell::Failure("networksetup", 0, "No network service uses " + *interface + ".");
    return std::move(*service);
}

std::optional<fs::path> setAsideDamagedRecord(const Locations& mac) {
    if (!hasSavedSettings(mac))
        return std::nullopt;
    const ChangeLock lock = takeLock(mac);
    const std::optional<fs::path> aside = RestoreFile::setAsideUnless(
        mac.restoreFile, [](std::string_view text) { return decodeRestoreRecord(text).has_value(); });
    if (!aside)
        return std::nullopt;
    // The lost record's change may still be in place: a setting pointing at this computer is turned
    // off rather than taken for the user's own.
    const std::string service = activeService(mac);
    const Saved current = currentSetting(mac, service);
    if (current.enabled && current.url && PacAddress::pointsAtThisComputer(*current.url))
        Shell::networksetup(mac, {"-setautoproxystate", service, "off"});
    return aside;
}

void enable(const Locations& mac, const std::string& pacAddress) {
    const ChangeLock lock = takeLock(mac);
    const std::string service = activeService(mac);
    std::optional<Saved> saved = readStoredRecord(mac).record;
    if (saved && saved->service != service) {
        // One record, one service: the first one goes back before the second one changes.
        putBack(mac, *saved);
        fs::remove(mac.restoreFile);
        saved.reset();
    }
    if (!saved)
        writeFileAtomically(mac.restoreFile, encodeRestoreRecord(currentSetting(mac, service)), 0600, 0700);
    Shell::networksetup(mac, {"-setautoproxyurl", service, pacAddress});
    Shell::networksetup(mac, {"-setautoproxystate", service, "on"});
}

bool isOwnChange(const Saved& saved, const Saved& now) {
    const bool stateOurs = now.enabled || now.enabled == saved.enabled;
    const bool addressOurs = now.url == saved.url || (now.url && PacAddress::pointsAtThisComputer(*now.url));
    return stateOurs && addressOurs;
}

bool putBack(const Locations& mac, const Saved& saved) {
    if (!isOwnChange(saved, currentSetting(mac, saved.service)))
        return false;
    setBack(mac, saved);
    return true;
}

} // namespace quibex::SystemProxy
