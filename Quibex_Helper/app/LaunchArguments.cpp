/*
 * Parses the helper's command line and writes its help, version and error lines. parse accepts
 * help, version and the four toolkit options, records their values in Launch and passes them on,
 * normalised, in toolkitArguments; anything else is a usage error. restoreHelperFolder and
 * selectsRestoreRun read the restore run's arguments. hasDisplay and noDisplayLine check the
 * platform list against the display variables.
 */
#include "app/LaunchArguments.hpp"

#include "system/host/RestoreAgent.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quibex::LaunchArguments {
namespace {

// The toolkit's options that the desktop itself may give (a session manager restarting the helper
// with -session) or a user may need; each takes one value.
constexpr std::array<std::string_view, 4> toolkitOptions{"platform", "display", "session", "style"};

std::string inQuotes(std::string_view text) {
    // Wraps the text in the curly quotation marks U+201C and U+201D.
    return "\u201C" + std::string(text) + "\u201D";
}

// The name of a toolkit option, spelt with one dash or two, and its value when it is joined with "=".
bool splitToolkitOption(std::string_view argument, std::string_view& name, std::string_view& joinedValue,
                        bool& joined) {
    if (argument.size() < 2 || argument[0] != '-')
        return false;
    // "--platform=xcb" and "-platform=xcb" both give the name "platform", the joinedValue "xcb"
    // and joined set to true. "--display" gives the name "display" with joined false. A lone "-"
    // is never an option.
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    const auto equals = argument.find('=');
    joined = equals != std::string_view::npos;
    name = argument.substr(0, equals);
    joinedValue = joined ? argument.substr(equals + 1) : std::string_view();
    // The outputs are set even when the name is not a toolkit option; callers use them only when
    // this returns true.
    return std::find(toolkitOptions.begin(), toolkitOptions.end(), name) != toolkitOptions.end();
}

bool needsX11(std::string_view name) {
    return name == "xcb";
}

bool needsWayland(std::string_view name) {
    return name.rfind("wayland", 0) == 0;
}

} // namespace

bool selectsRestoreRun(const std::vector<std::string>& arguments) {
    // Searches every argument, including the first one, the program's name.
    return std::find(arguments.begin(), arguments.end(), restoreIfOrphaned) != arguments.end();
}

std::optional<std::string> restoreHelperFolder(const std::vector<std::string>& arguments) {
    const std::string_view option = RestoreAgent::helperFolderOption;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::optional<std::string> value;
        // The option takes its value from the next argument, or from after a joined '='; as the
        // last argument it has no value, and the scan goes on.
        if (argument == option && i + 1 < arguments.size())
            value = arguments[i + 1];
        else if (argument.starts_with(option) && argument.size() > option.size() &&
                 argument[option.size()] == '=')
            value = std::string(argument.substr(option.size() + 1));
        if (value)
            return !value->empty() && value->front() == '/' ? value : std::nullopt;
    }
    return std::nullopt;
}

Launch parse(const std::vector<std::string>& arguments) {
    Launch launch;
    // The toolkit's argument list needs a program name first; without arguments commandName stands
    // in.
    launch.toolkitArguments.push_back(arguments.empty() ? std::string(commandName) : arguments.front());
    auto usageError = [&](std::string problem) {
        // An error returns a fresh Launch, so the toolkit arguments gathered so far are dropped.
        Launch error;
        error.action = Launch::Action::usageError;
        error.problem = std::move(problem);
        return error;
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help and version end parsing at once, but an earlier bad argument has already returned
        // an error: "x --help" is an error about "x".
        if (argument == "-h" || argument == "--help") {
            launch.action = Launch::Action::help;
            return launch;
        }
        if (argument == "--version") {
            launch.action = Launch::Action::version;
            return launch;
        }
        std::string_view name, joinedValue;
        bool joined = false;
        if (splitToolkitOption(argument, name, joinedValue, joined)) {
            std::string value;
            if (joined) {
                value = joinedValue;
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the value even when it starts with a dash.
                value = arguments[++i];
            } else {
                return usageError("option " + inQuotes(argument) + " needs a value");
            }
            if (value.empty())
                return usageError("option " + inQuotes("-" + std::string(name)) + " needs a value");
            if (name == "platform")
                launch.platform = value;
            if (name == "display")
                launch.display = value;
            // Passed on as two arguments with one dash, whatever the spelling: "--platform=xcb"
            // becomes "-platform", "xcb". Only platform and display are also kept in Launch.
            launch.toolkitArguments.push_back("-" + std::string(name));
            launch.toolkitArguments.push_back(value);
            continue;
        }
        // A lone "-" is reported as an unexpected argument, not as an unknown option.
        if (argument.size() > 1 && argument[0] == '-')
            return usageError("unknown option " + inQuotes(argument));
        return usageError("unexpected argument " + inQuotes(argument));
    }
    return launch;
}

std::string helpText() {
    return std::string("Usage: ") + commandName +
           " [--restore-if-orphaned]\n"
           "Make the proxy and certificate changes Quibex asks for, and show each one in a window.\n"
           "\n"
           "  --restore-if-orphaned  when no helper is running, put back a proxy setting an earlier\n"
           "                         run left behind, then exit\n"
           "  --helper-folder DIR    with --restore-if-orphaned: look for that setting's record in DIR\n"
           "  -h, --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "\n"
           "The toolkit's -platform, -display, -session and -style options are passed on to it.\n"
           "The manual page, quibex-helper(1), lists the files the helper keeps and how to undo\n"
           "everything it changed.\n";
}

std::string versionText() {
    return std::string(commandName) + " " + QUIBEX_VERSION + "\n";
}

std::string usageErrorLine(const Launch& launch) {
    return std::string(commandName) + ": " + launch.problem + " (see " + commandName + " --help)\n";
}

bool hasDisplay(const Launch& launch, const std::function<std::string(const char*)>& environment) {
    // A -display option counts as an X11 display even when DISPLAY is unset.
    const bool x11 = !launch.display.empty() || !environment("DISPLAY").empty();
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    const std::string platforms = launch.platform.empty() ? environment("QT_QPA_PLATFORM") : launch.platform;
    if (platforms.empty())
        return x11 || wayland;
    // A list of platforms to try in turn ("wayland;xcb"), each with its own options after a colon.
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        // Empty entries, as in "xcb;;wayland", are skipped.
        if (name.empty())
            continue;
        // With "wayland;xcb" and only DISPLAY set, wayland has no display but xcb has one, so the
        // result is true. A platform that is neither X11 nor Wayland needs no display.
        if (needsX11(name) ? x11 : needsWayland(name) ? wayland : true)
            return true;
    }
    return false;
}

std::string noDisplayLine(const Launch& launch, const std::function<std::string(const char*)>& environment) {
    const std::string platforms = launch.platform.empty() ? environment("QT_QPA_PLATFORM") : launch.platform;
    if (platforms.empty())
        return std::string(commandName) +
               ": no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
    // The message says where the list came from; -platform takes precedence over QT_QPA_PLATFORM.
    return std::string(commandName) + ": no display to show the window on for the platform " +
           inQuotes(platforms) + " (" + (launch.platform.empty() ? "QT_QPA_PLATFORM" : "-platform") + ")\n";
}

} // namespace quibex::LaunchArguments
