#include "system/Machine.hpp"

#include "system/DesktopProxy.hpp"
#include "system/LinuxDesktop.hpp"
#include "system/Shell.hpp"
#include "system/SimulatedMac.hpp"
#include "system/SystemProxy.hpp"
#include "system/platform/AtomicFile.hpp"
#include "system/platform/RestoreAgent.hpp"

#include <cstdlib>
#include <system_error>

namespace quibex {

Machine::Machine(Locations locations, DesktopSession session, MachineTexts texts)
    : m_locations(std::move(locations)), m_session(std::move(session)), m_texts(std::move(texts)) {}

void Machine::restoreProxy() {
    // A damaged file protects nothing; it is set aside by this machine's rules before anything goes back.
    if (setAsideDamagedRecord())
        return;
    std::string text;
    try {
        text = readWholeFile(m_locations.restoreFile);
    } catch (const std::exception&) {
        return;
    }
    if (!namesDesktopBackend(text)) {
        SystemProxy::restore(m_locations);
        return;
    }
    if (const std::optional<DesktopProxyRecord> record = decodeDesktopProxyRecord(text))
        DesktopProxy::restore(*record, m_session, m_locations);
}

std::optional<std::filesystem::path> Machine::setAsideDamagedRecord() {
    return SystemProxy::setAsideDamagedRecord(m_locations);
}

bool Machine::hasSavedSettings() const {
    std::error_code error;
    return std::filesystem::exists(m_locations.restoreFile, error);
}

void Machine::registerRestoreAgent() {
    RestoreAgent::registerAgent(m_locations.autostartEntry, m_locations.executable);
}

void Machine::unregisterRestoreAgent() {
    RestoreAgent::unregisterAgent(m_locations.autostartEntry, m_locations.executable);
}

void Machine::addRootCertificate(const Simulators::Device& device, const std::string&) {
    throw Shell::Failure("simctl", 0, "There is no Simulator " + device.name + " on this computer.");
}

bool simulatedMacRequested() {
    for (const char* name : {"QUIBEX_SIMULATED_MAC", "QUIBEX_HELPER_TOOL_ROOT"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

std::shared_ptr<Machine> makeMachine(Machine::Kind kind, Locations locations, DesktopSession session) {
    if (kind == Machine::Kind::simulatedMac)
        return std::make_shared<SimulatedMac>(std::move(locations), std::move(session));
    return std::make_shared<LinuxDesktop>(std::move(locations), std::move(session));
}

} // namespace quibex
