// The helper's first promise, held against the ways it could break: the user's previous proxy
// setting always comes back. A quit in the middle of a change, a helper killed during one, a damaged
// restore file, a switched network service, an app gone with configurations still queued, a tool that
// hangs. Each case ends by comparing the simulated Mac with how it was before the helper came.

#include "harness/HelperProcessFixture.hpp"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string previousPac = "http://wpad.corp.example/proxy.pac";
const std::string ethernet = "Thunderbolt Ethernet";
const std::string ethernetPac = "http://wpad.corp.example/eth.pac";

class SafetyTest : public HelperProcessTest {
protected:
    // The two services as the user left them; every case compares against this at its end.
    void setUpMac() {
        home.simmac({"set-proxy", service, previousPac, "off"});
        home.simmac({"set-proxy", ethernet, ethernetPac, "off"});
        original = home.mac().at("services");
    }

    void pairedHelper() {
        startPeer({"--approve", token});
        startHelper();
        ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    }

    // The services as they are now, once no tool of this HOME is at work any more.
    json servicesAtRest() {
        EXPECT_TRUE(within([&] { return home.toolProcesses().empty(); })) << "a tool is still running";
        return home.mac().at("services");
    }

    void expectOriginal() { EXPECT_EQ(original, servicesAtRest()); }

    // A -setautoproxyurl (the administrator's, or the plain one) is inside its wait: it has taken
    // the last slow-down there was.
    bool slowCommandAtWork(bool administrator) {
        return home.toolRunning("-setautoproxyurl", administrator) && !home.mac().contains("delays");
    }

    json original;
};

// --- A quit during a change -------------------------------------------------------------------------

struct QuitCase {
    const char* name;
    // When SIGTERM comes, counted from the routing configuration.
    std::chrono::milliseconds after;
    // The administrator is needed and the password prompt waits for its user.
    bool promptWaits;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class QuitDuringAChangeTest : public SafetyTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringAChangeTest, TheChangeInProgressFinishesOrEndsAndThenTheOriginalComesBack) {
    setUpMac();
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    if (GetParam().promptWaits) {
        home.simmac({"require-admin", "on"});
        home.simmac({"slow-next", "osascript", "3600"});
    } else {
        home.simmac({"slow-next", "-setautoproxyurl", "1.5"});
    }
    peer->send(configurationMessage(true, pacURL(), hosts));
    if (GetParam().promptWaits) {
        ASSERT_TRUE(within([&] { return home.toolRunning("osascript"); })) << "no prompt came up";
    }
    std::this_thread::sleep_for(GetParam().after);

    EXPECT_EQ(0, stopHelper(SIGTERM)) << helper->errorText();
    expectOriginal();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitDuringAChangeTest,
                         ::testing::Values(QuitCase{"AtOnce", 0ms, false},
                                           QuitCase{"EarlyInTheChange", 300ms, false},
                                           QuitCase{"InTheSlowCommand", 700ms, false},
                                           QuitCase{"LateInTheChange", 1200ms, false},
                                           QuitCase{"WhileThePromptWaits", 0ms, true}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// --- A helper killed during a change ----------------------------------------------------------------

struct KillCase {
    const char* name;
    bool administrator;
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledDuringAChangeTest : public SafetyTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledDuringAChangeTest, TheRecoveryRunWaitsForTheOrphanedChangeAndPutsTheOriginalBack) {
    setUpMac();
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    if (GetParam().administrator) {
        // The administrator's command runs in a shell of the prompt's: it may finish after the
        // helper's death, and the recovery run has to wait for it.
        home.simmac({"require-admin", "on"});
        home.simmac({"slow-next", "-setautoproxyurl", "2", "2"});
    } else {
        home.simmac({"slow-next", "-setautoproxyurl", "3600"});
    }
    peer->send(configurationMessage(true, pacURL(), hosts));
    ASSERT_TRUE(within([&] { return slowCommandAtWork(GetParam().administrator); }))
        << "the change never started";

    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    const ProgramResult recovery = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, recovery.status) << recovery.error;
    if (!GetParam().administrator) {
        EXPECT_TRUE(home.toolProcesses().empty()) << "a tool outlived the killed helper";
    }
    expectOriginal();
    EXPECT_FALSE(restoreFileExists());
    EXPECT_TRUE(home.autostartEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledDuringAChangeTest,
                         ::testing::Values(KillCase{"PlainCommand", false},
                                           KillCase{"AdministratorCommand", true}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// The next start instead of the recovery run: it too waits for the dead helper's change.
TEST_F(SafetyTest, TheNextStartWaitsForADeadHelpersChangeBeforePuttingTheOriginalBack) {
    setUpMac();
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    home.simmac({"require-admin", "on"});
    home.simmac({"slow-next", "-setautoproxyurl", "2", "2"});
    peer->send(configurationMessage(true, pacURL(), hosts));
    ASSERT_TRUE(within([&] { return slowCommandAtWork(true); })) << "the change never started";
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));

    startHelper();
    ASSERT_TRUE(within([&] { return peer->opened(2); }));
    EXPECT_TRUE(within([&] { return !restoreFileExists(); }));
    expectOriginal();
}

// --- A damaged restore file -------------------------------------------------------------------------

struct DamagedCase {
    const char* name;
    std::string text;
    // An earlier run's change is still in place: the proxy points at this computer.
    bool leftover;
};

void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedRestoreFileTest : public SafetyTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedRestoreFileTest, IsSetAsideAndTheRealPreviousSettingComesBackAfterRouting) {
    setUpMac();
    if (GetParam().leftover)
        home.simmac({"set-proxy", service, "http://127.0.0.1:1/left-over.pac", "on"});
    fs::create_directories(home.helperFolder());
    writeFile(home.restoreFile(), GetParam().text);
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    EXPECT_EQ(0, stopHelper(SIGTERM));

    EXPECT_EQ(GetParam().text, readFile(home.helperFolder() / "system-proxy-restore.damaged.json"));
    EXPECT_FALSE(restoreFileExists());
    if (GetParam().leftover) {
        EXPECT_EQ(false, servicesAtRest().at(0).at("autoProxyEnabled"))
            << "the left-over change counted as the user's";
    } else {
        expectOriginal();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedRestoreFileTest,
                         ::testing::Values(DamagedCase{"Empty", "", false},
                                           DamagedCase{"Garbage", "\x01garbage{", false},
                                           DamagedCase{"EmptyObject", "{}", false},
                                           DamagedCase{"MissingEnabled", R"({"service":"Wi-Fi"})", false},
                                           DamagedCase{"EmptyWithALeftOverChange", "", true}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// --- A switched network service ---------------------------------------------------------------------

class SwitchedServiceTest : public SafetyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwitchedServiceTest, BothServicesEndAsTheyWere) {
    setUpMac();
    home.simmac({"set-proxy", service, previousPac, "on"});
    original = home.mac().at("services");
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    home.simmac({"set-default-interface", "en1"});
    peer->send(configurationMessage(true, pacURL("second.pac"), hosts));
    ASSERT_TRUE(within([&] {
        const json now = home.service(ethernet);
        return now.value("autoProxyURL", "") == pacURL("second.pac") && now.value("autoProxyEnabled", false);
    })) << home.service(ethernet).dump();
    EXPECT_TRUE(proxyIs(previousPac, true)) << "the first service was not put back";

    if (GetParam()) {
        peer->send(configurationMessage(false, pacURL("second.pac"), hosts));
        EXPECT_TRUE(within([&] { return !restoreFileExists(); }));
    } else {
        EXPECT_EQ(0, stopHelper(SIGTERM));
    }
    expectOriginal();
}

INSTANTIATE_TEST_SUITE_P(Ends, SwitchedServiceTest, ::testing::Bool(),
                         [](const auto& parameter) { return parameter.param ? "RoutingOff" : "Quit"; });

// --- An app gone with configurations queued ---------------------------------------------------------

class BurstTest : public SafetyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BurstTest, ABurstIsAppliedAsItsLatestConfigurationAndAnEndedConversationDropsTheRest) {
    const bool closes = GetParam();
    setUpMac();
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    // The first pass is slow, so the whole burst is queued while it runs.
    home.simmac({"slow-next", "-setautoproxyurl", "2"});
    const std::size_t before = home.setCount();
    constexpr int burst = 40;
    for (int i = 1; i <= burst; ++i)
        peer->send(configurationMessage(true, pacURL("burst-" + std::to_string(i) + ".pac"), hosts));
    if (closes) {
        // Closed only once the first pass is under way: before it, the setting is still as it was
        // and there is no restore file, which is also what the end of the conversation leaves.
        ASSERT_TRUE(within([&] { return slowCommandAtWork(false); }));
        peer->command("close");
        ASSERT_TRUE(within([&] { return peer->closed(1); }));
        EXPECT_TRUE(within([&] { return !restoreFileExists() && proxyIs(previousPac, false); }));
        expectOriginal();
    } else {
        EXPECT_TRUE(within([&] { return proxyIs(pacURL("burst-40.pac"), true); }))
            << home.service(service).dump();
    }
    // One pass for the first configuration, one for the rest; nothing for each of the others.
    EXPECT_LE(home.setCount() - before, closes ? 4u : 3u);
    EXPECT_EQ(0, stopHelper(SIGTERM));
    expectOriginal();
}

INSTANTIATE_TEST_SUITE_P(Ends, BurstTest, ::testing::Bool(), [](const auto& parameter) {
    return parameter.param ? "ThenTheAppCloses" : "AppStays";
});

// --- A tool that hangs ------------------------------------------------------------------------------

TEST_F(SafetyTest, AHungSimulatorListingHoldsNeitherRoutingNorQuitting) {
    setUpMac();
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    home.simmac({"slow-next", "list", "3600"});
    ASSERT_TRUE(within([&] { return home.toolRunning("simctl"); })) << "the listing never ran";

    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    peer->send(configurationMessage(false, pacURL(), hosts));
    EXPECT_TRUE(within([&] { return !restoreFileExists() && proxyIs(previousPac, false); }));
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    EXPECT_EQ(0, stopHelper(SIGTERM));
    expectOriginal();
    EXPECT_TRUE(home.toolProcesses().empty()) << "the hung listing outlived the helper";
}

// --- The helper's folder ----------------------------------------------------------------------------

mode_t permissions(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(SafetyTest, TheFolderIsPrivateAndAWriteCutShortByACrashLeavesNothingBehind) {
    setUpMac();
    fs::create_directories(home.helperFolder());
    fs::permissions(home.helperFolder(), fs::perms(0755));
    const fs::path leftover = home.helperFolder() / ".system-proxy-restore.json.q7Ab2Z";
    writeFile(leftover, R"({"service":"Wi-Fi","ena)");
    const fs::path settingsLeftover = home.settingsFile().parent_path() / ".settings.json.X1y2Z3";
    ASSERT_NO_FATAL_FAILURE(pairedHelper());
    writeFile(settingsLeftover, "{");
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(0700u, permissions(home.helperFolder()));
    for (const fs::path& file : {home.restoreFile(), home.pidFile(), home.helperFolder() / "proxy-address"})
        EXPECT_EQ(0600u, permissions(file)) << file;
    EXPECT_EQ(0, stopHelper(SIGTERM));
    expectOriginal();

    // The next start clears what the settings' writer left too.
    startHelper();
    EXPECT_TRUE(within([&] { return !fs::exists(settingsLeftover); }));
}

} // namespace
} // namespace quibex::testing
