/*
 * Checks the command-line reading in LaunchArguments: whether a restore run is selected, which
 * helper folder it names, how parse sorts arguments into run, help, version or a usage error with
 * its message, the help and version texts, and whether the chosen platform has a display to open.
 * Most checks are value-parameterised suites whose cases carry a name; PrintTo and the name
 * generators make gtest report each case by that name.
 */
#include "app/LaunchArguments.hpp"

#include <gtest/gtest.h>
#include <map>

namespace quibex {
namespace {

struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool restoreRun;
};

class LaunchArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

// The flag counts at any position, the first one included, but only as the exact string: a "=1"
// suffix, upper case, a leading space or a single dash all leave it unselected.
TEST_P(LaunchArgumentsTest, OnlyAnExactMatchAnywhereSelectsTheRestoreRun) {
    EXPECT_EQ(LaunchArguments::selectsRestoreRun(GetParam().arguments), GetParam().restoreRun);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchArgumentsTest,
    ::testing::Values(ArgumentsCase{{"/app/QuibexHelper"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "--restore-if-orphaned"}, true},
                      ArgumentsCase{{"/app/QuibexHelper", "-psn_0_1", "--restore-if-orphaned", "x"}, true},
                      ArgumentsCase{{"--restore-if-orphaned"}, true},
                      ArgumentsCase{{"/app/QuibexHelper", "--restore-if-orphaned=1"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "--RESTORE-IF-ORPHANED"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", " --restore-if-orphaned"}, false},
                      ArgumentsCase{{"/app/QuibexHelper", "-restore-if-orphaned"}, false},
                      ArgumentsCase{{}, false}));

// The folder may follow --helper-folder as the next argument or be joined with "=", before or
// after the restore flag; it must be absolute and non-empty.
TEST(LaunchArguments, ARestoreRunLooksInTheAbsoluteFolderItsEntryNames) {
    using Folder = std::optional<std::string>;
    const std::vector<std::pair<std::vector<std::string>, Folder>> cases{
        {{"/app/QuibexHelper", "--restore-if-orphaned", "--helper-folder", "/data/Quibex Helper"},
         "/data/Quibex Helper"},
        {{"/app/QuibexHelper", "--helper-folder=/data/Q", "--restore-if-orphaned"}, "/data/Q"},
        // An entry of an earlier release, a folder missing, empty or relative: the environment decides.
        {{"/app/QuibexHelper", "--restore-if-orphaned"}, std::nullopt},
        {{"/app/QuibexHelper", "--restore-if-orphaned", "--helper-folder"}, std::nullopt},
        {{"/app/QuibexHelper", "--restore-if-orphaned", "--helper-folder="}, std::nullopt},
        {{"/app/QuibexHelper", "--restore-if-orphaned", "--helper-folder", "data/Q"}, std::nullopt},
        {{"/app/QuibexHelper", "--restore-if-orphaned", "--helper-folderx=/data/Q"}, std::nullopt},
    };
    // The failure message names the last argument, which tells the cases apart.
    for (const auto& [arguments, folder] : cases)
        EXPECT_EQ(LaunchArguments::restoreHelperFolder(arguments), folder) << arguments.back();
}

using Action = LaunchArguments::Launch::Action;

// Only the fields for the expected action are compared, so the others stay empty in the table.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> toolkitArguments; // for run
    std::string problem;                       // for usageError
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LaunchParseTest, ReadsTheCommandLineAsALinuxProgramDoes) {
    // For ToolkitOptionsEverySpelling, "--platform offscreen", "-style=Fusion" and "--display=:1"
    // all come out as a single-dash option followed by its value as a separate argument.
    const LaunchArguments::Launch launch = LaunchArguments::parse(GetParam().arguments);
    EXPECT_EQ(GetParam().action, launch.action);
    if (GetParam().action == Action::run) {
        EXPECT_EQ(GetParam().toolkitArguments, launch.toolkitArguments);
    }
    if (GetParam().action == Action::usageError) {
        EXPECT_EQ(GetParam().problem, launch.problem);
        // The usage line is the problem wrapped with the command name and a pointer to --help,
        // ending in a newline.
        EXPECT_EQ("quibex-helper: " + GetParam().problem + " (see quibex-helper --help)\n",
                  LaunchArguments::usageErrorLine(launch));
    }
}

// The generator turns each case's name into its test name, so names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchParseTest,
    ::testing::Values(
        ParseCase{"Nothing", {"/usr/bin/quibex-helper"}, Action::run, {"/usr/bin/quibex-helper"}, ""},
        ParseCase{"NoProgramPath", {}, Action::run, {"quibex-helper"}, ""},
        ParseCase{"Help", {"q", "--help"}, Action::help, {}, ""},
        ParseCase{"ShortHelp", {"q", "-h"}, Action::help, {}, ""},
        ParseCase{"Version", {"q", "--version"}, Action::version, {}, ""},
        ParseCase{"HelpWinsOverWhatFollows", {"q", "--help", "--bogus"}, Action::help, {}, ""},
        ParseCase{"SessionRestart", {"q", "-session", "10d3f"}, Action::run, {"q", "-session", "10d3f"}, ""},
        ParseCase{"ToolkitOptionsEverySpelling",
                  {"q", "--platform", "offscreen", "-style=Fusion", "--display=:1"},
                  Action::run,
                  {"q", "-platform", "offscreen", "-style", "Fusion", "-display", ":1"},
                  ""},
        ParseCase{"UnknownLongOption",
                  {"q", "--verbose"},
                  Action::usageError,
                  {},
                  "unknown option \u201C--verbose\u201D"},
        ParseCase{"UnknownShortOption", {"q", "-v"}, Action::usageError, {}, "unknown option \u201C-v\u201D"},
        ParseCase{"ARestoreLookalike",
                  {"q", "--restore-if-orphaned=1"},
                  Action::usageError,
                  {},
                  "unknown option \u201C--restore-if-orphaned=1\u201D"},
        ParseCase{"AnOperand",
                  {"q", "notes.txt"},
                  Action::usageError,
                  {},
                  "unexpected argument \u201Cnotes.txt\u201D"},
        ParseCase{"ALoneDash", {"q", "-"}, Action::usageError, {}, "unexpected argument \u201C-\u201D"},
        ParseCase{"AMissingValue",
                  {"q", "-platform"},
                  Action::usageError,
                  {},
                  "option \u201C-platform\u201D needs a value"},
        ParseCase{"AnEmptyJoinedValue",
                  {"q", "--display="},
                  Action::usageError,
                  {},
                  "option \u201C-display\u201D needs a value"}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

TEST(LaunchArguments, HelpAndVersionNameTheCommandAndItsVersion) {
    // rfind with position 0 matches only at the start, so the help must begin with the usage line;
    // the second check wants the option listed, indented by two spaces.
    EXPECT_EQ(0u, LaunchArguments::helpText().rfind("Usage: quibex-helper [--restore-if-orphaned]\n", 0));
    EXPECT_NE(std::string::npos, LaunchArguments::helpText().find("  --restore-if-orphaned"));
    // The version line is the command name and the QUIBEX_VERSION the build defines.
    EXPECT_EQ(std::string("quibex-helper ") + QUIBEX_VERSION + "\n", LaunchArguments::versionText());
}

struct DisplayCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool hasDisplay;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(LaunchDisplayTest, TheWindowNeedsTheDisplayItsPlatformUses) {
    // Unset variables read as empty, which is why EmptyValues expects the same as Nothing.
    const auto environment = [&](const char* name) {
        auto found = GetParam().environment.find(name);
        return found == GetParam().environment.end() ? std::string() : found->second;
    };
    // The first argument is the program path, so "q" is put before each case's options.
    std::vector<std::string> arguments{"q"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(GetParam().hasDisplay,
              LaunchArguments::hasDisplay(LaunchArguments::parse(arguments), environment));
}

// In ListWithOptionsAndNoDisplay the text after ":" is an option of that list entry, and neither
// Wayland nor X11 has a display set, so the answer is false; in OptionOverridesEnvironment,
// -platform xcb replaces the offscreen setting and no DISPLAY is set.
INSTANTIATE_TEST_SUITE_P(
    Environments, LaunchDisplayTest,
    ::testing::Values(
        DisplayCase{"Nothing", {}, {}, false},
        DisplayCase{"EmptyValues", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        DisplayCase{"X11", {}, {{"DISPLAY", ":0"}}, true},
        DisplayCase{"Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        DisplayCase{"Offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        DisplayCase{"OffscreenOption", {"-platform", "offscreen"}, {}, true},
        DisplayCase{"X11PlatformWithoutDisplay", {}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
        DisplayCase{"X11PlatformWithDisplayOption", {"-display", ":2"}, {{"QT_QPA_PLATFORM", "xcb"}}, true},
        DisplayCase{"WaylandPlatformOnX11", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
        DisplayCase{"ListFallsBackToX11", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
        DisplayCase{"ListWithOptionsAndNoDisplay", {}, {{"QT_QPA_PLATFORM", "wayland:foo=1;xcb:bar"}}, false},
        DisplayCase{
            "OptionOverridesEnvironment", {"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, false}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

} // namespace
} // namespace quibex
