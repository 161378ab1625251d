#include "app/OrphanRecovery.hpp"

#include "system/PidFile.hpp"
#include "system/linux/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>

namespace quibex {

void restoreLeftoverIfOrphaned(Machine& machine) {
    const Locations& locations = machine.locations();
    if (!PidFile::helperIsRunning(locations.pidFile, locations.instanceLockFile)) {
        if (machine.proxyChangeRecorded()) {
            SystemLog::write(SystemLog::Level::info, "watchdog",
                             "The helper is gone; restoring the system proxy.");
            try {
                if (machine.restoreProxy())
                    SystemLog::write(SystemLog::Level::info, "watchdog",
                                     "The proxy setting was changed since the helper's change; keeping "
                                     "it and deleting the record.");
            } catch (const std::exception&) {
                // The agent stays registered and its next run tries again.
            }
        }
        if (!machine.hasSavedSettings())
            machine.unregisterRestoreAgent();
    }
}

void restoreIfOrphaned(Machine& machine) {
    restoreLeftoverIfOrphaned(machine);
    std::fflush(nullptr);
    std::exit(0);
}

} // namespace quibex
