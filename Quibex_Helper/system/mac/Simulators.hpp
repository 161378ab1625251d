#pragma once
// The booted Simulators and their trusted roots, through /usr/bin/xcrun simctl. Both commands go
// through Shell and are reported to the bound command observer. Synchronous, no state; any thread.

#include "system/formats/SimulatorListing.hpp"
#include "system/host/Locations.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace quibex::Simulators {

// How long the listing may take: it runs every few seconds, so one that hangs is ended and counts as
// failed rather than holding the watch.
inline constexpr std::chrono::milliseconds listingLimit = std::chrono::seconds(10);

// Both run xcrun from the tool root of `mac`, on its simulated Mac (MacShell::run).
// The booted devices, sorted by name. Throws the command's error (Shell::Failure, Shell::LaunchError)
// or DecodingError.
std::vector<Device> booted(const Locations& mac);

// Adds the PEM certificate at `certificatePath` to the device's trusted roots. Throws the command's error.
void addRootCertificate(const Locations& mac, const Device& device, const std::string& certificatePath);

} // namespace quibex::Simulators
