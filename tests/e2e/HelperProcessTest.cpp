// The built helper as a real process, paired with the independent Python peer, changing the
// simulated Mac: pairing, routing on and off, losing the Quibex app, and a Simulator that boots.
//
// A peer of another user of this computer can't be produced here without root; the model's own tests
// cover that rule with a stand-in for the ownership lookup.

#include "harness/HelperProcessFixture.hpp"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string previousPac = "http://wpad.corp.example/proxy.pac";

mode_t permissions(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool mentions(const ChildProcess& process, const std::string& text) {
    for (const auto& line : process.outputLines())
        if (line.find(text) != std::string::npos)
            return true;
    return process.errorText().find(text) != std::string::npos;
}

TEST_F(HelperProcessTest, FirstPairingStoresTheTokenPrivatelyAndTheNextStartPresentsIt) {
    startPeer({"--approve", token});
    startHelper();

    json firstHello = waitForMessage("hello", 1);
    EXPECT_EQ(json::array({1}), firstHello["versions"]);
    EXPECT_EQ("Quibex Helper", firstHello["interceptor"].value("name", ""));
    EXPECT_EQ("helper", firstHello["interceptor"].value("kind", ""));
    EXPECT_FALSE(firstHello.contains("token")) << firstHello.dump();
    EXPECT_FALSE(firstHello.contains("pairingCode")) << firstHello.dump();

    // welcome: the helper asks for the certificate and reports its targets.
    EXPECT_EQ("certificateRequest", waitForMessage("certificateRequest", 1).value("type", ""));
    auto targets =
        waitForTargets([](const json& message) { return targetWithId(message, iPhoneUdid).has_value(); });
    ASSERT_TRUE(targets);
    auto system = targetWithId(*targets, "system-proxy");
    ASSERT_TRUE(system);
    EXPECT_EQ("This Mac (system proxy)", system->value("name", ""));
    EXPECT_EQ("system", system->value("kind", ""));
    EXPECT_EQ("inactive", system->value("state", ""));
    auto simulator = targetWithId(*targets, iPhoneUdid);
    EXPECT_EQ("simulator", simulator->value("kind", ""));
    EXPECT_EQ("inactive", simulator->value("state", ""));
    EXPECT_EQ("Certificate not installed yet", simulator->value("detail", ""));
    EXPECT_EQ("system-proxy", targets->at("targets").back().value("id", ""))
        << "the system target comes last";

    const std::string key = "pairingToken." + std::to_string(peer->port());
    ASSERT_TRUE(within([&] { return home.settings().value(key, "") == token; })) << home.settings().dump();
    EXPECT_EQ(0600u, permissions(home.settingsFile()));

    ASSERT_EQ(0, stopHelper(SIGTERM));
    EXPECT_FALSE(mentions(*helper, token)) << "the token reached the helper's output";

    // The next start introduces itself with the stored token and the same identity.
    startHelper();
    json secondHello = waitForMessage("hello", 2);
    EXPECT_EQ(token, secondHello.value("token", "")) << secondHello.dump();
    EXPECT_EQ(firstHello["interceptor"]["id"], secondHello["interceptor"]["id"]);
    EXPECT_FALSE(secondHello.contains("pairingCode"));

    ASSERT_EQ(0, stopHelper(SIGTERM));
    EXPECT_FALSE(mentions(*helper, token)) << "the token reached the helper's output";
}

TEST_F(HelperProcessTest, RoutingOnPointsTheActiveServiceAtThePacAndOffPutsThePreviousSettingBack) {
    home.simmac({"set-proxy", service, previousPac, "on"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());

    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    ASSERT_TRUE(restoreFileExists());
    json saved = json::parse(readFile(home.restoreFile()));
    EXPECT_EQ(service, saved.value("service", ""));
    EXPECT_EQ(previousPac, saved.value("url", ""));
    EXPECT_EQ(true, saved.value("enabled", false));
    // The watchdog that would put the setting back after a crash is registered while routing is on.
    auto entries = home.autostartEntries();
    ASSERT_EQ(1u, entries.size());
    const std::string entry = readFile(entries.front());
    EXPECT_NE(std::string::npos, entry.find(helperExecutable().string())) << entry;
    EXPECT_NE(std::string::npos, entry.find("--restore-if-orphaned")) << entry;
    // Only the active service changes.
    EXPECT_EQ("", home.service("Thunderbolt Ethernet").value("autoProxyURL", "?"));

    const std::size_t before = targetsCount();
    peer->send(configurationMessage(false, pacURL(), hosts));
    EXPECT_TRUE(within([&] { return proxyIs(previousPac, true); })) << home.service(service).dump();
    EXPECT_TRUE(within([&] { return !restoreFileExists(); }));
    EXPECT_TRUE(within([&] { return home.autostartEntries().empty(); }));
    auto inactive = waitForTargets(
        [](const json& message) {
            auto system = targetWithId(message, "system-proxy");
            return system && system->value("state", "") == "inactive";
        },
        before);
    EXPECT_TRUE(inactive) << "routing off was not reported";
    EXPECT_TRUE(helperRunning());
}

TEST_F(HelperProcessTest, WhenQuibexGoesAwayTheProxyIsPutBackAndTheHelperDialsAgain) {
    home.simmac({"set-proxy", service, previousPac, "off"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    peer->command("close");
    EXPECT_TRUE(within([&] { return proxyIs(previousPac, false); })) << home.service(service).dump();
    EXPECT_TRUE(within([&] { return !restoreFileExists(); }));
    // About two seconds later the helper is back, with its token.
    json hello = waitForMessage("hello", 2);
    EXPECT_EQ(token, hello.value("token", ""));
    // The new conversation starts with routing off.
    auto system = targetWithId(waitForMessage("targets", 2), "system-proxy");
    ASSERT_TRUE(system);
    EXPECT_EQ("inactive", system->value("state", ""));
    EXPECT_TRUE(proxyIs(previousPac, false));
}

TEST_F(HelperProcessTest, ASimulatorBootedWhileRoutingIsOnReceivesTheCertificate) {
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    peer->send(certificateMessage(testRootPem));
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());

    // The iPhone that was booted already gets it with the first pass.
    ASSERT_TRUE(within([&] { return !home.simulator(iPhone).at("roots").empty(); }));
    EXPECT_EQ(testRootPem, readFile(home.certificateFile()));
    const json iPhoneRoots = home.simulator(iPhone).at("roots");
    EXPECT_EQ(home.certificateFile().string(), iPhoneRoots[0].value("path", ""));
    EXPECT_TRUE(home.simulator(iPad).at("roots").empty());

    const std::size_t before = targetsCount();
    home.simmac({"boot", iPad});
    auto reported = waitForTargets(
        [](const json& message) {
            auto iPadTarget = targetWithId(message, iPadUdid);
            return iPadTarget && iPadTarget->value("state", "") == "active";
        },
        before);
    ASSERT_TRUE(reported) << "the booted iPad was never reported active";
    auto iPadTarget = targetWithId(*reported, iPadUdid);
    EXPECT_EQ("Certificate installed", iPadTarget->value("detail", ""));
    EXPECT_EQ("simulator", iPadTarget->value("kind", ""));
    EXPECT_EQ("active", targetWithId(*reported, iPhoneUdid)->value("state", ""));
    EXPECT_EQ("active", targetWithId(*reported, "system-proxy")->value("state", ""));
    EXPECT_EQ(iPhoneRoots, home.simulator(iPad).at("roots")) << "the iPad holds another certificate";
}

} // namespace
} // namespace quibex::testing
