// How the helper process ends, and what it leaves behind: termination signals, a forced kill with
// the two ways back (the watchdog run and the next start), and an administrator prompt cancelled.

#include "harness/HelperProcessFixture.hpp"

#include <csignal>
#include <filesystem>

namespace quibex::testing {
namespace {

using nlohmann::json;

const std::string previousPac = "http://wpad.corp.example/proxy.pac";
const std::string goneLine = "The helper is gone; restoring the system proxy.";

struct TerminationSignal {
    const char* name;
    int number;
};

void PrintTo(const TerminationSignal& signal, std::ostream* out) {
    *out << signal.name;
}

class TerminationSignalTest : public HelperProcessTest,
                              public ::testing::WithParamInterface<TerminationSignal> {};

TEST_P(TerminationSignalTest, PutsTheProxyBackAndExitsWithStatusZero) {
    home.simmac({"set-proxy", service, previousPac, "on"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    EXPECT_EQ(0, stopHelper(GetParam().number));
    EXPECT_TRUE(proxyIs(previousPac, true)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty()) << "the restore watchdog stayed registered";
    EXPECT_EQ(std::string::npos, helper->errorText().find("Restoring the system proxy failed"))
        << helper->errorText();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(TerminationSignal{"SIGTERM", SIGTERM},
                                           TerminationSignal{"SIGINT", SIGINT},
                                           TerminationSignal{"SIGHUP", SIGHUP}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// A helper killed with routing on leaves its change, the restore file and the watchdog behind.
class KilledHelperTest : public HelperProcessTest {
protected:
    void route() {
        home.simmac({"set-proxy", service, previousPac, "off"});
        startHelper();
        ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
        ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    }

    void kill() {
        killedPid = helper->pid();
        helper->signal(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
        ASSERT_TRUE(proxyIs(pacURL(), true));
        ASSERT_TRUE(restoreFileExists());
        ASSERT_EQ(1u, home.autostartEntries().size());
    }

    pid_t killedPid = -1;
};

TEST_F(KilledHelperTest, TheWatchdogRunPutsTheProxyBackAndUnregistersItself) {
    startPeer({"--approve", token});
    ASSERT_NO_FATAL_FAILURE(route());

    // While the helper lives, the watchdog run leaves its change to it.
    ProgramResult whileAlive = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, whileAlive.status);
    EXPECT_EQ(std::string::npos, whileAlive.error.find(goneLine)) << whileAlive.error;
    EXPECT_TRUE(proxyIs(pacURL(), true));
    EXPECT_TRUE(restoreFileExists());
    EXPECT_EQ(std::to_string(helper->pid()), readFile(home.pidFile()));

    ASSERT_NO_FATAL_FAILURE(kill());
    ProgramResult run = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.error.find(goneLine)) << run.error;
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty());
    EXPECT_EQ(std::to_string(killedPid), readFile(home.pidFile())) << "the watchdog run wrote the pid file";

    // The next start finds nothing to put back: no proxy command before it looks for Quibex.
    const std::size_t changes = home.proxyChangeCount();
    startHelper();
    EXPECT_EQ(token, waitForMessage("hello", 2).value("token", ""));
    EXPECT_EQ(changes, home.proxyChangeCount());
    EXPECT_TRUE(proxyIs(previousPac, false));
    EXPECT_FALSE(restoreFileExists());

    // A watchdog run with nothing left behind changes nothing and says nothing.
    ASSERT_EQ(0, stopHelper(SIGTERM));
    ProgramResult idle = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, idle.status);
    EXPECT_EQ(std::string::npos, idle.error.find(goneLine)) << idle.error;
    EXPECT_EQ(changes, home.proxyChangeCount());
}

TEST_F(KilledHelperTest, TheNextStartPutsTheProxyBackBeforeLookingForQuibex) {
    startPeer({"--approve", token, "--watch-file", home.restoreFile().string()});
    ASSERT_NO_FATAL_FAILURE(route());
    ASSERT_NO_FATAL_FAILURE(kill());
    const std::size_t changes = home.proxyChangeCount();

    startHelper();
    // The peer looked for the restore file as the new connection opened.
    ASSERT_TRUE(within([&] { return peer->opened(2); }));
    EXPECT_TRUE(peer->process().findLine([](const std::string& line) { return line == "watch 2 absent"; }))
        << "the restore file was still there when the helper connected";
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_GT(home.proxyChangeCount(), changes);
    EXPECT_FALSE(restoreFileExists());
    EXPECT_EQ(token, waitForMessage("hello", 2).value("token", ""));
    EXPECT_NE(std::to_string(killedPid), readFile(home.pidFile()));
}

TEST_F(HelperProcessTest, ACancelledAdministratorPromptChangesNothingAndQuittingStillPutsEverythingBack) {
    home.simmac({"set-proxy", service, previousPac, "off"});
    home.simmac({"require-admin", "on"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());

    home.simmac({"cancel-next-prompt"});
    const std::size_t before = targetsCount();
    peer->send(configurationMessage(true, pacURL(), hosts));
    auto cancelled = [&] {
        const json machine = home.mac();
        for (const json& entry : machine.at("history"))
            if (entry.value("tool", "") == "osascript" && entry.value("failed", false))
                return true;
        return false;
    };
    ASSERT_TRUE(within(cancelled)) << "no administrator prompt was cancelled";
    // The pass ends as always, with a report.
    ASSERT_TRUE(waitForTargets([](const json& message) { return message.contains("targets"); }, before));
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_TRUE(helperRunning());

    // The helper goes on: a new address goes through, this time with the password given.
    peer->send(configurationMessage(true, pacURL("second.pac"), hosts));
    ASSERT_TRUE(within([&] { return proxyIs(pacURL("second.pac"), true); })) << home.service(service).dump();

    EXPECT_EQ(0, stopHelper(SIGTERM));
    EXPECT_TRUE(proxyIs(previousPac, false)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty());
    // The changes were made as the administrator.
    bool administratorChange = false;
    const json machine = home.mac();
    for (const json& entry : machine.at("history"))
        administratorChange |= entry.value("tool", "") == "networksetup" &&
                               entry.value("administrator", false) && !entry.value("failed", true);
    EXPECT_TRUE(administratorChange);
}

// The shell around the model: the pid file, and ending once however the signals arrive.
TEST_F(HelperProcessTest, TheRunningHelperRecordsItsPidAndAStormOfSignalsEndsItOnceWithStatusZero) {
    home.simmac({"set-proxy", service, previousPac, "on"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    EXPECT_EQ(std::to_string(helper->pid()), readFile(home.pidFile()));

    for (int round = 0; round < 5; ++round)
        for (int number : {SIGTERM, SIGINT, SIGHUP})
            helper->signal(number);
    EXPECT_EQ(0, helper->waitForExit(patience));
    helper->drainOutput();
    EXPECT_TRUE(proxyIs(previousPac, true)) << home.service(service).dump();
    EXPECT_FALSE(restoreFileExists());
}

// A signal is the helper's to handle from the moment it writes its pid file, early in start-up and
// before the window exists; one that arrives before the program runs at all can't be.
TEST_F(HelperProcessTest, ASignalDuringStartUpStillEndsWithStatusZero) {
    startHelper();
    const std::string pid = std::to_string(helper->pid());
    ASSERT_TRUE(within(
        [&] {
            try {
                return readFile(home.pidFile()) == pid;
            } catch (const std::exception&) {
                return false;
            }
        },
        patience));
    helper->signal(SIGTERM);
    EXPECT_EQ(0, helper->waitForExit(patience)) << helper->errorText();
}

} // namespace
} // namespace quibex::testing
