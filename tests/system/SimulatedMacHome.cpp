#include "SimulatedMacHome.hpp"

#include "system/linux/ProcessRunner.hpp"

#include <stdexcept>

namespace quibex::testing {

std::filesystem::path builtToolRoot() {
    return std::filesystem::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "SimulatedMac";
}

SimulatedMacHome::SimulatedMacHome() {
    m_home.setEnvironment("QUIBEX_HELPER_TOOL_ROOT", builtToolRoot().string());
    m_home.setEnvironment("QUIBEX_SIMULATED_MAC", (m_home.path() / "Simulated Mac").string());
    m_home.unsetEnvironment("QUIBEX_SIMULATED_MAC_ADMINISTRATOR");
    m_locations = Locations::fromEnvironment();
}

void SimulatedMacHome::control(const std::vector<std::string>& arguments) const {
    const ProcessResult result = runProcess(builtToolRoot() / "simmac", arguments);
    if (result.status != 0)
        throw std::runtime_error("simmac failed: " + result.output);
}

nlohmann::json SimulatedMacHome::state() const {
    const ProcessResult result = runProcess(builtToolRoot() / "simmac", {"show"});
    if (result.status != 0)
        throw std::runtime_error("simmac show failed: " + result.output);
    return nlohmann::json::parse(result.output);
}

nlohmann::json SimulatedMacHome::service(const std::string& name) const {
    const nlohmann::json machine = state();
    for (const nlohmann::json& service : machine.at("services")) {
        if (service.at("name") == name)
            return service;
    }
    throw std::runtime_error("no service " + name);
}

} // namespace quibex::testing
