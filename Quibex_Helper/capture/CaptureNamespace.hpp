#pragma once
// The namespaces the captured program lives in: a user namespace of its own (the user's uid and gid
// mapped to themselves, so the program runs as the user; the capabilities it gives last only until
// the program is executed), a network namespace whose only interface is loopback and where every
// address is routed to it, and a mount namespace, so files bound over /etc stay the program's own.
// Called in the child that becomes the capture; throws CaptureRefused.

namespace quibex::capture {

void enterCaptureNamespaces();

// Brings loopback up and makes every IPv4 and IPv6 address local to it. Returns whether IPv6 is there
// (a kernel without it gives the program no IPv6 to escape through either).
bool routeEverythingToLoopback();

} // namespace quibex::capture
