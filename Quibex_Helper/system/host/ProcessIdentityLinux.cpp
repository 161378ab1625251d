/*
 * Answers the process-identity questions with getpid and a signal-0 kill probe.
 */
#include "system/host/ProcessIdentity.hpp"

#include <csignal>
#include <unistd.h>

namespace quibex::ProcessIdentity {

int current() {
    return static_cast<int>(::getpid());
}

bool isAlive(int pid) {
    // The short-circuit keeps kill from ever seeing 0 or a negative id.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace quibex::ProcessIdentity
