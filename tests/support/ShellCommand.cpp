/*
 * Runs /bin/sh command lines through ChildProcess with standard error merged into the output
 * lines, and quotes single words for such lines.
 */
#include "support/ShellCommand.hpp"

#include "support/ChildProcess.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

namespace quibex::testing {

// Each ' closes the quote, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string runShell(const std::string& commandLine) {
    ChildProcess shell({"/bin/sh", "-c", commandLine},
                       ChildProcess::Options{.errors = ChildProcess::Errors::merged});
    shell.closeInput();
    const std::optional<int> status = shell.waitForExit(std::chrono::minutes(2));
    // An empty optional compares unequal to 0, so a timeout throws too, worded "did not end".
    if (status != 0)
        throw std::runtime_error(commandLine + (status ? " failed: " : " did not end: ") +
                                 shell.transcript());
    return shell.transcript();
}

} // namespace quibex::testing
