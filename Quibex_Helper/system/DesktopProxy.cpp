#include "system/DesktopProxy.hpp"

#include "system/PacAddress.hpp"
#include "system/RestoreRecord.hpp"
#include "system/Shell.hpp"
#include "system/SystemProxy.hpp"
#include "system/formats/GVariantText.hpp"
#include "system/platform/AtomicFile.hpp"
#include "system/platform/ChangeLock.hpp"
#include "system/platform/RestoreFile.hpp"

#include <cctype>
#include <system_error>

namespace quibex::DesktopProxy {
namespace {

// Changes of the desktop's setting exclude each other across processes exactly as the Mac's do: the
// same lock, inherited by the commands run under it.
ChangeLock takeLock(const Locations& locations) {
    return ChangeLock(locations.changeLockFile, SystemProxy::changePatience);
}

// KDE's ProxyType for "use proxy auto-configuration URL", and for no proxy.
constexpr const char* kdeAutomatic = "2";
constexpr const char* kdeNone = "0";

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
std::string gsettingsString(const std::string& value) {
    const bool plain = value.empty() || (std::isalpha(static_cast<unsigned char>(value.front())) &&
                                         value.find_first_of("'\"") == std::string::npos);
    return plain ? value : GVariantText::quoteString(value);
}

std::string gsettingsGet(const DesktopSession& session, const char* key) {
    const std::string output = Shell::run(program(session.gsettings, "gsettings"), {"get", gnomeSchema, key});
    std::optional<std::string> value = GVariantText::parseString(output);
    if (!value)
        throw Shell::Failure("gsettings", 0, "Unexpected value of " + std::string(key) + ": " + output);
    return *value;
}

void gsettingsSet(const DesktopSession& session, const char* key, const std::string& value) {
    Shell::run(program(session.gsettings, "gsettings"), {"set", gnomeSchema, key, value});
}

std::string kdeRead(const DesktopSession& session, const char* key) {
    return Shell::run(program(session.kreadconfig, "kreadconfig"),
                      {"--file", kdeFile, "--group", kdeGroup, "--key", key});
}

void kdeWrite(const DesktopSession& session, const char* key, const std::optional<std::string>& value) {
    const std::string tool = program(session.kwriteconfig, "kwriteconfig");
    if (value)
        Shell::run(tool, {"--file", kdeFile, "--group", kdeGroup, "--key", key, *value});
    else
        Shell::run(tool, {"--file", kdeFile, "--group", kdeGroup, "--key", key, "--delete"});
}

// Running KDE programs read kioslaverc again when told to; without a session bus there is no one to tell.
void tellKdeToReparse(const DesktopSession& session) {
    if (session.dbusSend.empty() || !session.sessionBus)
        return;
    try {
        Shell::run(session.dbusSend.string(), {"--session", "--type=signal", "/KIO/Scheduler",
                                               "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
    } catch (const std::exception&) {
        // Best effort: programs started from now on read the new setting anyway.
    }
}

std::optional<std::string> present(std::string value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
}

} // namespace

bool isUsableRecord(std::string_view text) {
    if (!namesDesktopBackend(text))
        return SystemProxy::decodeRestoreRecord(text).has_value();
    const std::optional<DesktopProxyRecord> record = decodeDesktopProxyRecord(text);
    return record && knownMode(*record);
}

std::optional<std::filesystem::path> setAsideDamagedRecord(DesktopProxyBackend backend,
                                                           const DesktopSession& session,
                                                           const Locations& locations) {
    std::error_code error;
    if (!std::filesystem::exists(locations.restoreFile, error))
        return std::nullopt;
    const ChangeLock lock = takeLock(locations);
    std::optional<std::filesystem::path> aside =
        RestoreFile::setAsideUnless(locations.restoreFile, isUsableRecord);
    if (!aside || backend == DesktopProxyBackend::none)
        return aside;
    // The lost record's change may still be in place: a setting pointing at this computer is switched
    // off rather than taken for the user's own.
    const DesktopProxyRecord now = current(backend, session);
    if (now.enabled && now.url && PacAddress::pointsAtThisComputer(*now.url)) {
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

void enable(DesktopProxyBackend backend, const DesktopSession& session, const Locations& locations,
            const std::string& pacAddress) {
    const ChangeLock lock = takeLock(locations);
    setAsideDamagedRecord(backend, session, locations);
    std::error_code error;
    if (!std::filesystem::exists(locations.restoreFile, error))
        writeFileAtomically(locations.restoreFile, encodeDesktopProxyRecord(current(backend, session)), 0600,
                            0700);
    if (backend == DesktopProxyBackend::kde) {
        kdeWrite(session, "Proxy Config Script", pacAddress);
        kdeWrite(session, "ProxyType", std::string(kdeAutomatic));
        tellKdeToReparse(session);
    } else {
        gsettingsSet(session, "autoconfig-url", gsettingsString(pacAddress));
        gsettingsSet(session, "mode", "auto");
    }
}

void restore(const DesktopProxyRecord& record, const DesktopSession& session, const Locations& locations) {
    const ChangeLock lock = takeLock(locations);
    if (record.backend == DesktopProxyBackend::kde) {
        kdeWrite(session, "Proxy Config Script", record.url);
        kdeWrite(session, "ProxyType", record.mode);
        tellKdeToReparse(session);
    } else {
        gsettingsSet(session, "autoconfig-url", gsettingsString(record.url.value_or("")));
        gsettingsSet(session, "mode", record.mode.value_or(record.enabled ? "auto" : "none"));
    }
    std::filesystem::remove(locations.restoreFile);
}

} // namespace quibex::DesktopProxy
