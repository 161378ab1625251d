#include "system/Shell.hpp"

#include "system/formats/AppleScript.hpp"
#include "system/formats/CommandOutput.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/host/ToolLocator.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace quibex::Shell {
namespace {

// The innermost binding on this thread; scopes save and put back the one they replace.
thread_local CommandObserver currentObserver;
// The innermost LimitScope's bound on this thread, if any.
thread_local std::optional<std::chrono::milliseconds> currentLimit;

std::optional<std::chrono::milliseconds> bounded(std::optional<std::chrono::milliseconds> limit) {
    if (!currentLimit)
        return limit;
    return limit ? std::min(*limit, *currentLimit) : *currentLimit;
}

constexpr const char* osascriptPath = "/usr/bin/osascript";
constexpr const char* networksetupPath = "/usr/sbin/networksetup";

std::vector<std::string> commandWords(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::string seconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// Where and how a macOS path runs: real programs as they are, the Mac-only tools from the machine's
// tool root on its simulated Mac.
struct Launch {
    std::filesystem::path executable;
    ProcessOptions options;
};

Launch plainLaunch(const std::string& path, std::optional<std::chrono::milliseconds> limit,
                   Environment environment) {
    return {path, ProcessOptions{.limit = bounded(limit), .environment = std::move(environment)}};
}

Launch macLaunch(const Locations& mac, const std::string& path,
                 std::optional<std::chrono::milliseconds> limit) {
    Launch launch{ToolLocator::locate(path, mac.toolRoot),
                  ProcessOptions{.limit = bounded(limit), .environment = {}}};
    if (!mac.simulatedMacFolder.empty())
        launch.options.environment.emplace_back("QUIBEX_SIMULATED_MAC", mac.simulatedMacFolder.string());
    return launch;
}

// Runs the program and returns its result, throwing for a launch error, a non-zero status or a
// program the runner had to end.
ProcessResult runChecked(const std::string& path, const std::vector<std::string>& arguments, Launch launch) {
    const std::optional<std::chrono::milliseconds> limit = launch.options.limit;
    ProcessResult result;
    try {
        result = runProcess(launch.executable, arguments, std::move(launch.options));
    } catch (const std::system_error& error) {
        throw LaunchError(path, error.code().value());
    }
    if (result.status == 0 && result.ended == ProcessResult::Ended::no)
        return result;
    std::string output = CommandOutput::text(result.output);
    if (result.ended == ProcessResult::Ended::timedOut)
        output = "Stopped after " + seconds(*limit) + " seconds without finishing." +
                 (output.empty() ? "" : " " + output);
    else if (result.ended == ProcessResult::Ended::stopped)
        output = "Stopped because Quibex Helper is quitting." + (output.empty() ? "" : " " + output);
    throw Failure(quote(commandWords(path, arguments)), result.status, std::move(output));
}

std::string runUnreported(const std::string& path, const std::vector<std::string>& arguments, Launch launch) {
    return CommandOutput::text(runChecked(path, arguments, std::move(launch)).output);
}

} // namespace

// The description is what the log keeps, so a command that printed without end cannot fill it; the
// output itself stays whole for the caller.
Failure::Failure(std::string command_, std::int32_t status_, std::string output_)
    : std::runtime_error(command_ + " exited " + std::to_string(status_) + ": " +
                         CommandOutput::keptForLog(output_)),
      command(std::move(command_)), status(status_), output(std::move(output_)) {}

LaunchError::LaunchError(std::string path_, int error_)
    : std::runtime_error("Couldn't start " + path_ + ": " + std::generic_category().message(error_)),
      path(std::move(path_)), error(error_) {}

ObserverScope::ObserverScope(CommandObserver observer)
    : m_previous(std::exchange(currentObserver, std::move(observer))) {}

ObserverScope::~ObserverScope() {
    currentObserver = std::move(m_previous);
}

LimitScope::LimitScope(std::chrono::milliseconds limit) : m_previous(std::exchange(currentLimit, limit)) {}

LimitScope::~LimitScope() {
    currentLimit = m_previous;
}

void report(const std::string& displayLine) {
    if (currentObserver)
        currentObserver(displayLine);
}

std::string run(const std::string& path, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit, Environment environment) {
    report(quote(commandWords(path, arguments)));
    return runUnreported(path, arguments, plainLaunch(path, limit, std::move(environment)));
}

std::string readLine(const std::string& path, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit, Environment environment) {
    report(quote(commandWords(path, arguments)));
    Launch launch = plainLaunch(path, limit, std::move(environment));
    launch.options.standardErrorApart = true;
    const ProcessResult result = runChecked(path, arguments, std::move(launch));
    std::optional<std::string> line = CommandOutput::singleLine(result.standardOutput);
    if (!line)
        throw Failure(quote(commandWords(path, arguments)), 0,
                      "It printed more than one line where one value was expected: " +
                          CommandOutput::text(result.standardOutput));
    return std::move(*line);
}

std::string runMacTool(const Locations& mac, const std::string& macPath,
                       const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    report(quote(commandWords(macPath, arguments)));
    return runUnreported(macPath, arguments, macLaunch(mac, macPath, limit));
}

void runAsAdministrator(const Locations& mac, const std::string& commandLine) {
    report(commandLine + "    (as administrator)");
    // The password prompt waits for its user, however long that takes.
    runUnreported(osascriptPath, {"-e", AppleScript::administratorScript(commandLine)},
                  macLaunch(mac, osascriptPath, std::nullopt));
}

void networksetup(const Locations& mac, const std::vector<std::string>& arguments) {
    try {
        runMacTool(mac, networksetupPath, arguments);
        return;
    } catch (const std::exception&) {
        // Changing network settings may need the administrator; the plain attempt's error is dropped.
    }
    runAsAdministrator(mac, quote(commandWords(networksetupPath, arguments)));
}

} // namespace quibex::Shell
