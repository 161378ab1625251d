#include "app/OrphanRecovery.hpp"

#include "system/PidFile.hpp"
#include "system/host/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>

namespace quibex {

void restoreLeftoverIfOrphaned(Machine& machine) {
    const Locations& locations = machine.locations();
    if (!PidFile::helperIsRunning(locations.pidFile, locations.instanceLockFile)) {
        if (machine.proxyChangeRecorded())
            SystemLog::write(SystemLog::Level::info, "watchdog",
                             "The helper is gone; restoring the system proxy.");
        try {
            // With nothing left to put back the agent is unregistered; otherwise it stays.
            if (machine.putBackProxy().usersSettingKept)
                SystemLog::write(SystemLog::Level::info, "watchdog",
                                 "The proxy setting was changed since the helper's change; keeping "
                                 "it and deleting the record.");
        } catch (const std::exception&) {
            // The records that failed stay, so the agent stays registered and its next run tries again.
        }
    }
}

void restoreIfOrphaned(Machine& machine) {
    restoreLeftoverIfOrphaned(machine);
    std::fflush(nullptr);
    std::exit(0);
}

} // namespace quibex
