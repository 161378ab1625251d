#include "system/Machine.hpp"

#include "system/DesktopProxy.hpp"
#include "system/LinuxDesktop.hpp"
#include "system/Shell.hpp"
#include "system/SimulatedMac.hpp"
#include "system/SystemProxy.hpp"
#include "system/platform/AtomicFile.hpp"
#include "system/platform/ChangeLock.hpp"
#include "system/platform/RestoreAgent.hpp"
#include "system/platform/RestoreFile.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace quibex {

Machine::Machine(Locations locations, DesktopSession session, MachineTexts texts)
    : m_locations(std::move(locations)), m_session(std::move(session)), m_texts(std::move(texts)) {}

bool Machine::restoreProxy() {
    // A damaged file protects nothing; it is set aside by this machine's rules before anything goes back.
    if (setAsideDamagedRecord())
        return false;
    if (!hasSavedSettings())
        return false;
    const ChangeLock lock(m_locations.changeLockFile, SystemProxy::changePatience);
    std::optional<std::string> text;
    try {
        text = RestoreFile::read(m_locations.restoreFile);
    } catch (const std::exception&) {
        return false;
    }
    const std::optional<std::vector<RestoreEntry>> entries =
        text ? decodeRestoreEntries(*text) : std::nullopt;
    if (!entries)
        return false;
    std::vector<RestoreEntry> kept;
    std::exception_ptr failure;
    bool keptUsersSetting = false;
    for (const RestoreEntry& entry : *entries) {
        if (!canPutBack(entry)) {
            kept.push_back(entry);
            continue;
        }
        try {
            const bool putBack = std::holds_alternative<SystemProxy::Saved>(entry)
                                     ? SystemProxy::putBack(m_locations, std::get<SystemProxy::Saved>(entry))
                                     : DesktopProxy::putBack(std::get<DesktopProxyRecord>(entry), m_session);
            keptUsersSetting = keptUsersSetting || !putBack;
        } catch (const std::exception&) {
            // The other records are independent settings: each goes back if it can.
            if (!failure)
                failure = std::current_exception();
            kept.push_back(entry);
        }
    }
    if (kept.empty())
        std::filesystem::remove(m_locations.restoreFile);
    else if (kept.size() != entries->size())
        writeFileAtomically(m_locations.restoreFile, encodeRestoreEntries(kept), 0600, 0700);
    if (failure)
        std::rethrow_exception(failure);
    return keptUsersSetting;
}

bool Machine::canPutBack(const RestoreEntry&) const {
    return true;
}

bool Machine::proxyChangeRecorded() const {
    if (!hasSavedSettings())
        return false;
    std::optional<std::vector<RestoreEntry>> entries;
    try {
        if (const std::optional<std::string> text = RestoreFile::read(m_locations.restoreFile))
            entries = decodeRestoreEntries(*text);
        else
            return false;
    } catch (const std::exception&) {
        return true;
    }
    if (!entries)
        return true;
    return std::any_of(entries->begin(), entries->end(),
                       [this](const RestoreEntry& entry) { return canPutBack(entry); });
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
