#pragma once
// One temporary HOME for the built helper run as a real process: the helper's files in it, the
// simulated Mac's state in it, the port the helper dials in its settings file. Every location is
// spelled out here from the documented layout rather than taken from the helper's own code, so a
// test notices when the helper writes somewhere else.

#include "support/ChildProcess.hpp"
#include "support/SimulatedMacControl.hpp"
#include "support/TemporaryHome.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quibex::testing {

// The helper's executable inside the built bundle.
std::filesystem::path helperExecutable();

class HelperHome {
public:
    HelperHome();
    // Waits for a simulated Mac tool still at work (started by a helper that has just ended) before the
    // HOME goes, so none of them writes into a folder that is being removed.
    ~HelperHome();
    HelperHome(const HelperHome&) = delete;
    HelperHome& operator=(const HelperHome&) = delete;

    const std::filesystem::path& path() const { return m_home.path(); }

    // $XDG_DATA_HOME/Quibex Helper and the files the helper keeps there.
    std::filesystem::path helperFolder() const;
    std::filesystem::path restoreFile() const;
    std::filesystem::path pidFile() const;
    // The lock one helper per user holds, and the socket a second start asks the first one through.
    std::filesystem::path lockFile() const;
    std::filesystem::path showSocket() const;
    std::filesystem::path certificateFile() const;
    // $XDG_CONFIG_HOME/Quibex Helper/settings.json.
    std::filesystem::path settingsFile() const;
    // The *.desktop files in $XDG_CONFIG_HOME/autostart.
    std::vector<std::filesystem::path> autostartEntries() const;

    // Writes a settings file holding only "core-port" (mode 0644: the helper has to make it private).
    void setCorePort(std::uint16_t port) const;
    // The settings file as JSON (an empty object when it is missing or not JSON).
    nlohmann::json settings() const;

    // Runs simmac with these arguments; throws std::runtime_error with its output when it fails.
    void simmac(const std::vector<std::string>& arguments) const { m_mac.run(arguments); }
    // The whole simulated machine (simmac show), one of its services, one of its Simulators.
    nlohmann::json mac() const { return m_mac.machine(); }
    nlohmann::json service(const std::string& name) const { return m_mac.service(name); }
    nlohmann::json simulator(const std::string& name) const { return m_mac.simulator(name); }
    // The simulated Mac's command history entries that changed an automatic proxy setting.
    std::size_t proxyChangeCount() const;
    // Of those, the ones that set an address (-setautoproxyurl).
    std::size_t setCount() const;

    // The simulated Mac's tools running for this HOME (found through /proc: their environment names
    // this HOME, their command line the stand-ins' folder).
    std::vector<pid_t> toolProcesses() const;
    // Whether one whose command line contains `text` is running; with `asAdministrator`, only one run
    // by an accepted administrator prompt.
    bool toolRunning(const std::string& text, bool asAdministrator = false) const;

    // From now on the helper runs as the Linux desktop of this HOME (not the simulated Mac): GNOME's
    // settings through gsettings' keyfile backend, or KDE's kioslaverc; no session bus. Call before
    // any thread starts (it changes the environment the helper inherits).
    void useLinuxDesktop(bool kde);
    // Sets a variable the helper inherits, for the life of this HOME. Call before any thread starts.
    void setEnvironment(const std::string& name, const std::string& value);

    // Starts the helper (offscreen, its system log on standard error) with these extra arguments.
    std::unique_ptr<ChildProcess> startHelper(std::vector<std::string> arguments = {}) const;
    // Runs the helper to its end with these arguments (bounded).
    ProgramResult runHelper(std::vector<std::string> arguments) const;
    // Runs any program to its end (bounded) with the environment the helper gets: a command line a
    // desktop entry holds, say, behind /usr/bin/env.
    ProgramResult runWithHelpersEnvironment(std::vector<std::string> argv) const;

private:
    TemporaryHome m_home;
    SimulatedMacControl m_mac{helperFolder() / "Simulated Mac"};
};

} // namespace quibex::testing
