#pragma once
// Which process this is, and whether another one is still there: what a pid file's reader asks.

namespace quibex::ProcessIdentity {

// This process's id.
int current();

// Whether a process with id `pid` exists and this user may signal it (a probe that sends nothing).
// Never throws; 0 and negative ids, which would name process groups, are never alive.
bool isAlive(int pid);

} // namespace quibex::ProcessIdentity
