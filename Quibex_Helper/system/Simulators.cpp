/*
 * Lists booted simulator devices and installs a root certificate on one through xcrun simctl, both
 * through Shell::run so that each command is reported. The listing uses listingLimit, and adding a
 * certificate uses the default command limit.
 */
#include "system/Simulators.hpp"

#include "system/Shell.hpp"

namespace quibex::Simulators {

std::vector<Device> booted() {
    return decodeListing(
        Shell::run("/usr/bin/xcrun", {"simctl", "list", "devices", "booted", "-j"}, listingLimit));
}

void addRootCertificate(const Device& device, const std::string& certificatePath) {
    Shell::run("/usr/bin/xcrun", {"simctl", "keychain", device.udid, "add-root-cert", certificatePath});
}

} // namespace quibex::Simulators
