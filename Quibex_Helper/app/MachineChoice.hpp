#pragma once
// The one place that chooses the machine the helper changes, and the one place that knows how to put
// back any record a restore file can hold, whichever machine wrote it. Adding a machine means a folder
// under system/ and a case here.

#include "system/Machine.hpp"

#include <memory>

namespace quibex {

// What the Linux desktop reads of its session (system/desktop/DesktopSession.hpp); the machines that
// put back a desktop's records take it too.
struct DesktopSession;

// The machines this build can change.
enum class MachineKind { simulatedMac, linuxDesktop };

// The simulated Mac is chosen when QUIBEX_SIMULATED_MAC or QUIBEX_HELPER_TOOL_ROOT is set (the demo,
// the tests); otherwise the Linux desktop.
bool simulatedMacRequested();

// The machine for this process, from what main read once.
std::shared_ptr<Machine> makeMachine(MachineKind kind, Locations locations, const DesktopSession& session);
// The same with the session read from the environment now.
std::shared_ptr<Machine> makeMachine(MachineKind kind, Locations locations);

// As main chooses it: the kind from simulatedMacRequested, every location and the session read from the
// environment now. For programs beside the helper (benchmarks, the render tool) that run as it does.
std::shared_ptr<Machine> makeMachineFromEnvironment();
// The same with these locations (read from the environment, perhaps moved by an argument).
std::shared_ptr<Machine> makeMachineFromEnvironment(Locations locations);

} // namespace quibex
