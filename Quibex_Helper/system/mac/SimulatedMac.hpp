#pragma once
// The simulated Mac: the macOS helper's own behaviour, texts and command lines, against the stand-in
// tools (networksetup, route, xcrun simctl, osascript) under the tool root. The demo and the tests.

#include "system/Machine.hpp"

namespace quibex {

class SimulatedMac final : public Machine {
public:
    explicit SimulatedMac(Locations locations);

    void runAsAdministrator(const std::string& commandLine) override;
    // The login keychain's trust, each call reported as the Security framework call it stands for.
    std::shared_ptr<CertificateTrust> certificateTrust() const override;
    bool hasSimulators() const override { return true; }
    std::vector<Simulators::Device> bootedSimulators() override;
    void addRootCertificate(const Simulators::Device& device, const std::string& certificatePath) override;

protected:
    // A damaged restore file: set aside, and the active service's setting left pointing here turned off.
    std::optional<std::filesystem::path> setAsideDamagedRecord() override;
    void enableProxy(const std::string& pacAddress) override;
    bool putBackOwn(const RestoreEntry& entry, const RecordProgress& progress) override;
};

} // namespace quibex
