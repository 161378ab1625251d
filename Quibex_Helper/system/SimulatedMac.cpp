#include "system/SimulatedMac.hpp"

#include "system/Shell.hpp"
#include "system/SystemProxy.hpp"

namespace quibex {

SimulatedMac::SimulatedMac(Locations locations, DesktopSession session)
    : Machine(std::move(locations), std::move(session), MachineTexts::simulatedMac()) {}

void SimulatedMac::enableProxy(const std::string& pacAddress) {
    SystemProxy::enable(pacAddress);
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
