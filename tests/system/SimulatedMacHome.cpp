/*
 * Points the temporary HOME's environment at the test bundle's tools and the simulated machine's
 * state folder, then reads its locations.
 */
#include "SimulatedMacHome.hpp"

namespace quibex::testing {

SimulatedMacHome::SimulatedMacHome() {
    m_home.setEnvironment("QUIBEX_HELPER_TOOL_ROOT", SimulatedMacControl::toolRoot().string());
    m_home.setEnvironment("QUIBEX_SIMULATED_MAC", m_mac.stateFolder().string());
    m_home.unsetEnvironment("QUIBEX_SIMULATED_MAC_ADMINISTRATOR");
    // Read only after the variables above are set, so the locations take them up.
    m_locations = Locations::fromEnvironment();
}

} // namespace quibex::testing
