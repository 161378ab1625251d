/*
 * Tests the apply pass that turns a configuration from Quibex into this Mac's proxy setting,
 * certificate installs on booted Simulators, and targets reports. Each test starts from a
 * connected model whose socket leads to an in-process peer. configure and sendCertificate hand
 * messages to pairing().handle and await the apply pass they start, so checks right after them see
 * its results. Reports are counted only after waitForDelivery, so every earlier send has reached
 * the peer, and the simulated Mac's service, its command history and the restore and autostart
 * files show what ran on the Mac.
 */
#include "model/Routing.hpp"

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"
#include "model/HelperModel.hpp"

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;
using Connection = HelperModel::Connection;

const std::string pacA = "http://127.0.0.1:8888/a.pac";
const std::string pacB = "http://127.0.0.1:8888/b.pac";
const std::string proxyOn = "Pointing this Mac's proxy at Quibex for ";
const std::string proxyOff = "Putting this Mac's proxy settings back";
// Ids of the two simulated devices; the iPhone is already booted on the simulated Mac, and the
// iPad is booted by one test.
const std::string iPhone = "5D7A2C1E-8B3F-4A6D-9E21-7C4B0F8A3D15";
const std::string iPad = "B2E94F07-3C5A-4D81-A6F2-1E8D7C9B4A60";

InterceptorConfiguration routing(bool enabled, std::string pac, std::vector<std::string> hosts) {
    return InterceptorConfiguration{enabled, "127.0.0.1", 8888, std::move(pac), std::move(hosts)};
}

// A connected model (no long-running tasks) whose socket leads to an in-process peer.
class RoutingTest : public ModelHarness {
protected:
    // The peer member is built before SetUp runs, so the model gets its live connection before any
    // test body starts.
    void SetUp() override { createConnectedModel(peer); }

    void configure(const InterceptorConfiguration& configuration) {
        await(model->pairing().handle(InterceptorMessage::Configuration{configuration}));
    }
    void sendCertificate(const std::string& pem) {
        await(model->pairing().handle(InterceptorMessage::Certificate{pem}));
    }

    // The number of reports the peer has once everything sent so far has arrived.
    std::size_t reportCount() {
        waitForDelivery(peer);
        return peer.targetReports().size();
    }
    // The first report after the first `before`, once everything sent so far has arrived.
    std::vector<InterceptorTarget> nextReport(std::size_t before) {
        waitForDelivery(peer);
        auto reports = peer.targetReports();
        EXPECT_GT(reports.size(), before) << "no targets report";
        // An empty list stands in for a missing report, so the caller's checks fail instead of
        // reading past the end.
        return reports.size() > before ? reports[before] : std::vector<InterceptorTarget>{};
    }

    // The sha256 values of the roots installed on the device with this udid, read from the
    // simulated Mac's state; an unknown udid gives none.
    std::vector<std::string> rootsOf(const std::string& udid) {
        std::vector<std::string> roots;
        const nlohmann::json state = machine();
        for (const auto& device : state["simulators"])
            if (device["udid"] == udid)
                for (const auto& root : device["roots"])
                    roots.push_back(root["sha256"]);
        return roots;
    }

    InProcessPeer peer;
};

TEST_F(RoutingTest, RoutingOnPointsTheActiveServiceAtThePacAddressAndReportsTheMacActive) {
    configure(routing(true, pacA, {"api.example.test", "auth.example.test"}));

    EXPECT_EQ(countTitles("Quibex asked to route api.example.test, auth.example.test"), 1u);
    const auto& entry = entryTitled(proxyOn);
    EXPECT_EQ(entry.title, proxyOn + "api.example.test, auth.example.test");
    EXPECT_EQ(entry.state, State::done());
    EXPECT_EQ(entry.cautions, (std::vector<Caution>{Caution::macSetting, Caution::undoneOnQuit}));
    ASSERT_GE(entry.commands.size(), 2u);
    // end()[-2] is the command before the last: turning auto proxy on comes just before the
    // read-back of its URL.
    EXPECT_EQ(entry.commands.end()[-2], "/usr/sbin/networksetup -setautoproxystate Wi-Fi on");
    EXPECT_EQ(entry.commands.back(), "/usr/sbin/networksetup -getautoproxyurl Wi-Fi") << "read back";

    EXPECT_EQ(service()["autoProxyURL"], pacA);
    EXPECT_EQ(service()["autoProxyEnabled"], true);
    EXPECT_TRUE(fs::exists(locations.restoreFile));
    EXPECT_TRUE(fs::exists(locations.autostartEntry)) << "the watchdog is registered with the change";
    EXPECT_TRUE(model->systemProxyActive.get());
    EXPECT_EQ(model->appliedPAC.get(), pacA);

    auto report = nextReport(0);
    ASSERT_FALSE(report.empty());
    // The system-proxy target is last in the report and counts as active, though its detail says
    // Mac apps don't trust the certificate yet.
    EXPECT_EQ(report.back(),
              (InterceptorTarget{"system-proxy", "This Mac (system proxy)", InterceptorTarget::Kind::system,
                                 InterceptorTarget::State::active,
                                 "Mac apps don't trust Quibex's certificate yet"}));
}

TEST_F(RoutingTest, TheSameConfigurationAgainAddsNoNoteLeavesTheProxyAloneAndReportsAgain) {
    configure(routing(true, pacA, {"api.example.test"}));
    // Entries, commands and reports are counted after the first pass; the identical second
    // configuration must leave the first two unchanged and still send one more report.
    const std::size_t entries = model->activity.entries().size();
    const std::size_t commands = historyLength();
    const std::size_t reports = reportCount();

    configure(routing(true, pacA, {"api.example.test"}));

    EXPECT_EQ(model->activity.entries().size(), entries);
    EXPECT_EQ(historyLength(), commands) << "no tool of the Mac ran";
    nextReport(reports);
}

TEST_F(RoutingTest, APacOnlyChangeTurnsTheProxyOnAgainWithoutANote) {
    configure(routing(true, pacA, {"api.example.test"}));
    configure(routing(true, pacB, {"api.example.test"}));

    // Only the PAC address changed: there is no second routing note, but a second proxy-on entry
    // puts pacB in effect.
    EXPECT_EQ(countTitles("Quibex asked to route"), 1u);
    EXPECT_EQ(countTitles(proxyOn), 2u);
    EXPECT_EQ(service()["autoProxyURL"], pacB);
    EXPECT_EQ(model->appliedPAC.get(), pacB);
}

TEST_F(RoutingTest, ANewHostListAddsANoteAndRoutingOffPutsThePreviousSettingBack) {
    // The user's own setting is a corp PAC with auto proxy off; routing off must put back both the
    // address and the off state.
    simmac({"set-proxy", "Wi-Fi", "http://corp.example.test/proxy.pac", "off"});
    configure(routing(true, pacA, {"a.test"}));
    configure(routing(true, pacA, {"a.test", "b.test"}));
    EXPECT_EQ(countTitles("Quibex asked to route a.test, b.test"), 1u);
    EXPECT_EQ(countTitles(proxyOn), 1u) << "same PAC address: the proxy stays as it is";

    configure(routing(false, pacA, {"a.test", "b.test"}));

    const auto& note = entryTitled("Quibex turned routing off");
    EXPECT_EQ(note.detail, "Mocking or live interception is off in Quibex.");
    EXPECT_EQ(entryTitled(proxyOff).state, State::done());
    EXPECT_EQ(entryTitled(proxyOff).cautions, std::vector<Caution>{Caution::macSetting});
    EXPECT_EQ(service()["autoProxyURL"], "http://corp.example.test/proxy.pac");
    EXPECT_EQ(service()["autoProxyEnabled"], false);
    EXPECT_FALSE(fs::exists(locations.restoreFile));
    EXPECT_FALSE(fs::exists(locations.autostartEntry));
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ(model->appliedPAC.get(), std::nullopt);
}

// The user's later choice of the service's setting wins over the record, with one note in this Mac's
// words; the record and the watchdog go as after any routing off.
TEST_F(RoutingTest, RoutingOffKeepsAProxyTheUserChoseMeanwhileWithOneNote) {
    simmac({"set-proxy", "Wi-Fi", "http://corp.example.test/proxy.pac", "off"});
    configure(routing(true, pacA, {"a.test"}));
    // The user changes the service after the helper did; routing off then keeps this choice
    // instead of the recorded corp PAC.
    simmac({"set-proxy", "Wi-Fi", "http://wpad.example.test/mine.pac", "on"});

    configure(routing(false, pacA, {"a.test"}));
    EXPECT_EQ(entryTitled(proxyOff).state, State::done());
    EXPECT_EQ(countTitles("Kept the proxy setting you chose"), 1u);
    EXPECT_EQ(
        entryTitled("Kept the proxy setting you chose").detail,
        "The proxy setting of this Mac was changed after the helper pointed it at Quibex, so the helper "
        "left your choice as it is instead of putting back the earlier setting, and deleted its record of "
        "it.");
    EXPECT_EQ(service()["autoProxyURL"], "http://wpad.example.test/mine.pac");
    EXPECT_EQ(service()["autoProxyEnabled"], true);
    EXPECT_FALSE(fs::exists(locations.restoreFile));
    EXPECT_FALSE(fs::exists(locations.autostartEntry));
    EXPECT_FALSE(model->systemProxyActive.get());
}

TEST_F(RoutingTest, RoutingOffWhileTheProxyWasNeverOnRunsNothingAndOnlyNotes) {
    // The proxy was never turned on, so routing off must run no tool and only add its note, though
    // a report still goes out.
    const std::size_t commands = historyLength();
    const std::size_t reports = reportCount();

    configure(routing(false, pacA, {"a.test"}));

    EXPECT_EQ(titles(), (std::vector<std::string>{"Quibex Helper started", "Quibex turned routing off"}));
    EXPECT_EQ(historyLength(), commands);
    nextReport(reports);
}

TEST_F(RoutingTest, AnEmptyHostListGivesTitlesThatEndWithTheSpace) {
    // With no hosts the joined list is empty, so both titles end in the space that follows their
    // prefix.
    configure(routing(true, pacA, {}));
    EXPECT_EQ(countTitles("Quibex asked to route "), 1u);
    EXPECT_EQ(indexOf("Quibex asked to route ").has_value(), true);
    EXPECT_EQ(titles()[*indexOf("Quibex asked to route")], "Quibex asked to route ");
    EXPECT_EQ(entryTitled(proxyOn).title, proxyOn);
}

TEST_F(RoutingTest, TwoRequestsDuringAPassCauseExactlyOneMorePassWhichSeesTheLatestConfiguration) {
    configure(routing(true, pacA, {"a.test"}));
    const std::size_t reports = reportCount();

    // The configuration is set directly and requestApply is spawned rather than awaited, so the
    // test can wait until this pass has made its proxy-on entry while isApplying is still true.
    model->configuration.set(routing(true, pacB, {"a.test"}));
    auto first = spawn(model->routing().requestApply());
    ASSERT_TRUE(runUntil([&] { return countTitles(proxyOn) == 2; }));
    ASSERT_TRUE(model->isApplying.get());

    model->configuration.set(routing(true, "http://127.0.0.1:8888/c.pac", {"a.test"}));
    // Both requests come while the first pass runs: they return at once and set applyAgain, and
    // together they cause one further pass, which reads the c.pac configuration.
    auto second = spawn(model->routing().requestApply());
    auto third = spawn(model->routing().requestApply());
    ASSERT_TRUE(runUntil([&] { return *second && *third; }));
    EXPECT_FALSE(*first) << "the requests returned while the first pass still ran";
    EXPECT_TRUE(model->applyAgain.get());

    ASSERT_TRUE(runUntil([&] { return *first; }));
    // Three proxy-on entries in all: pacA, pacB, and one pass for both later requests, which also
    // gives exactly two reports more than before.
    EXPECT_EQ(countTitles(proxyOn), 3u) << "one pass for the two requests";
    EXPECT_EQ(service()["autoProxyURL"], "http://127.0.0.1:8888/c.pac");
    EXPECT_EQ(model->appliedPAC.get(), "http://127.0.0.1:8888/c.pac");
    EXPECT_FALSE(model->isApplying.get());
    EXPECT_FALSE(model->applyAgain.get());
    EXPECT_EQ(reportCount(), reports + 2) << "one report per pass";
}

TEST_F(RoutingTest, AFailedProxyChangeFailsItsEntryAndTheNextPassClearsLastError) {
    // With the next change failing on the simulated Mac, the entry fails with the tool's error
    // message, lastError names the entry, and no PAC address counts as applied.
    simmac({"fail-next", "route"});
    configure(routing(true, pacA, {"a.test"}));

    const auto& entry = entryTitled(proxyOn);
    EXPECT_EQ(entry.state.kind, State::Kind::failed);
    EXPECT_NE(entry.state.message.find("Operation not permitted"), std::string::npos) << entry.state.message;
    EXPECT_EQ(model->lastError.get(), proxyOn + "a.test failed. The activity log has the details.");
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ(model->appliedPAC.get(), std::nullopt);
    EXPECT_TRUE(fs::exists(locations.autostartEntry)) << "registered before the change, kept when it fails";

    // appliedPAC stayed empty, so the same configuration is not taken as already applied; this
    // pass runs the change again and clears lastError.
    configure(routing(true, pacA, {"a.test"}));
    EXPECT_EQ(model->lastError.get(), std::nullopt);
    EXPECT_EQ(countTitles(proxyOn), 2u) << "nothing is in effect, so the same address is tried again";
    EXPECT_TRUE(model->systemProxyActive.get());
}

TEST_F(RoutingTest, ABootedSimulatorIsNotedGetsTheCertificateAndIsReportedActive) {
    configure(routing(true, pacA, {"a.test"}));
    sendCertificate(certificatePem());
    const std::size_t reports = reportCount();

    await(model->simulatorWatch().refresh());

    // The booted note joins the device name and its OS with a middle dot.
    EXPECT_EQ(countTitles("Simulator booted: iPhone 15 \u00B7 iOS 17 5"), 1u);
    const auto& install = entryTitled("Installing Quibex's certificate on iPhone 15");
    EXPECT_EQ(install.state, State::done());
    EXPECT_EQ(install.cautions, (std::vector<Caution>{Caution::simulator, Caution::persists}));
    // Exactly one root sits in the iPhone's store after the install, and installing is empty again
    // once it ends.
    EXPECT_EQ(rootsOf(iPhone).size(), 1u);
    EXPECT_EQ(model->installedOn.get(), std::set<std::string>{iPhone});
    EXPECT_TRUE(model->installing->empty());
    auto report = nextReport(reports);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0],
              (InterceptorTarget{iPhone, "iPhone 15 \u00B7 iOS 17 5", InterceptorTarget::Kind::simulator,
                                 InterceptorTarget::State::active, "Certificate installed"}));

    // A second Simulator boots: only it gets an install, and the list keeps the listing's order.
    simmac({"boot", iPad});
    await(model->simulatorWatch().refresh());
    EXPECT_EQ(countTitles("Simulator booted: iPad Air 11-inch (M2) \u00B7 iOS 17 5"), 1u);
    EXPECT_EQ(countTitles("Installing Quibex's certificate on "), 2u);
    // lastReport waits for delivery first; the iPad comes before the iPhone, as the listing orders
    // them, and the system target stays last.
    report = lastReport(peer);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].id, iPad);
    EXPECT_EQ(report[1].id, iPhone);
    EXPECT_EQ(report[2].id, "system-proxy");
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(report[i].state, InterceptorTarget::State::active);
}

TEST_F(RoutingTest, AFailedListingShutsEverySimulatorDownAndTheNextOneBringsThemBackWithANewInstall) {
    configure(routing(true, pacA, {"a.test"}));
    sendCertificate(certificatePem());
    await(model->simulatorWatch().refresh());
    ASSERT_EQ(model->installedOn.get(), std::set<std::string>{iPhone});

    // A failed listing counts as no Simulators at all: the iPhone gets a shut-down note,
    // installedOn empties, and the next good listing notes a new boot and installs again.
    simmac({"fail-next", "list"});
    await(model->simulatorWatch().refresh());
    EXPECT_EQ(countTitles("Simulator shut down: iPhone 15"), 1u);
    EXPECT_TRUE(model->simulators->empty());
    EXPECT_TRUE(model->installedOn->empty());
    EXPECT_EQ(lastReport(peer).size(), 1u) << "only the system target is left";

    await(model->simulatorWatch().refresh());
    EXPECT_EQ(countTitles("Simulator booted: iPhone 15"), 2u);
    EXPECT_EQ(countTitles("Installing Quibex's certificate on iPhone 15"), 2u);
    EXPECT_EQ(model->installedOn.get(), std::set<std::string>{iPhone});
}

TEST_F(RoutingTest, WithoutACertificateRoutingChangesTheProxyButInstallsIntoNoSimulator) {
    // The refresh runs before any configuration and no certificate is ever sent, so the Simulator
    // is reported inactive while the system target is active.
    await(model->simulatorWatch().refresh());
    configure(routing(true, pacA, {"a.test"}));

    EXPECT_EQ(countTitles("Installing Quibex's certificate"), 0u);
    auto report = lastReport(peer);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].state, InterceptorTarget::State::inactive);
    EXPECT_EQ(report[0].detail, "Certificate not installed yet");
    EXPECT_EQ(report[1].state, InterceptorTarget::State::active);
}

TEST_F(RoutingTest, AnInstalledSimulatorIsInactiveWhileRoutingIsOff) {
    configure(routing(true, pacA, {"a.test"}));
    sendCertificate(certificatePem());
    await(model->simulatorWatch().refresh());
    // Routing off makes every target inactive, but the installed root stays on the device.
    configure(routing(false, pacA, {"a.test"}));
    auto report = lastReport(peer);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].state, InterceptorTarget::State::inactive);
    EXPECT_EQ(report[0].detail, "Certificate installed");
    EXPECT_EQ(report[1].state, InterceptorTarget::State::inactive);
    EXPECT_EQ(rootsOf(iPhone).size(), 1u) << "certificates stay when routing goes off";
}

TEST_F(RoutingTest, NoTargetsAreSentUnlessConnected) {
    // In each state that is not connected, neither a direct reportTargets nor the apply pass
    // started by configure may send a report; the peer is checked only after delivery of
    // everything sent.
    for (Connection state : {Connection::searching(), Connection::awaitingApproval(),
                             Connection::declined("no"), Connection::incompatible("old")}) {
        model->connection.set(state);
        await(model->routing().reportTargets());
        configure(routing(true, pacA, {"a.test"}));
    }
    runFor(std::chrono::milliseconds(100));
    waitForDelivery(peer);
    EXPECT_TRUE(peer.targetReports().empty());
}

// Only an absolute http or https address may become the proxy setting; the refusal is said once.
TEST_F(RoutingTest, AnUnusablePacAddressIsRefusedWithANoteAndTheProxyStaysAsItIs) {
    const std::string refused = "Quibex sent a PAC address the helper won't use";
    // The four refused forms: an empty string, a file address, an http address holding a newline,
    // and a scheme-relative address. Each is sent twice to show the refusal note is made once.
    for (const std::string& address :
         {std::string(), std::string("file:///tmp/quibex.pac"), std::string("http://127.0.0.1:1/a\nb.pac"),
          std::string("//127.0.0.1/x")}) {
        const std::size_t commands = historyLength();
        configure(routing(true, address, {"a.test"}));
        configure(routing(true, address, {"a.test"}));
        EXPECT_EQ(countTitles(refused), 1u) << address;
        EXPECT_EQ(countTitles(proxyOn), 0u) << address;
        EXPECT_EQ(historyLength(), commands) << "a tool of the Mac ran for " << address;
        EXPECT_FALSE(model->systemProxyActive.get());
        EXPECT_EQ(service()["autoProxyEnabled"], false);
        // Routing off and a later usable address start afresh.
        configure(routing(false, address, {"a.test"}));
        // Clearing the log makes the next address's note count start from zero.
        model->activity.clear();
    }
    // After all the refusals, a usable address turns the proxy on as usual.
    configure(routing(true, pacA, {"a.test"}));
    EXPECT_EQ(service()["autoProxyURL"], pacA);
    EXPECT_EQ(service()["autoProxyEnabled"], true);
}

TEST_F(RoutingTest, TheRefusalNamesThisMac) {
    configure(routing(true, "file:///tmp/quibex.pac", {"a.test"}));
    EXPECT_EQ(entryTitled("Quibex sent a PAC address the helper won't use").detail,
              "\u201Cfile:///tmp/quibex.pac\u201D is not an http or https address on this Mac, so this "
              "Mac's proxy setting stays as it is.");
}

// A damaged record is kept for the user and the log says where; the real previous setting is recorded.
TEST_F(RoutingTest, ADamagedRestoreFileIsSetAsideWithANoteAndTheRealSettingRecorded) {
    simmac({"set-proxy", "Wi-Fi", "http://corp.example.test/proxy.pac", "on"});
    // "{}" is written as the restore record before routing on; the pass sets it aside as
    // system-proxy-restore.damaged.json in the helper folder and records the real corp setting,
    // which routing off then puts back.
    writeFile(locations.restoreFile, "{}");
    configure(routing(true, pacA, {"a.test"}));
    const auto& entry = entryTitled("Kept a damaged restore file aside");
    ASSERT_TRUE(entry.detail);
    const fs::path aside = locations.helperFolder / "system-proxy-restore.damaged.json";
    EXPECT_NE(entry.detail->find(aside.string()), std::string::npos) << *entry.detail;
    EXPECT_EQ(readFile(aside), "{}");
    configure(routing(false, pacA, {"a.test"}));
    EXPECT_EQ(service()["autoProxyURL"], "http://corp.example.test/proxy.pac");
    EXPECT_EQ(service()["autoProxyEnabled"], true);
}

} // namespace
} // namespace quibex::testing
