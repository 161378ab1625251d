#pragma once
// The texts that name the machine the helper changes. The simulated Mac keeps the macOS helper's
// own words; on a Linux desktop the same places say "this computer", and the Simulator texts say that
// there are none.

#include <string>

namespace quibex {

struct MachineTexts {
    std::string thisMachine;  // "this Mac", "this computer": inside sentences of notes
    std::string lookingFor;   // followed by the port and ")"
    std::string proxyOnTitle; // followed by the hosts
    std::string proxyOnDetail;
    std::string proxyOffTitle;
    std::string systemTargetName;
    std::string trustedDetail; // the system target's detail while the certificate is trusted
    std::string notTrustedDetail;
    std::string proxyRowTitle;
    std::string settingCaution; // the badge of a change to the machine's settings
    std::string explanation;    // the window's paragraph under the header
    std::string footer;
    bool hasSimulators = true;
    std::string noSimulators; // the Simulator row's one line where there are none at all
    std::string about;        // what the About box says the helper does

    static MachineTexts simulatedMac();
    static MachineTexts linuxDesktop();

    bool operator==(const MachineTexts&) const = default;
};

} // namespace quibex
