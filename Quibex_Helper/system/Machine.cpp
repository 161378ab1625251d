#include "system/Machine.hpp"

#include "system/PacAddress.hpp"
#include "system/RestoreRecords.hpp"
#include "system/Shell.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/RestoreAgent.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace quibex {

Machine::Machine(Locations locations, MachineTexts texts)
    : m_locations(std::move(locations)), m_texts(std::move(texts)) {}

bool Machine::canRouteTo(std::string_view pacAddress) {
    return PacAddress::isUsable(pacAddress) && PacAddress::isOnThisComputer(pacAddress);
}

Machine::ProxyOutcome Machine::routeTo(const std::string& pacAddress) {
    if (!canRouteTo(pacAddress))
        throw Shell::Failure("pacURL", 0, "Quibex sent no usable PAC address: " + pacAddress);
    // The watchdog is registered before anything changes, and stays if the change fails.
    registerRestoreAgent();
    // One hold of the lock, so the file found sound here is the one the change records into.
    const ChangeLock lock(m_locations.changeLockFile, changePatience);
    ProxyOutcome outcome;
    outcome.setAside = setAsideDamagedRecord();
    enableProxy(pacAddress);
    return outcome;
}

Machine::ProxyOutcome Machine::putBackProxy(RestoreAgentAfterwards agent) {
    // Records another session puts back still need the agent; with none left it has nothing to do.
    auto releaseAgent = [this, agent] {
        if (agent == RestoreAgentAfterwards::unregisterWhenUnneeded && !hasSavedSettings())
            unregisterRestoreAgent();
    };
    ProxyOutcome outcome;
    try {
        // No file, no lock: a run with nothing to put back leaves no trace in the helper's folder.
        if (hasSavedSettings()) {
            const ChangeLock lock(m_locations.changeLockFile, changePatience);
            if (proxyChangeRecorded()) {
                // A damaged file protects nothing; it is set aside by this machine's rules, and then
                // there is nothing left to put back.
                outcome.setAside = setAsideDamagedRecord();
                if (!outcome.setAside)
                    outcome.usersSettingKept = putBackRecords();
            }
        }
    } catch (...) {
        releaseAgent();
        throw;
    }
    releaseAgent();
    return outcome;
}

bool Machine::putBackRecords() {
    std::optional<std::vector<RestoreEntry>> read;
    try {
        read = RestoreRecords::read(m_locations.restoreFile);
    } catch (const std::exception&) {
        return false;
    }
    if (!read)
        return false;
    std::vector<RestoreEntry> entries = std::move(*read);
    std::exception_ptr failure;
    bool keptUsersSetting = false;
    for (std::size_t index = 0; index < entries.size();) {
        if (std::holds_alternative<ForeignRecord>(entries[index]) || !canPutBack(entries[index])) {
            ++index;
            continue;
        }
        // Each step of the put-back is recorded before it is taken, so a run cut short here leaves
        // a record that says so.
        const RecordProgress progress = [this, &entries, index](const RestoreEntry& next) {
            entries[index] = next;
            RestoreRecords::write(m_locations.restoreFile, entries);
        };
        try {
            const RestoreEntry entry = entries[index];
            const bool putBack = m_putBack ? m_putBack(entry, progress) : putBackOwn(entry, progress);
            keptUsersSetting = keptUsersSetting || !putBack;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
            RestoreRecords::write(m_locations.restoreFile, entries);
        } catch (const std::exception&) {
            // The other records are independent settings: each goes back if it can.
            if (!failure)
                failure = std::current_exception();
            ++index;
        }
    }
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
        entries = RestoreRecords::read(m_locations.restoreFile);
    } catch (const std::exception&) {
        return true;
    }
    if (!entries)
        return hasSavedSettings();
    return std::any_of(entries->begin(), entries->end(), [this](const RestoreEntry& entry) {
        return !std::holds_alternative<ForeignRecord>(entry) && canPutBack(entry);
    });
}

bool Machine::hasSavedSettings() const {
    return RestoreRecords::exist(m_locations.restoreFile);
}

void Machine::registerRestoreAgent() {
    RestoreAgent::registerAgent(m_locations.autostartEntry, m_locations.executable, m_locations.helperFolder);
}

void Machine::unregisterRestoreAgent() {
    RestoreAgent::unregisterAgent(m_locations.autostartEntry, m_locations.executable,
                                  m_locations.helperFolder);
}

void Machine::addRootCertificate(const Simulators::Device& device, const std::string&) {
    throw Shell::Failure("simctl", 0, "There is no Simulator " + device.name + " on this computer.");
}

} // namespace quibex
