#pragma once
// A temporary HOME with the simulated Mac switched on: the helper finds the stand-in tools built
// into the test bundle, and the simulated machine keeps its state in a folder of the temporary HOME,
// so every test starts from the first-use defaults. Also records the command observer's lines.

#include "support/SimulatedMacControl.hpp"
#include "support/TemporaryHome.hpp"
#include "system/Shell.hpp"
#include "system/host/Locations.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quibex::testing {

class SimulatedMacHome {
public:
    SimulatedMacHome();

    TemporaryHome& home() { return m_home; }
    const std::filesystem::path& path() const { return m_home.path(); }
    // Every location of this HOME with the simulated Mac's tools and state, as main would pass them.
    const Locations& locations() const { return m_locations; }

    // Runs the simmac control command; throws std::runtime_error with its output when it fails.
    void control(const std::vector<std::string>& arguments) const { m_mac.run(arguments); }
    // The whole simulated machine (simmac show).
    nlohmann::json state() const { return m_mac.machine(); }
    // One network service of the simulated machine; throws when there is none of that name.
    nlohmann::json service(const std::string& name) const { return m_mac.service(name); }

private:
    TemporaryHome m_home;
    Locations m_locations;
    SimulatedMacControl m_mac{m_home.path() / "Simulated Mac"};
};

// Collects what the commands run on this thread report, for the life of the recorder.
class CommandRecorder {
public:
    CommandRecorder() : m_scope([this](const std::string& line) { lines.push_back(line); }) {}
    std::vector<std::string> lines;

private:
    Shell::ObserverScope m_scope;
};

} // namespace quibex::testing
