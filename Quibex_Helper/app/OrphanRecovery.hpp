#pragma once
// The watchdog run: started by the restore login agent with "--restore-if-orphaned". It does
// nothing while a helper is alive; otherwise it puts a left-over proxy setting back and unregisters
// the agent. No window, no model, no activity log.

namespace quibex {

// Ends the process with exit status 0.
[[noreturn]] void restoreIfOrphaned();

} // namespace quibex
