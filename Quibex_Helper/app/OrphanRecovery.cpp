#include "app/OrphanRecovery.hpp"

#include "system/PidFile.hpp"
#include "system/platform/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>

namespace quibex {

void restoreIfOrphaned(Machine& machine) {
    if (!PidFile::helperIsRunning(machine.locations().pidFile)) {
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
    std::fflush(nullptr);
    std::exit(0);
}

} // namespace quibex
