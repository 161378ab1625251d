#pragma once
// The simulated Mac's control command (simmac, built beside the stand-in tools): sets one simulated
// machine up and reads it back. The machine is the one in the state folder given, whatever the test's
// own environment names.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quibex::testing {

class SimulatedMacControl {
public:
    explicit SimulatedMacControl(std::filesystem::path stateFolder) : m_stateFolder(std::move(stateFolder)) {}

    // The stand-in tools built into the test bundle, simmac among them.
    static std::filesystem::path toolRoot();

    const std::filesystem::path& stateFolder() const { return m_stateFolder; }

    // Runs simmac with these arguments and returns what it printed; throws std::runtime_error with its
    // output and errors when it fails.
    std::string run(const std::vector<std::string>& arguments) const;
    // The whole machine (simmac show).
    nlohmann::json machine() const;
    // One network service or one Simulator of the machine; throws std::runtime_error when there is none
    // of that name.
    nlohmann::json service(const std::string& name) const;
    nlohmann::json simulator(const std::string& name) const;

private:
    std::filesystem::path m_stateFolder;
};

} // namespace quibex::testing
