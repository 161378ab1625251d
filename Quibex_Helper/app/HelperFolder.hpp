#pragma once
// The helper's folder at start: private to the user (0700, its files 0600; the certificate, which is
// public, may stay readable), and rid of what writes cut short by a crash left behind.

#include "system/host/Locations.hpp"

namespace quibex {

// Call before the pid file is written. Never fails.
void prepareHelperFolder(const Locations& locations);

} // namespace quibex
