/*
 * Runs a shell command line as root through pkexec and turns the outcome into Shell::Failure
 * texts. When pkexec is missing or gives no authorization, the text includes a sudo line to run in
 * a terminal.
 */
#include "system/desktop/PolkitAdministrator.hpp"

#include "system/Shell.hpp"
#include "system/formats/CommandOutput.hpp"
#include "system/host/FileStatus.hpp"
#include "system/host/ProcessRunner.hpp"

#include <system_error>

namespace quibex::PolkitAdministrator {
namespace {

// pkexec's own statuses: the dialog was dismissed; no authorization could be obtained.
constexpr int dismissed = 126;
constexpr int notAuthorized = 127;

} // namespace

std::string byHand(const std::string& commandLine) {
    return Shell::quote({"sudo", "/bin/sh", "-c", commandLine});
}

void run(const std::string& commandLine, const std::filesystem::path& pkexec) {
    // Reported before the pkexec check, so the command shows even when pkexec is missing.
    Shell::report(commandLine + "    (as administrator)");
    const std::vector<std::string> arguments{"/bin/sh", "-c", commandLine};
    const std::string command = Shell::quote({pkexec.string(), "/bin/sh", "-c", commandLine});
    // A missing or non-executable pkexec fails with status 0, and no process is started.
    if (!FileStatus::isExecutable(pkexec))
        throw Shell::Failure("pkexec", 0,
                             "pkexec isn't installed, so the helper can't ask for administrator rights. Run "
                             "this in a terminal instead: " +
                                 byHand(commandLine));
    ProcessResult result;
    try {
        // Detached from any terminal, so pkexec can ask only through the desktop's dialog, and no
        // output limit is set.
        result = runProcess(
            pkexec, arguments,
            ProcessOptions{.detachedFromTerminal = true, .limit = std::nullopt, .environment = {}});
    } catch (const std::system_error& error) {
        // A failure to start pkexec becomes a LaunchError that carries the system error's code.
        throw Shell::LaunchError(pkexec.string(), error.code().value());
    }
    std::string output = CommandOutput::text(result.output);
    switch (result.status) {
    case 0:
        return;
    case dismissed:
        throw Shell::Failure(command, result.status, "The administrator password dialog was dismissed.");
    case notAuthorized:
        // pkexec's own output, when there is any, comes first, then the sudo line.
        throw Shell::Failure(command, result.status,
                             (output.empty() ? std::string() : output + " ") +
                                 "No administrator rights could be had. Run this in a terminal instead: " +
                                 byHand(commandLine));
    default:
        // Any other status is the command's own, and its output is the whole message.
        throw Shell::Failure(command, result.status, std::move(output));
    }
}

} // namespace quibex::PolkitAdministrator
