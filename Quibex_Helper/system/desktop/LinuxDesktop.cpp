/*
 * Implements the Linux Machine. The constructor decides once which desktop proxy backend the
 * session can really use and which settings routing changes, and every later call reads those two
 * members. Enabling and setting aside a damaged record pass m_changed to DesktopProxy. Putting a
 * record back checks the record's own backend against the session's tools, so a KDE record needs
 * only the KDE tools whatever backend routing uses. Administrator commands go through pkexec, and
 * certificate trust is built from the stored locations.
 */
#include "system/desktop/LinuxDesktop.hpp"

#include "system/Shell.hpp"
#include "system/desktop/DesktopCertificateTrust.hpp"
#include "system/desktop/DesktopProxy.hpp"
#include "system/desktop/PolkitAdministrator.hpp"

namespace quibex {
namespace {

const char* const noProxySetting =
    "This desktop has no proxy setting the helper can change \u2014 use the quibex command";

// Takes the detected backend and drops it to none when the session lacks its tools: GNOME needs
// gsettings, and KDE needs both kreadconfig and kwriteconfig. A KDE session without kwriteconfig
// therefore has no setting at all, and proxyUnavailable reports that.
DesktopProxyBackend usableBackend(const DesktopSession& session) {
    const DesktopProxyBackend backend = detectDesktopProxyBackend(
        {session.currentDesktop, session.desktopSession, session.kdeFullSession, session.gnomeProxySchema});
    // Without the desktop's own tool the setting cannot be read or changed from here.
    if (backend == DesktopProxyBackend::gnome && session.gsettings.empty())
        return DesktopProxyBackend::none;
    if (backend == DesktopProxyBackend::kde && (session.kreadconfig.empty() || session.kwriteconfig.empty()))
        return DesktopProxyBackend::none;
    return backend;
}

// On KDE, Firefox and GTK programs read GNOME's setting rather than kioslaverc: where GNOME's schema
// is there to write, it follows routing too.
std::vector<DesktopProxyBackend> changedBackends(DesktopProxyBackend backend, const DesktopSession& session) {
    // No usable backend means routing changes nothing, so the list is empty.
    if (backend == DesktopProxyBackend::none)
        return {};
    std::vector<DesktopProxyBackend> backends{backend};
    // Only KDE adds GNOME, and only when the GNOME schema flag is set and gsettings is present.
    // The desktop's own setting stays first, as in {kde, gnome}.
    if (backend == DesktopProxyBackend::kde && session.gnomeProxySchema && !session.gsettings.empty())
        backends.push_back(DesktopProxyBackend::gnome);
    return backends;
}

} // namespace

// m_backend and m_changed are computed from m_session, which works only because m_session is
// declared, and so initialised, before them.
LinuxDesktop::LinuxDesktop(Locations locations, DesktopSession session)
    : Machine(std::move(locations), MachineTexts::linuxDesktop()), m_session(std::move(session)),
      m_backend(usableBackend(m_session)), m_changed(changedBackends(m_backend, m_session)) {}

std::optional<std::string> LinuxDesktop::proxyUnavailable() const {
    if (m_backend == DesktopProxyBackend::none)
        return std::string(noProxySetting);
    return std::nullopt;
}

std::optional<std::filesystem::path> LinuxDesktop::setAsideDamagedRecord() {
    return DesktopProxy::setAsideDamagedRecord(m_changed, session(), locations());
}

// Refuses with status 0 before touching any setting when no backend is usable.
void LinuxDesktop::enableProxy(const std::string& pacAddress) {
    if (m_backend == DesktopProxyBackend::none)
        throw Shell::Failure("proxy", 0, noProxySetting);
    DesktopProxy::enable(m_changed, session(), locations(), pacAddress);
}

bool LinuxDesktop::canPutBack(const RestoreEntry& entry) const {
    // A Mac record goes back on the Mac that made it, never through this desktop's tools.
    const auto* record = std::get_if<DesktopProxyRecord>(&entry);
    if (record == nullptr)
        return false;
    // A KDE record needs only the KDE tools. Any other record needs gsettings, together with
    // either a GNOME session or GNOME's schema, so a KDE session that has the schema can restore
    // GNOME's record too.
    if (record->backend == DesktopProxyBackend::kde)
        return !session().kreadconfig.empty() && !session().kwriteconfig.empty();
    return !session().gsettings.empty() &&
           (m_backend == DesktopProxyBackend::gnome || session().gnomeProxySchema);
}

// An entry that is not a DesktopProxyRecord throws a Failure with status 0 instead of returning
// false. Each record DesktopProxy::putBack passes to the lambda is forwarded to progress.
bool LinuxDesktop::putBackOwn(const RestoreEntry& entry, const RecordProgress& progress) {
    const auto* record = std::get_if<DesktopProxyRecord>(&entry);
    if (record == nullptr)
        throw Shell::Failure("proxy", 0, "A Mac's proxy setting goes back on the Mac that changed it.");
    return DesktopProxy::putBack(*record, session(),
                                 [&progress](const DesktopProxyRecord& next) { progress(next); });
}

void LinuxDesktop::runAsAdministrator(const std::string& commandLine) {
    PolkitAdministrator::run(commandLine);
}

// Built anew on each call from the stored locations; nothing is cached here.
std::shared_ptr<CertificateTrust> LinuxDesktop::certificateTrust() const {
    return browserCertificateTrust(locations().home, locations().configHome, locations().nssDatabase);
}

} // namespace quibex
