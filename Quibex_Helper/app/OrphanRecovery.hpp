#pragma once
// The watchdog run: started by the restore login agent with "--restore-if-orphaned". It does
// nothing while a helper is alive; otherwise it puts a left-over proxy setting back and unregisters
// the agent. No window, no model, no activity log.

#include "system/Machine.hpp"

namespace quibex {

// The watchdog run's work without its exit: also what a start that can't show a window does before it
// says so and ends. A live helper is the one the pid file names and that holds the instance lock.
void restoreLeftoverIfOrphaned(Machine& machine);

// Ends the process with exit status 0. The machine puts back whatever the restore file records
// through the backend named in it, so a change made in another kind of session still goes back.
[[noreturn]] void restoreIfOrphaned(Machine& machine);

} // namespace quibex
