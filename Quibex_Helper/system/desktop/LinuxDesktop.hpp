#pragma once
// The Linux desktop: the desktop's own automatic-proxy setting (GNOME family or KDE Plasma, chosen
// once from the session), the administrator through pkexec, and no Simulators. A session without a
// supported desktop has no setting to change: proxyUnavailable says so and routing refuses.
// On KDE, GNOME's setting (read by Firefox and GTK programs) follows routing too where its schema is
// installed; each setting has its own record.

#include "system/Machine.hpp"
#include "system/desktop/DesktopSession.hpp"
#include "system/formats/DesktopDetection.hpp"

#include <vector>

namespace quibex {

class LinuxDesktop final : public Machine {
public:
    LinuxDesktop(Locations locations, DesktopSession session);

    // The desktop's administrator is root acting for every user.
    CommandLineTool::ToolOwner commandLineToolOwner() const override { return CommandLineTool::ToolOwner::rootOnly; }
    // The helper comes from a package here.
    bool updatesThroughPackages() const override { return true; }
    DesktopProxyBackend backend() const { return m_backend; }
    const DesktopSession& session() const { return m_session; }
    std::optional<std::string> proxyUnavailable() const override;
    // pkexec /bin/sh -c COMMAND: the desktop's own administrator prompt (PolkitAdministrator).
    void runAsAdministrator(const std::string& commandLine) override;
    // The user's NSS database and every Firefox profile's, for TLS servers only.
    std::shared_ptr<CertificateTrust> certificateTrust() const override;

protected:
    // A damaged restore file: set aside, and this desktop's setting left pointing here switched off.
    std::optional<std::filesystem::path> setAsideDamagedRecord() override;
    void enableProxy(const std::string& pacAddress) override;
    // The records of the settings this session can read and write; others (a Mac's, another desktop's
    // this session has no tools for) stay in the restore file.
    bool canPutBack(const RestoreEntry& entry) const override;
    bool putBackOwn(const RestoreEntry& entry, const RecordProgress& progress) override;

private:
    DesktopSession m_session;
    DesktopProxyBackend m_backend;
    // The settings routing changes: the desktop's own, and on KDE GNOME's as well where it is installed.
    std::vector<DesktopProxyBackend> m_changed;
};

} // namespace quibex
