#include "system/desktop/DesktopProxy.hpp"

#include "system/PacAddress.hpp"
#include "system/Shell.hpp"
#include "system/formats/GVariantText.hpp"
#include "system/formats/RestoreRecord.hpp"
#include "system/linux/AtomicFile.hpp"
#include "system/linux/ChangeLock.hpp"
#include "system/linux/RestoreFile.hpp"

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
    const std::string output = Shell::run(program(session.gsettings, "gsettings"), {"get", gnomeSchema, key},
                                          Shell::commandLimit, utf8Locale());
    std::optional<std::string> value = GVariantText::parseString(output);
    if (!value)
        throw Shell::Failure("gsettings", 0, "Unexpected value of " + std::string(key) + ": " + output);
    return *value;
}

void gsettingsSet(const DesktopSession& session, const char* key, const std::string& value) {
    Shell::run(program(session.gsettings, "gsettings"), {"set", gnomeSchema, key, value}, Shell::commandLimit,
               utf8Locale());
}

std::string kdeRead(const DesktopSession& session, const char* key) {
    return Shell::run(program(session.kreadconfig, "kreadconfig"),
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

void switchOn(DesktopProxyBackend backend, const DesktopSession& session, const std::string& pacAddress) {
    if (backend == DesktopProxyBackend::kde) {
        kdeWrite(session, "Proxy Config Script", pacAddress);
        kdeWrite(session, "ProxyType", std::string(kdeAutomatic));
        tellKdeToReparse(session);
    } else {
        gsettingsSet(session, "autoconfig-url", gsettingsString(pacAddress));
        gsettingsSet(session, "mode", "auto");
    }
}

// The mode a record puts back (GNOME's records always carry one; an absent one is read from "enabled").
std::optional<std::string> recordedMode(const DesktopProxyRecord& record) {
    if (record.backend == DesktopProxyBackend::gnome && !record.mode)
        return std::string(record.enabled ? "auto" : "none");
    return record.mode;
}

bool hasRecordOf(const std::vector<RestoreEntry>& entries, DesktopProxyBackend backend) {
    return std::any_of(entries.begin(), entries.end(), [backend](const RestoreEntry& entry) {
        const auto* record = std::get_if<DesktopProxyRecord>(&entry);
        return record != nullptr && record->backend == backend;
    });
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

bool isOwnChange(const DesktopProxyRecord& record, const DesktopProxyRecord& now) {
    const std::optional<std::string> automatic =
        std::string(record.backend == DesktopProxyBackend::kde ? kdeAutomatic : "auto");
    const bool modeOurs = now.mode == automatic || now.mode == recordedMode(record);
    const bool addressOurs = now.url == record.url || (now.url && PacAddress::pointsAtThisComputer(*now.url));
    return modeOurs && addressOurs;
}

std::optional<std::filesystem::path> setAsideDamagedRecord(const std::vector<DesktopProxyBackend>& backends,
                                                           const DesktopSession& session,
                                                           const Locations& locations) {
    std::error_code error;
    if (!std::filesystem::exists(locations.restoreFile, error))
        return std::nullopt;
    const ChangeLock lock = takeLock(locations);
    std::optional<std::filesystem::path> aside =
        RestoreFile::setAsideUnless(locations.restoreFile, isUsableRecord);
    if (!aside)
        return aside;
    // The lost record's change may still be in place: a setting pointing at this computer is switched
    // off rather than taken for the user's own.
    for (DesktopProxyBackend backend : backends) {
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
    DesktopProxyRecord record;
    record.backend = backend;
    if (backend == DesktopProxyBackend::kde) {
        record.setting = kdeFile;
        record.mode = present(kdeRead(session, "ProxyType"));
        record.url = present(kdeRead(session, "Proxy Config Script"));
        record.enabled = record.mode == kdeAutomatic;
    } else {
        record.setting = gnomeSchema;
        record.mode = gsettingsGet(session, "mode");
        record.url = present(gsettingsGet(session, "autoconfig-url"));
        record.enabled = record.mode == "auto";
    }
    return record;
}

void enable(const std::vector<DesktopProxyBackend>& backends, const DesktopSession& session,
            const Locations& locations, const std::string& pacAddress) {
    const ChangeLock lock = takeLock(locations);
    std::vector<RestoreEntry> entries;
    if (const std::optional<std::string> text = RestoreFile::read(locations.restoreFile))
        entries = decodeRestoreEntries(*text).value_or(std::vector<RestoreEntry>{});
    const std::size_t recorded = entries.size();
    for (DesktopProxyBackend backend : backends)
        if (!hasRecordOf(entries, backend))
            entries.emplace_back(current(backend, session));
    if (entries.size() != recorded)
        writeFileAtomically(locations.restoreFile, encodeRestoreEntries(entries), 0600, 0700);
    for (DesktopProxyBackend backend : backends)
        switchOn(backend, session, pacAddress);
}

bool putBack(const DesktopProxyRecord& record, const DesktopSession& session) {
    if (!isOwnChange(record, current(record.backend, session)))
        return false;
    if (record.backend == DesktopProxyBackend::kde) {
        kdeWrite(session, "Proxy Config Script", record.url);
        kdeWrite(session, "ProxyType", record.mode);
        tellKdeToReparse(session);
    } else {
        gsettingsSet(session, "autoconfig-url", gsettingsString(record.url.value_or("")));
        gsettingsSet(session, "mode", *recordedMode(record));
    }
    return true;
}

} // namespace quibex::DesktopProxy
