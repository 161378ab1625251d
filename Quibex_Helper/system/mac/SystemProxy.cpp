#include "system/mac/SystemProxy.hpp"

#include "system/PacAddress.hpp"
#include "system/RestoreRecords.hpp"
#include "system/Shell.hpp"
#include "system/mac/MacShell.hpp"
#include "system/formats/HardwarePortList.hpp"
#include "system/host/AtomicFile.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/RestoreFile.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

namespace quibex::SystemProxy {
namespace {

namespace fs = std::filesystem;

constexpr const char* networksetupPath = "/usr/sbin/networksetup";

Saved currentSetting(const Locations& mac, const std::string& service) {
    const std::string output = MacShell::run(mac, networksetupPath, {"-getautoproxyurl", service});
    Saved saved;
    saved.service = service;
    if (auto url = lineValue("URL: ", output); url && !url->empty() && *url != "(null)")
        saved.url = std::move(url);
    saved.enabled = lineValue("Enabled: ", output) == "Yes";
    return saved;
}

ProxyValues values(const Saved& saved) {
    return {std::string(saved.enabled ? "on" : "off"), saved.url};
}

// The restore file's record, if it holds one of the Mac's; nothing when there is no file. Throws
// std::system_error when it can't be read.
std::optional<Saved> storedRecord(const Locations& mac) {
    const std::optional<std::string> text = RestoreFile::read(mac.restoreFile);
    if (!text)
        return std::nullopt;
    return decodeRestoreRecord(*text);
}

void store(const Locations& mac, const Saved& saved) {
    writeFileAtomically(mac.restoreFile, encodeRestoreRecord(saved), 0600, 0700);
}

// The setting read back after the helper's writes must be what was asked for, key by key.
void checkReadBack(const Locations& mac, const std::string& service, const KeyTarget& mode,
                   const KeyTarget& url) {
    const ProxyValues now = values(currentSetting(mac, service));
    if ((mode && now.mode != *mode) || (url && now.url != *url))
        throw Shell::Failure("networksetup", 0,
                             service + "\u2019s automatic proxy didn\u2019t take the change: it is " +
                                 now.mode.value_or("off") + " at " + now.url.value_or("no address") + ".");
}

// Records of an earlier release say nothing of what it wrote: its change was at an address on this
// computer, so anything else there is the user's.
bool isOwnChangeOfEarlierRelease(const Saved& saved, const Saved& now) {
    const bool stateOurs = now.enabled || now.enabled == saved.enabled;
    const bool addressOurs = now.url == saved.url || (now.url && PacAddress::pointsAtThisComputer(*now.url));
    return stateOurs && addressOurs;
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
    const std::string route = MacShell::run(mac, "/sbin/route", {"-n", "get", "default"});
    const std::optional<std::string> interface = lineValue("interface: ", route);
    if (!interface)
        throw Shell::Failure("route", 0, "This Mac has no default network route.");
    const std::string ports = MacShell::run(mac, networksetupPath, {"-listallhardwareports"});
    std::optional<std::string> service = HardwarePortList::serviceUsing(*interface, ports);
    if (!service)
        throw Shell::Failure("networksetup", 0, "No network service uses " + *interface + ".");
    return std::move(*service);
}

std::optional<fs::path> setAsideDamagedRecord(const Locations& mac) {
    if (!RestoreRecords::exist(mac.restoreFile))
        return std::nullopt;
    const ChangeLock lock = takeLock(mac);
    // Each record file (a desktop's companions too) that holds no record goes aside.
    const std::optional<fs::path> aside = RestoreRecords::setAsideDamaged(
        mac.restoreFile, [](std::string_view text) { return decodeRestoreEntries(text).has_value(); });
    if (!aside)
        return std::nullopt;
    // The lost record's change may still be in place: a setting pointing at this computer is turned
    // off rather than taken for the user's own.
    const std::string service = activeService(mac);
    const Saved current = currentSetting(mac, service);
    if (current.enabled && current.url && PacAddress::pointsAtThisComputer(*current.url))
        MacShell::networksetup(mac, {"-setautoproxystate", service, "off"});
    return aside;
}

void enable(const Locations& mac, const std::string& pacAddress) {
    const ChangeLock lock = takeLock(mac);
    const std::string service = activeService(mac);
    std::optional<Saved> saved = storedRecord(mac);
    if (saved && saved->service != service) {
        // One record, one service: the first one goes back before the second one changes.
        putBack(mac, *saved, [&mac](const Saved& progress) { store(mac, progress); });
        fs::remove(mac.restoreFile);
        saved.reset();
    }
    const Saved now = currentSetting(mac, service);
    const ProxyValues wrote{std::string("on"), pacAddress};
    Saved record = now;
    if (saved && saved->change) {
        const ProxyValues original = originalForNextChange(
            values(*saved), {std::string("on"), saved->change->wrote}, saved->change->phase, values(now));
        record.url = original.url;
        record.enabled = original.mode == "on";
    } else if (saved && isOwnChangeOfEarlierRelease(*saved, now)) {
        record = *saved;
    }
    record.change = OwnChange{ChangePhase::changing, pacAddress};
    store(mac, record);
    MacShell::networksetup(mac, {"-setautoproxyurl", service, pacAddress});
    MacShell::networksetup(mac, {"-setautoproxystate", service, "on"});
    checkReadBack(mac, service, wrote.mode, wrote.url);
    record.change->phase = ChangePhase::routed;
    store(mac, record);
}

bool putBack(const Locations& mac, const Saved& saved, const std::function<void(const Saved&)>& progress) {
    const Saved now = currentSetting(mac, saved.service);
    PutBackPlan plan;
    if (saved.change) {
        plan = planPutBack(values(saved), {std::string("on"), saved.change->wrote}, saved.change->phase,
                           values(now));
    } else if (isOwnChangeOfEarlierRelease(saved, now)) {
        plan = planPutBack(values(saved), {}, ChangePhase::puttingBack, values(now));
    } else {
        return false;
    }
    // Without a recorded address the service keeps the one the helper set, turned off if it was off.
    if (plan.url && !*plan.url)
        plan.url.reset();
    if (plan.writesNothing())
        return !plan.usersSettingKept;
    const bool routed = saved.change && saved.change->phase == ChangePhase::routed;
    Saved record = saved;
    record.change = OwnChange{ChangePhase::puttingBack, saved.change ? saved.change->wrote : std::string()};
    progress(record);
    // Once routed, a key the user changes while this runs is theirs too: each key after the first
    // is read again right before it is written (the first follows the read above at once).
    bool kept = plan.usersSettingKept;
    bool wroteBefore = false;
    auto stillAsRead = [&](KeyTarget& target, std::optional<std::string> ProxyValues::*member) {
        if (target && routed && wroteBefore &&
            values(currentSetting(mac, saved.service)).*member != values(now).*member) {
            target.reset();
            kept = true;
        }
        wroteBefore = wroteBefore || target.has_value();
        return target.has_value();
    };
    if (stillAsRead(plan.url, &ProxyValues::url))
        MacShell::networksetup(mac, {"-setautoproxyurl", saved.service, **plan.url});
    if (stillAsRead(plan.mode, &ProxyValues::mode))
        MacShell::networksetup(mac, {"-setautoproxystate", saved.service, **plan.mode});
    checkReadBack(mac, saved.service, plan.mode, plan.url);
    return !kept;
}

} // namespace quibex::SystemProxy
