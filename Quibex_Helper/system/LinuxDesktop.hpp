#pragma once
// The Linux desktop: the desktop's own automatic-proxy setting (GNOME family or KDE Plasma, chosen
// once from the session), the administrator through pkexec, and no Simulators. A session without a
// supported desktop has no setting to change: proxyUnavailable says so and enableProxy refuses.

#include "system/Machine.hpp"
#include "system/formats/DesktopDetection.hpp"

namespace quibex {

class LinuxDesktop final : public Machine {
public:
    LinuxDesktop(Locations locations, DesktopSession session);

    Kind kind() const override { return Kind::linuxDesktop; }
    DesktopProxyBackend backend() const { return m_backend; }
    std::optional<std::string> proxyUnavailable() const override;
    // A damaged restore file: set aside, and this desktop's setting left pointing here switched off.
    std::optional<std::filesystem::path> setAsideDamagedRecord() override;
    void enableProxy(const std::string& pacAddress) override;
    // pkexec /bin/sh -c COMMAND: the desktop's own administrator prompt (PolkitAdministrator).
    void runAsAdministrator(const std::string& commandLine) override;
    // The user's NSS database and every Firefox profile's, for TLS servers only.
    std::shared_ptr<CertificateTrust> certificateTrust() const override;

private:
    DesktopProxyBackend m_backend;
};

} // namespace quibex
