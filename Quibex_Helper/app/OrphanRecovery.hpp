#pragma once
// The watchdog run: started by the restore login agent with "--restore-if-orphaned". It does
// nothing while a helper is alive; otherwise it puts a left-over proxy setting back and unregisters
// the agent. No window, no model, no activity log.

#include "system/Machine.hpp"

namespace quibex {

// Ends the process with exit status 0. The machine puts back whatever the restore file records
// through the backend named in it, so a change made in another kind of session still goes back.
[[noreturn]] void restoreIfOrphaned(Machine& machine);

} // namespace quibex
