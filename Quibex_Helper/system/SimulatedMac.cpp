#include "system/SimulatedMac.hpp"

#include "system/Shell.hpp"
#include "system/SystemProxy.hpp"

namespace quibex {

SimulatedMac::SimulatedMac(Locations locations, DesktopSession session)
    : Machine(std::move(locations), std::move(session), MachineTexts::simulatedMac()) {}

void SimulatedMac::enableProxy(const std::string& pacAddress) {
    SystemProxy::enable(pacAddress);
}

void SimulatedMac::trustCertificate(const std::filesystem::path& pem) {
    Shell::report("SecTrustSettingsSetTrustSettings \u201CQuibex Root CA\u201D (user domain)");
    Machine::trustCertificate(pem);
}

void SimulatedMac::untrustCertificate(const std::filesystem::path& pem) {
    Shell::report("SecTrustSettingsRemoveTrustSettings \u201CQuibex Root CA\u201D, then delete it from "
                  "the keychain");
    Machine::untrustCertificate(pem);
}

void SimulatedMac::runAsAdministrator(const std::string& commandLine) {
    Shell::runAsAdministrator(commandLine);
}

std::vector<Simulators::Device> SimulatedMac::bootedSimulators() {
    return Simulators::booted();
}

void SimulatedMac::addRootCertificate(const Simulators::Device& device, const std::string& certificatePath) {
    Simulators::addRootCertificate(device, certificatePath);
}

} // namespace quibex
