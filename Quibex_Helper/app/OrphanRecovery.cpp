#include "app/OrphanRecovery.hpp"

#include "system/PidFile.hpp"
#include "system/SystemProxy.hpp"
#include "system/platform/RestoreAgent.hpp"
#include "system/platform/SystemLog.hpp"

#include <cstdio>
#include <cstdlib>

namespace quibex {

void restoreIfOrphaned() {
    if (!PidFile::helperIsRunning()) {
        if (SystemProxy::hasSavedSettings()) {
            SystemLog::write(SystemLog::Level::info, "watchdog",
                             "The helper is gone; restoring the system proxy.");
            try {
                SystemProxy::restore();
            } catch (const std::exception&) {
                // The agent stays registered and its next run tries again.
            }
        }
        if (!SystemProxy::hasSavedSettings())
            RestoreAgent::unregisterAgent();
    }
    std::fflush(nullptr);
    std::exit(0);
}

} // namespace quibex
