#include "system/Machine.hpp"

#include "system/PacAddress.hpp"
#include "system/Shell.hpp"
#include "system/linux/AtomicFile.hpp"
#include "system/linux/ChangeLock.hpp"
#include "system/linux/RestoreAgent.hpp"
#include "system/linux/RestoreFile.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace quibex {

Machine::Machine(Locations locations, DesktopSession session, MachineTexts texts)
    : m_locations(std::move(locations)), m_session(std::move(session)), m_texts(std::move(texts)) {}

bool Machine::canRouteTo(std::string_view pacAddress) {
    return PacAddress::isUsable(pacAddress);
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
            const bool putBack = m_putBack ? m_putBack(entry) : putBackOwn(entry);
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

bool Machine::hasSavedSettings() const {
    std::error_code error;
    return std::filesystem::exists(m_locations.restoreFile, error);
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
