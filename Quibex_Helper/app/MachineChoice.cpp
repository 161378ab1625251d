/*
 * Builds the one Machine the helper changes. The kind comes from two environment variables or from
 * the caller, and every machine gets the same put-back function, which routes each restore record
 * by the alternative it holds. The other overloads only fill in the session, the locations or the
 * kind from the environment, then reach the three-argument makeMachine.
 */
#include "app/MachineChoice.hpp"

#include "system/desktop/DesktopProxy.hpp"
#include "system/desktop/DesktopSession.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "system/mac/SimulatedMac.hpp"
#include "system/mac/SystemProxy.hpp"

#include <cstdlib>
#include <variant>

namespace quibex {
namespace {

// Each record goes back through the tools of the machine that wrote it: a Mac record to the Mac's
// service, a desktop record to its desktop. Which records a machine takes on is its own choice
// (Machine::canPutBack).
Machine::RecordPutBack putBackAnyRecord(Locations locations, DesktopSession session) {
    // The lambda owns its own locations and session, so it stays usable for as long as the machine
    // keeps it.
    return [locations = std::move(locations), session = std::move(session)](
               const RestoreEntry& entry, const Machine::RecordProgress& progress) {
        // An entry holding SystemProxy::Saved goes to the Mac's service; every other entry is read
        // as a DesktopProxyRecord. Each progress callback is wrapped so that each putBack reports
        // its own record type.
        if (const auto* saved = std::get_if<SystemProxy::Saved>(&entry))
            return SystemProxy::putBack(locations, *saved,
                                        [&progress](const SystemProxy::Saved& next) { progress(next); });
        return DesktopProxy::putBack(std::get<DesktopProxyRecord>(entry), session,
                                     [&progress](const DesktopProxyRecord& next) { progress(next); });
    };
}

} // namespace

bool simulatedMacRequested() {
    // A variable that is set but empty counts as unset; either variable alone selects the
    // simulated Mac.
    for (const char* name : {"QUIBEX_SIMULATED_MAC", "QUIBEX_HELPER_TOOL_ROOT"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

std::shared_ptr<Machine> makeMachine(MachineKind kind, Locations locations, const DesktopSession& session) {
    // The put-back function is built before `locations` is moved into the machine, because it
    // needs its own copy of them.
    Machine::RecordPutBack putBack = putBackAnyRecord(locations, session);
    std::shared_ptr<Machine> machine;
    if (kind == MachineKind::simulatedMac)
        machine = std::make_shared<SimulatedMac>(std::move(locations));
    else
        machine = std::make_shared<LinuxDesktop>(std::move(locations), session);
    machine->putBackRecordsWith(std::move(putBack));
    return machine;
}

std::shared_ptr<Machine> makeMachine(MachineKind kind, Locations locations) {
    return makeMachine(kind, std::move(locations), DesktopSession::fromEnvironment());
}

std::shared_ptr<Machine> makeMachineFromEnvironment() {
    return makeMachineFromEnvironment(Locations::fromEnvironment());
}

std::shared_ptr<Machine> makeMachineFromEnvironment(Locations locations) {
    return makeMachine(simulatedMacRequested() ? MachineKind::simulatedMac : MachineKind::linuxDesktop,
                       std::move(locations));
}

} // namespace quibex
