/*
 * A Machine whose operations each hand straight to SystemProxy, Shell and Simulators, passing this
 * machine's locations. Its certificate trust is the keychain-backed CertificateTrust built on the
 * locations' NSS database path.
 */
#include "system/SimulatedMac.hpp"

#include "system/Shell.hpp"
#include "system/SystemProxy.hpp"

namespace quibex {

// Locations and session move into Machine, and the texts come from MachineTexts::simulatedMac.
SimulatedMac::SimulatedMac(Locations locations, DesktopSession session)
    : Machine(std::move(locations), std::move(session), MachineTexts::simulatedMac()) {}

std::shared_ptr<CertificateTrust> SimulatedMac::certificateTrust() const {
    return CertificateTrust::macKeychain(locations().nssDatabase);
}

void SimulatedMac::enableProxy(const std::string& pacAddress) {
    SystemProxy::enable(locations(), pacAddress);
}

void SimulatedMac::runAsAdministrator(const std::string& commandLine) {
    Shell::runAsAdministrator(locations(), commandLine);
}

std::vector<Simulators::Device> SimulatedMac::bootedSimulators() {
    return Simulators::booted(locations());
}

void SimulatedMac::addRootCertificate(const Simulators::Device& device, const std::string& certificatePath) {
    Simulators::addRootCertificate(locations(), device, certificatePath);
}

} // namespace quibex
