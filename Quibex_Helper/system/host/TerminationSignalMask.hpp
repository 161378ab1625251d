#pragma once
// The signals that ask the helper to end (on Linux SIGTERM, SIGINT and SIGHUP), and holding them back
// until the helper can handle them in order: blocked in a thread, they wait, and every thread it starts
// later inherits the block.

#include <vector>

namespace quibex::TerminationSignalMask {

// Their numbers, for a handler to wait on.
std::vector<int> signals();

// Blocks them in the calling thread (and so in each thread it starts from now on).
void block();

// Lets them through to the calling thread again: pending ones are delivered now.
void unblock();

} // namespace quibex::TerminationSignalMask
