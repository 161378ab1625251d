#include "system/desktop/DesktopProxy.hpp"

#include "system/PacAddress.hpp"
#include "system/RestoreRecords.hpp"
#include "system/Shell.hpp"
#include "system/formats/GVariantText.hpp"
#include "system/formats/ProxyChangePlan.hpp"
#include "system/formats/RestoreRecord.hpp"
#include "system/host/AtomicFile.hpp"
#include "system/host/ChangeLock.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quibex::DesktopProxy {
namespace {

// Changes of the desktop's setting exclude each other across processes exactly as the Mac's do: the
// same lock, inherited by the commands run under it.
ChangeLock takeLock(const Locations& locations) {
    return ChangeLock(locations.changeLockFile, changePatience);
}

// KDE's ProxyType for "use proxy auto-configuration URL", and for no proxy.
constexpr const char* kdeAutomatic = "2";
constexpr const char* kdeNone = "0";

// In a C locale gsettings prints every character beyond ASCII as "?", and Qt's tools may misread
// their arguments; the setting's values are UTF-8 either way.
Shell::Environment utf8Locale() {
    return {{"LC_ALL", "C.UTF-8"}};
}

bool knownMode(const DesktopProxyRecord& record) {
    if (record.backend == DesktopProxyBackend::gnome)
        return record.mode == "none" || record.mode == "manual" || record.mode == "auto";
    // KDE's ProxyType: none at all, or 0 (no proxy) to 4 (the environment's variables).
    return !record.mode ||
           (record.mode->size() == 1 && record.mode->front() >= '0' && record.mode->front() <= '4');
}

std::string program(const std::filesystem::path& path, const char* name) {
    if (path.empty())
        throw Shell::Failure(name, 0,
                             std::string(name) +
                                 " isn't installed, so the desktop's proxy setting can't be changed.");
    return path.string();
}

// gsettings reads an unquoted argument as a plain string unless it looks like GVariant text; anything
// that might (quotes, a leading symbol) is handed over as a literal so it comes back unchanged.
// (gsettings takes no "--"; a value never reaches it starting with "-" unquoted.)
std::string gsettingsString(const std::string& value) {
    const bool plain = value.empty() || (std::isalpha(static_cast<unsigned char>(value.front())) &&
                                         value.find_first_of("'\"") == std::string::npos);
    return plain ? value : GVariantText::quoteString(value);
}

std::string gsettingsGet(const DesktopSession& session, const char* key) {
    const std::string output = Shell::readLine(program(session.gsettings, "gsettings"),
                                               {"get", gnomeSchema, key}, Shell::commandLimit, utf8Locale());
    std::optional<std::string> value = GVariantText::parseString(output);
    if (!value)
        throw Shell::Failure("gsettings", 0, "Unexpected value of " + std::string(key) + ": " + output);
    return *value;
}

// An administrator's lock (dconf) makes a key read-only: routing is refused before anything changes.
bool gsettingsWritable(const DesktopSession& session, const char* key) {
    return Shell::readLine(program(session.gsettings, "gsettings"), {"writable", gnomeSchema, key},
                           Shell::commandLimit, utf8Locale()) == "true";
}

void gsettingsSet(const DesktopSession& session, const char* key, const std::string& value) {
    Shell::run(program(session.gsettings, "gsettings"), {"set", gnomeSchema, key, value}, Shell::commandLimit,
               utf8Locale());
}

std::string kdeRead(const DesktopSession& session, const char* key) {
    return Shell::readLine(program(session.kreadconfig, "kreadconfig"),
                           {"--file", kdeFile, "--group", kdeGroup, "--key", key}, Shell::commandLimit,
                           utf8Locale());
}

// The value follows "--": kwriteconfig would take one starting with "-" for an option ("--delete").
void kdeWrite(const DesktopSession& session, const char* key, const std::optional<std::string>& value) {
    const std::string tool = program(session.kwriteconfig, "kwriteconfig");
    if (value)
        Shell::run(tool, {"--file", kdeFile, "--group", kdeGroup, "--key", key, "--", *value},
                   Shell::commandLimit, utf8Locale());
    else
        Shell::run(tool, {"--file", kdeFile, "--group", kdeGroup, "--key", key, "--delete"},
                   Shell::commandLimit, utf8Locale());
}

// Running KDE programs read kioslaverc again when told to; without a session bus there is no one to tell.
// dbus-send takes no "--"; its operands here are fixed words.
void tellKdeToReparse(const DesktopSession& session) {
    if (session.dbusSend.empty() || !session.sessionBus)
        return;
    try {
        Shell::run(session.dbusSend.string(),
                   {"--session", "--type=signal", "/KIO/Scheduler",
                    "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
                   reparseLimit, utf8Locale());
    } catch (const std::exception&) {
        // Best effort: programs started from now on read the new setting anyway.
    }
}

std::optional<std::string> present(std::string value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

// The automatic mode each backend's change writes.
std::string automaticMode(DesktopProxyBackend backend) {
    return backend == DesktopProxyBackend::kde ? kdeAutomatic : "auto";
}

// The setting's two keys, one command each.
std::optional<std::string> readMode(DesktopProxyBackend backend, const DesktopSession& session) {
    if (backend == DesktopProxyBackend::kde)
        return present(kdeRead(session, "ProxyType"));
    return gsettingsGet(session, "mode");
}

std::optional<std::string> readUrl(DesktopProxyBackend backend, const DesktopSession& session) {
    if (backend == DesktopProxyBackend::kde)
        return present(kdeRead(session, "Proxy Config Script"));
    return present(gsettingsGet(session, "autoconfig-url"));
}

ProxyValues readValues(DesktopProxyBackend backend, const DesktopSession& session) {
    return {readMode(backend, session), readUrl(backend, session)};
}

void writeUrl(DesktopProxyBackend backend, const DesktopSession& session,
              const std::optional<std::string>& url) {
    if (backend == DesktopProxyBackend::kde)
        kdeWrite(session, "Proxy Config Script", url);
    else
        gsettingsSet(session, "autoconfig-url", gsettingsString(url.value_or("")));
}

void writeMode(DesktopProxyBackend backend, const DesktopSession& session,
               const std::optional<std::string>& mode) {
    if (backend == DesktopProxyBackend::kde)
        kdeWrite(session, "ProxyType", mode);
    else
        gsettingsSet(session, "mode", mode.value_or("none"));
}

// The mode a record puts back (GNOME's records always carry one; an absent one is read from "enabled").
std::optional<std::string> recordedMode(const DesktopProxyRecord& record) {
    if (record.backend == DesktopProxyBackend::gnome && !record.mode)
        return std::string(record.enabled ? "auto" : "none");
    return record.mode;
}

ProxyValues originalOf(const DesktopProxyRecord& record) {
    return {recordedMode(record), record.url};
}

std::string describe(const std::optional<std::string>& value) {
    return value ? "\u201C" + *value + "\u201D" : std::string("unset");
}

// The setting read back after the helper's writes must be what was asked for, key by key: a tool
// that reports success without writing (gsettings when dconf can't commit) is caught here.
void checkReadBack(DesktopProxyBackend backend, const DesktopSession& session, const KeyTarget& mode,
                   const KeyTarget& url) {
    if (!mode && !url)
        return;
    const ProxyValues now = readValues(backend, session);
    if ((mode && now.mode != *mode) || (url && now.url != *url))
        throw Shell::Failure(backend == DesktopProxyBackend::kde ? "kwriteconfig" : "gsettings", 0,
                             "The desktop\u2019s proxy setting didn\u2019t take the change: its mode is " +
                                 describe(now.mode) + " and its address " + describe(now.url) + ".");
}

// Records of an earlier release say nothing of what it wrote: its change was automatic at an address
// on this computer, and anything else is the user's.
bool isOwnChangeOfEarlierRelease(const DesktopProxyRecord& record, const ProxyValues& now) {
    const bool modeOurs = now.mode == automaticMode(record.backend) || now.mode == recordedMode(record);
    const bool addressOurs = now.url == record.url || (now.url && PacAddress::pointsAtThisComputer(*now.url));
    return modeOurs && addressOurs;
}

DesktopProxyRecord* recordOf(std::vector<RestoreEntry>& entries, DesktopProxyBackend backend) {
    for (RestoreEntry& entry : entries)
        if (auto* record = std::get_if<DesktopProxyRecord>(&entry);
            record != nullptr && record->backend == backend)
            return record;
    return nullptr;
}

void setOriginal(DesktopProxyRecord& record, const ProxyValues& original) {
    record.mode = original.mode;
    record.url = original.url;
    record.enabled = original.mode == automaticMode(record.backend);
}

DesktopProxyRecord recordOfSetting(DesktopProxyBackend backend, const ProxyValues& values) {
    DesktopProxyRecord record;
    record.backend = backend;
    record.setting = backend == DesktopProxyBackend::kde ? kdeFile : gnomeSchema;
    setOriginal(record, values);
    return record;
}

} // namespace

bool isUsableRecord(std::string_view text) {
    const std::optional<std::vector<RestoreEntry>> entries = decodeRestoreEntries(text);
    if (!entries)
        return false;
    return std::all_of(entries->begin(), entries->end(), [](const RestoreEntry& entry) {
        const auto* record = std::get_if<DesktopProxyRecord>(&entry);
        return record == nullptr || knownMode(*record);
    });
}

std::optional<std::filesystem::path> setAsideDamagedRecord(const std::vector<DesktopProxyBackend>& backends,
                                                           const DesktopSession& session,
                                                           const Locations& locations) {
    if (!RestoreRecords::exist(locations.restoreFile))
        return std::nullopt;
    const ChangeLock lock = takeLock(locations);
    std::optional<std::filesystem::path> aside =
        RestoreRecords::setAsideDamaged(locations.restoreFile, isUsableRecord);
    if (!aside)
        return aside;
    // The lost record's change may still be in place: a setting pointing at this computer is switched
    // off rather than taken for the user's own, unless another record still covers it.
    std::vector<RestoreEntry> remaining =
        RestoreRecords::read(locations.restoreFile).value_or(std::vector<RestoreEntry>{});
    for (DesktopProxyBackend backend : backends) {
        if (recordOf(remaining, backend) != nullptr)
            continue;
        const DesktopProxyRecord now = current(backend, session);
        if (!(now.enabled && now.url && PacAddress::pointsAtThisComputer(*now.url)))
            continue;
        if (backend == DesktopProxyBackend::kde) {
            kdeWrite(session, "ProxyType", std::string(kdeNone));
            tellKdeToReparse(session);
        } else {
            gsettingsSet(session, "mode", "none");
        }
    }
    return aside;
}

DesktopProxyRecord current(DesktopProxyBackend backend, const DesktopSession& session) {
    return recordOfSetting(backend, readValues(backend, session));
}

void enable(const std::vector<DesktopProxyBackend>& backends, const DesktopSession& session,
            const Locations& locations, const std::string& pacAddress) {
    const ChangeLock lock = takeLock(locations);
    for (DesktopProxyBackend backend : backends)
        if (backend == DesktopProxyBackend::gnome)
            for (const char* key : {"mode", "autoconfig-url"})
                if (!gsettingsWritable(session, key))
                    throw Shell::Failure("gsettings", 0,
                                         std::string("An administrator has locked the desktop\u2019s proxy "
                                                     "setting (") +
                                             gnomeSchema + " " + key +
                                             " can\u2019t be written), so it can\u2019t point at Quibex.");
    std::vector<RestoreEntry> entries =
        RestoreRecords::read(locations.restoreFile).value_or(std::vector<RestoreEntry>{});
    // Every setting's record says "changing" before the first of them changes.
    for (DesktopProxyBackend backend : backends) {
        const ProxyValues now = readValues(backend, session);
        DesktopProxyRecord* record = recordOf(entries, backend);
        if (record == nullptr) {
            entries.emplace_back(recordOfSetting(backend, now));
            record = &std::get<DesktopProxyRecord>(entries.back());
        } else if (record->change) {
            setOriginal(*record, originalForNextChange(originalOf(*record),
                                                       {automaticMode(backend), record->change->wrote},
                                                       record->change->phase, now));
        } else if (!isOwnChangeOfEarlierRelease(*record, now)) {
            setOriginal(*record, now);
        }
        record->change = OwnChange{ChangePhase::changing, pacAddress};
    }
    RestoreRecords::write(locations.restoreFile, entries);
    for (DesktopProxyBackend backend : backends) {
        writeUrl(backend, session, pacAddress);
        writeMode(backend, session, automaticMode(backend));
        if (backend == DesktopProxyBackend::kde)
            tellKdeToReparse(session);
        checkReadBack(backend, session, KeyTarget(automaticMode(backend)), KeyTarget(pacAddress));
        recordOf(entries, backend)->change->phase = ChangePhase::routed;
        RestoreRecords::write(locations.restoreFile, entries);
    }
}

bool putBack(const DesktopProxyRecord& record, const DesktopSession& session,
             const std::function<void(const DesktopProxyRecord&)>& progress) {
    const ProxyValues now = readValues(record.backend, session);
    PutBackPlan plan;
    if (record.change)
        plan = planPutBack(originalOf(record), {automaticMode(record.backend), record.change->wrote},
                           record.change->phase, now);
    else if (isOwnChangeOfEarlierRelease(record, now))
        plan = planPutBack(originalOf(record), {}, ChangePhase::puttingBack, now);
    else
        return false;
    if (plan.writesNothing())
        return !plan.usersSettingKept;
    const bool routed = record.change && record.change->phase == ChangePhase::routed;
    DesktopProxyRecord puttingBack = record;
    puttingBack.change =
        OwnChange{ChangePhase::puttingBack, record.change ? record.change->wrote : std::string()};
    progress(puttingBack);
    // Once routed, a key the user changes while this runs is theirs too: each key after the first
    // is read again right before it is written (the first follows the read above at once).
    bool kept = plan.usersSettingKept;
    bool wroteBefore = false;
    auto stillAsRead = [&](KeyTarget& target, auto read, const std::optional<std::string>& asRead) {
        if (target && routed && wroteBefore && read(record.backend, session) != asRead) {
            target.reset();
            kept = true;
        }
        wroteBefore = wroteBefore || target.has_value();
        return target.has_value();
    };
    if (stillAsRead(plan.url, readUrl, now.url))
        writeUrl(record.backend, session, *plan.url);
    if (stillAsRead(plan.mode, readMode, now.mode))
        writeMode(record.backend, session, *plan.mode);
    if (record.backend == DesktopProxyBackend::kde)
        tellKdeToReparse(session);
    checkReadBack(record.backend, session, plan.mode, plan.url);
    return !kept;
}

} // namespace quibex::DesktopProxy
