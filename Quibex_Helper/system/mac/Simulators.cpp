/*
 * Runs xcrun simctl through MacShell::run on the simulated Mac. booted decodes the JSON listing
 * under listingLimit, and addRootCertificate runs under Shell's default command limit.
 */
#include "system/mac/Simulators.hpp"

#include "system/mac/MacShell.hpp"

namespace quibex::Simulators {

std::vector<Device> booted(const Locations& mac) {
    return decodeListing(MacShell::run(mac, "/usr/bin/xcrun",
                                           {"simctl", "list", "devices", "booted", "-j"}, listingLimit));
}

void addRootCertificate(const Locations& mac, const Device& device, const std::string& certificatePath) {
    MacShell::run(mac, "/usr/bin/xcrun",
                      {"simctl", "keychain", device.udid, "add-root-cert", certificatePath});
}

} // namespace quibex::Simulators
