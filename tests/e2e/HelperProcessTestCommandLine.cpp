// The helper as a command-line program: what it answers before any of its start-up, a start with no
// display to show the window on, a helper folder it can't keep its lock in, and a pid that now names
// some other process.

#include "harness/HelperProcessFixture.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string previousPac = "http://wpad.corp.example/proxy.pac";

// Runs the built helper with neither display variable nor a toolkit platform in its environment.
ProgramResult runWithoutDisplay(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/env",    "-u", "DISPLAY",         "-u",
                                  "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", helperExecutable().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(std::move(argv), patience, {{"QUIBEX_SYSTEM_LOG", "stderr"}});
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Everything under the HOME, for "left nothing behind".
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // Found in standard output (status 0) or in the one line on standard error (otherwise).
    std::string text;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineTest : public HelperProcessTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersWithoutADisplayAndLeavesNothingBehind) {
    const std::vector<fs::path> before = filesUnder(home.path());
    for (bool linuxDesktop : {false, true}) {
        if (linuxDesktop)
            home.useLinuxDesktop(false);
        const ProgramResult result = runWithoutDisplay(GetParam().arguments);
        EXPECT_EQ(GetParam().status, result.status) << result.output << result.error;
        if (GetParam().status == 0) {
            EXPECT_NE(std::string::npos, result.output.find(GetParam().text)) << result.output;
            EXPECT_EQ("", result.error);
        } else {
            EXPECT_EQ("", result.output);
            EXPECT_EQ(1u, lineCount(result.error)) << result.error;
            EXPECT_EQ(0u, result.error.rfind("quibex-helper: ", 0)) << result.error;
            EXPECT_NE(std::string::npos, result.error.find(GetParam().text)) << result.error;
        }
        EXPECT_EQ(before, filesUnder(home.path())) << "linux desktop " << linuxDesktop;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "Usage: quibex-helper [--restore-if-orphaned]\n"},
        CommandLineCase{"ShortHelp", {"-h"}, 0, "  -h, --help"},
        CommandLineCase{"HelpAfterAToolkitOption", {"-platform", "xcb", "--help"}, 0, "Usage:"},
        CommandLineCase{"Version", {"--version"}, 0, std::string("quibex-helper ") + QUIBEX_VERSION + "\n"},
        CommandLineCase{"UnknownOption", {"--frobnicate"}, 2, "unknown option \u201C--frobnicate\u201D"},
        CommandLineCase{"UnknownOptionBeforeHelp", {"-x", "--help"}, 2, "unknown option \u201C-x\u201D"},
        CommandLineCase{"Operand", {"file.txt"}, 2, "unexpected argument \u201Cfile.txt\u201D"},
        CommandLineCase{"MissingValue", {"-platform"}, 2, "needs a value"},
        CommandLineCase{"NoDisplay", {}, 1, "no display"},
        CommandLineCase{"X11PlatformWithoutDisplay", {"-platform", "xcb"}, 1, "no display"},
        CommandLineCase{"StaleX11Display", {"-display", ":987"}, 1, "can't open the display :987 (X11)"}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// A helper killed with routing on, then a start with no display: the setting goes back first.
TEST_F(HelperProcessTest, AStartWithoutADisplayPutsALeftOverSettingBackThenSaysWhyItEnds) {
    home.simmac({"set-proxy", service, previousPac, "off"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    const std::string killedPid = std::to_string(helper->pid());
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    ASSERT_TRUE(restoreFileExists());

    const ProgramResult result = runWithoutDisplay({});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.error.find("quibex-helper: no display to show the window on"))
        << result.error;
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty());
    EXPECT_EQ(killedPid, readFile(home.pidFile())) << "the start without a display wrote its pid";
    EXPECT_EQ(1, peer->connectionCount()) << "the start without a display dialed Quibex";
}

// While a helper runs, a start with no display leaves its change alone.
TEST_F(HelperProcessTest, AStartWithoutADisplayLeavesALiveHelpersChangeAlone) {
    home.simmac({"set-proxy", service, previousPac, "off"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    const ProgramResult result = runWithoutDisplay({});
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(proxyIs(pacURL(), true)) << home.service(service).dump();
    EXPECT_TRUE(restoreFileExists());
    EXPECT_TRUE(helperRunning());
}

// The helper's folder can't hold its lock: the start says why in one line and ends, so a second
// helper never runs beside the first; a link at the lock's place is never followed.
struct FolderCase {
    const char* name;
    std::function<void(const HelperHome&)> prepare;
    std::string problem;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableFolderTest : public HelperProcessTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UnusableFolderTest, TheStartSaysWhyAndEndsWithoutStartingAHelper) {
    // The Linux desktop, so the folder holds nothing of the simulated Mac's.
    home.useLinuxDesktop(false);
    GetParam().prepare(home);
    startPeer({"--approve", token});
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ProgramResult result = home.runHelper({});
        EXPECT_EQ(1, result.status) << result.error;
        EXPECT_EQ(1u, lineCount(result.error)) << result.error;
        EXPECT_EQ(0u, result.error.rfind("quibex-helper: can't keep one helper per user: ", 0))
            << result.error;
        EXPECT_NE(std::string::npos, result.error.find(GetParam().problem)) << result.error;
    }
    EXPECT_EQ(0, peer->connectionCount()) << "a helper started and dialed Quibex";
    EXPECT_FALSE(fs::exists(home.pidFile()));
    EXPECT_FALSE(fs::exists(home.path() / "lock-target")) << "the link's target was created";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnusableFolderTest,
    ::testing::Values(FolderCase{"AFileWhereTheFolderBelongs",
                                 [](const HelperHome& home) {
                                     fs::create_directories(home.helperFolder().parent_path());
                                     writeFile(home.helperFolder(), "a file where the folder belongs");
                                 },
                                 "is not a folder"},
                      FolderCase{"ALinkToNothingAsTheLock",
                                 [](const HelperHome& home) {
                                     fs::create_directories(home.helperFolder());
                                     fs::create_symlink(home.path() / "lock-target", home.lockFile());
                                 },
                                 "helper.lock\u201D is a link"},
                      FolderCase{"ALinkToAFileAsTheLock",
                                 [](const HelperHome& home) {
                                     fs::create_directories(home.helperFolder());
                                     writeFile(home.path() / "elsewhere", "");
                                     fs::create_symlink(home.path() / "elsewhere", home.lockFile());
                                 },
                                 "is a link"},
                      FolderCase{"AFolderAsTheLock",
                                 [](const HelperHome& home) { fs::create_directories(home.lockFile()); },
                                 "helper.lock"}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// A folder this user can't write; root can write any, so only a user's run shows it.
TEST_F(HelperProcessTest, AnUnwritableHelperFolderStopsTheStartWithOneLine) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "every folder is writable for root";
    home.useLinuxDesktop(false);
    fs::create_directories(home.helperFolder());
    fs::permissions(home.helperFolder(), fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramResult result = home.runHelper({});
    fs::permissions(home.helperFolder(), fs::perms::owner_all);
    EXPECT_EQ(1, result.status) << result.error;
    EXPECT_NE(std::string::npos, result.error.find("can't be written")) << result.error;
}

// The pid file names a live process that is not the helper (a pid reused after the helper died):
// the watchdog run still puts the setting back.
TEST_F(HelperProcessTest, TheWatchdogRunIsNotFooledByALiveProcessThatReusedTheHelpersPid) {
    home.simmac({"set-proxy", service, previousPac, "off"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    // This test's own process stands in for whatever got the number.
    writeFile(home.pidFile(), std::to_string(::getpid()));

    const ProgramResult run = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.error.find("The helper is gone; restoring the system proxy."))
        << run.error;
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
}

} // namespace
} // namespace quibex::testing
