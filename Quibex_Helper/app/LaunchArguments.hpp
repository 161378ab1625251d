#pragma once
// The executable serves two purposes, chosen by its arguments; besides those it answers --help and
// --version as a command-line program does, and passes a few of the toolkit's own options on to it.
// Everything here is decided before any of the helper's start-up, so these answers need no display
// and leave no file behind.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quibex::LaunchArguments {

inline constexpr const char* restoreIfOrphaned = "--restore-if-orphaned";
inline constexpr const char* commandName = "quibex-helper";

// True when any argument, the program path included, equals "--restore-if-orphaned" exactly.
bool selectsRestoreRun(const std::vector<std::string>& arguments);

// In a restore run, the folder named by "--helper-folder" (the argument after it, or joined with "="),
// where the login agent's entry says the helper kept its record; nothing when it is missing, empty or
// not absolute (the folder then comes from the environment, as for an entry of an earlier release).
std::optional<std::string> restoreHelperFolder(const std::vector<std::string>& arguments);

struct Launch {
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    // usageError: what was wrong, one line without the command's name.
    std::string problem;
    // The program path followed by the toolkit options given (-platform, -display, -session, -style
    // with their values), in the toolkit's own spelling.
    std::vector<std::string> toolkitArguments;
    // The toolkit's -platform and -display options, when given.
    std::string platform;
    std::string display;

    bool operator==(const Launch&) const = default;
};

// Reads the arguments of a start that is not a restore run (see selectsRestoreRun). The first
// argument is the program path. -h/--help and --version win over anything after them; an unknown
// option, a missing option value or any other argument is a usage error.
Launch parse(const std::vector<std::string>& arguments);

std::string helpText();
std::string versionText();
// The one line for a usage error, ending with a line feed.
std::string usageErrorLine(const Launch& launch);

// Whether the window has somewhere to go: the toolkit's platform (-platform, else QT_QPA_PLATFORM)
// needs no display server, or the one it needs is named (DISPLAY or -display for X11,
// WAYLAND_DISPLAY for Wayland). Without a platform chosen, DISPLAY or WAYLAND_DISPLAY must be set.
// `environment` returns a variable's value, empty when unset.
bool hasDisplay(const Launch& launch, const std::function<std::string(const char*)>& environment);
// The one line said when there is none, ending with a line feed: which variables are missing, or which
// platform was chosen that has no display.
std::string noDisplayLine(const Launch& launch, const std::function<std::string(const char*)>& environment);

} // namespace quibex::LaunchArguments
