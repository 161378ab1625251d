/*
 * Runs libproxy's `proxy` command and desktop tools through `env -i`, so each one sees only the
 * variables desktopEnvironment builds for a GNOME or KDE session under the given home. Both
 * libproxyAnswer and runDesktopTool go through runProcess and throw std::runtime_error carrying
 * the output when the tool fails.
 */
#include "support/LibproxyQuery.hpp"

#include "system/host/ProcessRunner.hpp"

#include <stdexcept>

namespace quibex::testing {
namespace {

// Strips only trailing newlines and spaces.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// "-i" makes env start from an empty environment; the NAME=VALUE words follow, then the command
// itself.
std::string run(DesktopFlavour flavour, const std::filesystem::path& home, const std::vector<std::string>& argv) {
    std::vector<std::string> arguments{"-i"};
    for (const std::string& variable : desktopEnvironment(flavour, home))
        arguments.push_back(variable);
    arguments.insert(arguments.end(), argv.begin(), argv.end());
    const ProcessResult result = runProcess("/usr/bin/env", arguments);
    if (result.status != 0)
        throw std::runtime_error(argv.at(0) + " exited " + std::to_string(result.status) + ": " + result.output);
    return trimmed(result.output);
}

} // namespace

// PATH is fixed to /usr/bin and /bin, and GSETTINGS_BACKEND=keyfile makes gsettings read files
// under XDG_CONFIG_HOME.
std::vector<std::string> desktopEnvironment(DesktopFlavour flavour, const std::filesystem::path& home) {
    std::vector<std::string> variables{"HOME=" + home.string(),
                                       "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                       "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                       "PATH=/usr/bin:/bin", "GSETTINGS_BACKEND=keyfile"};
    if (flavour == DesktopFlavour::gnome) {
        variables.push_back("DESKTOP_SESSION=gnome");
    } else {
        variables.push_back("KDE_FULL_SESSION=true");
        variables.push_back("XDG_CURRENT_DESKTOP=KDE");
    }
    return variables;
}

std::string libproxyAnswer(DesktopFlavour flavour, const std::filesystem::path& home, const std::string& url) {
    // `proxy` sometimes crashes while tearing its PAC runner down, usually after it has printed its
    // answer; the answer is what counts, so a crash after a complete answer line is not the setting's
    // fault, and a crash before one is asked again (a few times).
    std::vector<std::string> arguments{"-i"};
    for (const std::string& variable : desktopEnvironment(flavour, home))
        arguments.push_back(variable);
    // The URL becomes $0 of `sh -c`, so printf writes it to proxy's standard input without the
    // shell parsing it.
    for (const char* word : {"/bin/sh", "-c", "printf '%s\\n' \"$0\" | /usr/bin/proxy"})
        arguments.push_back(word);
    arguments.push_back(url);
    ProcessResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = runProcess("/usr/bin/env", arguments);
        const auto lineEnd = result.output.find('\n');
        const std::string answer = result.output.substr(0, lineEnd);
        if (lineEnd != std::string::npos && answer.find("://") != std::string::npos)
            return answer.substr(0, answer.find(' '));
        if (result.status == 0)
            break;
    }
    throw std::runtime_error("proxy exited " + std::to_string(result.status) + ": " + result.output);
}

std::string runDesktopTool(DesktopFlavour flavour, const std::filesystem::path& home,
                           const std::vector<std::string>& argv) {
    return run(flavour, home, argv);
}

} // namespace quibex::testing
