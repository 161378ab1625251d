#pragma once
// The window's update check on a system whose packages bring the helper: the host's package check,
// its finding handed to the update dialog as it is.

#include "system/host/session/PackageCheck.hpp"
#include "ui/UpdateCheck.hpp"

namespace quibex {

UpdateSource packageUpdateSource(PackageCheck::Options options);

} // namespace quibex
