#pragma once
// The environment variables the quibex command reads or sets: a test of the command starts without
// the machine's own values of them, so nothing reaches the programs unless the test says so.

#include "support/TemporaryHome.hpp"

namespace quibex::testing {

// Unsets each of them for the life of `home`.
void clearQuibexVariables(TemporaryHome& home);

} // namespace quibex::testing
