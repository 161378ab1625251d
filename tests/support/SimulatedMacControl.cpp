/*
 * Runs the simmac tool from the test bundle with QUIBEX_SIMULATED_MAC naming the state folder, and
 * parses its JSON. machine parses `simmac show`; service and simulator pick one entry by name from
 * its "services" or "simulators" list.
 */
#include "support/SimulatedMacControl.hpp"

#include "support/ChildProcess.hpp"

#include <stdexcept>

namespace quibex::testing {
namespace {

// Returns the first entry whose "name" matches; json's at throws when the list or an entry's
// "name" is missing.
nlohmann::json named(const nlohmann::json& machine, const char* list, const std::string& name) {
    for (const nlohmann::json& entry : machine.at(list))
        if (entry.at("name") == name)
            return entry;
    throw std::runtime_error(std::string("the simulated Mac has no ") + list + " entry " + name + " in " +
                             machine.dump());
}

} // namespace

std::filesystem::path SimulatedMacControl::toolRoot() {
    return std::filesystem::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "SimulatedMac";
}

std::string SimulatedMacControl::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{(toolRoot() / "simmac").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // runProgram lays this variable over the test's own environment, so the state folder given
    // here wins over any value the test has.
    const ProgramResult result = runProgram(std::move(argv), std::chrono::seconds(20),
                                            {{"QUIBEX_SIMULATED_MAC", m_stateFolder.string()}});
    if (result.status != 0)
        throw std::runtime_error("simmac " + (arguments.empty() ? std::string() : arguments.front()) +
                                 " failed: " + result.output + result.error);
    return result.output;
}

nlohmann::json SimulatedMacControl::machine() const {
    // Each call runs simmac again, so service and simulator see the machine's current state.
    return nlohmann::json::parse(run({"show"}));
}

nlohmann::json SimulatedMacControl::service(const std::string& name) const {
    return named(machine(), "services", name);
}

nlohmann::json SimulatedMacControl::simulator(const std::string& name) const {
    return named(machine(), "simulators", name);
}

} // namespace quibex::testing
