// The model on a Linux desktop: the desktop's own proxy setting, read back by libproxy, and a session
// that has no setting to change.

#include "InProcessPeer.hpp"
#include "ModelHarness.hpp"
#include "model/HelperModel.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"
#include "system/desktop/LinuxDesktop.hpp"

#include <tuple>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

InterceptorConfiguration routing(bool enabled, std::string pac, std::vector<std::string> hosts) {
    return InterceptorConfiguration{enabled, "127.0.0.1", 18082, std::move(pac), std::move(hosts)};
}

class DesktopModelTest : public ModelHarness {
protected:
    // The keyfile backend makes gsettings keep settings in a plain file, and unsetting the bus
    // address keeps the desktop tools off a real session bus.
    DesktopModelTest() {
        home.setEnvironment("GSETTINGS_BACKEND", "keyfile");
        home.unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
    }

    // Keeps the environment's session but overrides the desktop name and clears the other hints,
    // so only currentDesktop decides what LinuxDesktop sees; the machine must be set before
    // createConnectedModel builds the model.
    void connectWithDesktop(const std::string& currentDesktop) {
        DesktopSession session = DesktopSession::fromEnvironment();
        session.currentDesktop = currentDesktop;
        session.desktopSession.clear();
        session.kdeFullSession = false;
        session.sessionBus = false;
        machineForModel = std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), session);
        createConnectedModel(peer);
    }

    // Awaiting each configuration means the model has finished handling it before the test checks
    // anything.
    void configure(const InterceptorConfiguration& configuration) {
        await(model->pairing().handle(InterceptorMessage::Configuration{configuration}));
    }

    // Waits for delivery to the peer and returns the newest report; with none, the test fails and
    // an empty list comes back.
    std::vector<InterceptorTarget> latestReport() {
        waitForDelivery(peer);
        const auto reports = peer.targetReports();
        EXPECT_FALSE(reports.empty());
        return reports.empty() ? std::vector<InterceptorTarget>{} : reports.back();
    }

    // Asks libproxy, with the GNOME settings under the test's home, which proxy it would use for
    // url.
    std::string answerFor(const std::string& url) {
        return libproxyAnswer(DesktopFlavour::gnome, home.path(), url);
    }

    InProcessPeer peer;
};

TEST_F(DesktopModelTest, RoutingPointsTheDesktopsSettingAtQuibexAndRoutingOffPutsItBack) {
    // The PAC file, served from home/pac, sends api.example.com to port 18082.
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18082));
    connectWithDesktop("GNOME");
    // The gsettings path comes from the environment so the expected commands match the ones the
    // model ran.
    const std::string gsettings = DesktopSession::fromEnvironment().gsettings.string();

    configure(routing(true, pac.url(), {"api.example.com"}));
    const auto& on = entryTitled("Pointing this computer's proxy at Quibex for ");
    EXPECT_EQ("Pointing this computer's proxy at Quibex for api.example.com", on.title);
    EXPECT_EQ(State::done(), on.state);
    // Both keys are checked for writability and read, the URL is written before the mode switches
    // to auto, and both are read back afterwards.
    EXPECT_EQ((std::vector<std::string>{gsettings + " writable org.gnome.system.proxy mode",
                                        gsettings + " writable org.gnome.system.proxy autoconfig-url",
                                        gsettings + " get org.gnome.system.proxy mode",
                                        gsettings + " get org.gnome.system.proxy autoconfig-url",
                                        gsettings + " set org.gnome.system.proxy autoconfig-url " + pac.url(),
                                        gsettings + " set org.gnome.system.proxy mode auto",
                                        gsettings + " get org.gnome.system.proxy mode",
                                        gsettings + " get org.gnome.system.proxy autoconfig-url"}),
              on.commands);
    EXPECT_TRUE(model->systemProxyActive.get());
    // libproxy evaluates the PAC file: the routed host goes to Quibex and any other host goes
    // direct.
    EXPECT_EQ("http://127.0.0.1:18082", answerFor("http://api.example.com/"));
    EXPECT_EQ("direct://", answerFor("http://elsewhere.example.org/"));
    auto report = latestReport();
    ASSERT_EQ(1u, report.size()) << "no Simulators on a Linux desktop";
    EXPECT_EQ("This computer (system proxy)", report[0].name);
    EXPECT_EQ(InterceptorTarget::State::active, report[0].state);

    // Same PAC address and hosts; only enabled flips, which should put the earlier setting back.
    configure(routing(false, pac.url(), {"api.example.com"}));
    const auto& off = entryTitled("Putting this computer's proxy settings back");
    EXPECT_EQ(State::done(), off.state);
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ("direct://", answerFor("http://api.example.com/"));
    report = latestReport();
    ASSERT_EQ(1u, report.size());
    EXPECT_EQ(InterceptorTarget::State::inactive, report[0].state);
}

TEST_F(DesktopModelTest, WithoutASupportedDesktopItSaysSoOnceAndChangesNothing) {
    const std::string sentence =
        "This desktop has no proxy setting the helper can change \u2014 use the quibex command";
    // An empty desktop name leaves no supported desktop.
    connectWithDesktop("");
    // Three configurations differing in hosts and PAC port, which must still produce a single
    // note.
    configure(routing(true, "http://127.0.0.1:18082/proxy.pac", {"api.example.com"}));
    configure(routing(true, "http://127.0.0.1:18082/proxy.pac", {"api.example.com", "auth.example.com"}));
    configure(routing(true, "http://127.0.0.1:18083/proxy.pac", {"auth.example.com"}));

    EXPECT_EQ(1u, countTitles(sentence));
    EXPECT_EQ(0u, countTitles("Pointing this computer's proxy"));
    EXPECT_FALSE(model->lastError.get());
    EXPECT_FALSE(model->systemProxyActive.get());
    // Nothing was changed, so no restore record was written.
    EXPECT_FALSE(fs::exists(Locations::underHome(home.path()).restoreFile));
    const auto report = latestReport();
    ASSERT_EQ(1u, report.size());
    EXPECT_EQ("system-proxy", report[0].id);
    EXPECT_EQ("This computer (system proxy)", report[0].name);
    EXPECT_EQ(InterceptorTarget::State::inactive, report[0].state);
    EXPECT_EQ(sentence, report[0].detail);
}

// A damaged restore file on the desktop: one note that says where it is kept, in this computer's words,
// and routing records and later puts back the user's real setting.
TEST_F(DesktopModelTest, ADamagedRestoreFileIsSetAsideWithOneNoteAndTheRealSettingPutBack) {
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18082));
    const Locations places = Locations::underHome(home.path());
    // A record whose mode value cannot be used, so the model treats the whole file as damaged.
    writeFile(places.restoreFile,
              R"({"service":"org.gnome.system.proxy","enabled":false,"backend":"gnome","mode":"sideways"})");
    connectWithDesktop("GNOME");
    configure(routing(true, pac.url(), {"api.example.com"}));
    EXPECT_EQ(1u, countTitles("Kept a damaged restore file aside"));
    const auto& note = entryTitled("Kept a damaged restore file aside");
    // The damaged file is moved into the helper folder under a fixed name.
    const fs::path aside = places.helperFolder / "system-proxy-restore.damaged.json";
    ASSERT_TRUE(note.detail);
    EXPECT_EQ(
        "The record of this computer's previous proxy setting couldn't be read, so it is kept as " +
            aside.string() +
            ". A proxy setting left pointing at this computer is turned off rather than taken for yours, and "
            "the setting is recorded afresh before the next change.",
        *note.detail);
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(State::done(), entryTitled("Pointing this computer's proxy at Quibex for ").state);
    EXPECT_EQ("http://127.0.0.1:18082", answerFor("http://api.example.com/"));

    configure(routing(false, pac.url(), {"api.example.com"}));
    EXPECT_EQ(State::done(), entryTitled("Putting this computer's proxy settings back").state);
    EXPECT_EQ("direct://", answerFor("http://api.example.com/"));
    // Routing off does not repeat the note about the damaged file.
    EXPECT_EQ(1u, countTitles("Kept a damaged restore file aside"));
    EXPECT_FALSE(model->lastError.get());
}

// Notes that name the machine say "this computer" on the desktop, as the Mac's say "this Mac".
TEST_F(DesktopModelTest, AnUnusablePacAddressIsRefusedInThisComputersWords) {
    connectWithDesktop("GNOME");
    // A file: address is refused before any proxy setting is touched.
    configure(routing(true, "file:///tmp/quibex.pac", {"api.example.com"}));
    const auto& note = entryTitled("Quibex sent a PAC address the helper won't use");
    EXPECT_EQ("\u201Cfile:///tmp/quibex.pac\u201D is not an http or https address on this computer, so "
              "this computer's proxy setting stays as it is.",
              note.detail.value_or(""));
    EXPECT_EQ(0u, countTitles("Pointing this computer's proxy"));
}

// The user's later choice wins: switched to a manual proxy while routed, it stays when routing goes
// off, with one note that says so, and the record is gone.
TEST_F(DesktopModelTest, RoutingOffKeepsAManualProxyTheUserChoseMeanwhileAndSaysSoOnce) {
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18082));
    connectWithDesktop("GNOME");
    configure(routing(true, pac.url(), {"api.example.com"}));
    ASSERT_EQ("http://127.0.0.1:18082", answerFor("http://api.example.com/"));
    // Plays the user switching to a manual proxy while routed, setting host and port before the
    // mode.
    for (const auto& [schema, key, value] :
         {std::tuple{"org.gnome.system.proxy.http", "host", "corp-proxy.internal"},
          std::tuple{"org.gnome.system.proxy.http", "port", "3128"},
          std::tuple{"org.gnome.system.proxy", "mode", "manual"}})
        runDesktopTool(DesktopFlavour::gnome, home.path(), {"/usr/bin/gsettings", "set", schema, key, value});

    configure(routing(false, pac.url(), {"api.example.com"}));
    EXPECT_EQ(State::done(), entryTitled("Putting this computer's proxy settings back").state);
    EXPECT_EQ(1u, countTitles("Kept the proxy setting you chose"));
    EXPECT_EQ("The proxy setting of this computer was changed after the helper pointed it at Quibex, so the "
              "helper left your choice as it is instead of putting back the earlier setting, and deleted its "
              "record of it.",
              entryTitled("Kept the proxy setting you chose").detail.value_or(""));
    // libproxy now answers with the user's own proxy, showing it was left in place.
    EXPECT_EQ("http://corp-proxy.internal:3128", answerFor("http://api.example.com/"));
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_FALSE(fs::exists(Locations::underHome(home.path()).restoreFile));
}

// A record this session cannot put back (here the Mac's) is no change of this desktop's: the proxy is
// not shown as routing, no leftover restore runs, and routing records and puts back the desktop's own
// setting beside it.
TEST_F(DesktopModelTest, AMacRecordIsNeitherShownAsRoutingNorInTheWayOfTheDesktopsOwnRecord) {
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18082));
    const Locations places = Locations::underHome(home.path());
    // A record shaped like the Mac's, with a service name and an enabled flag but no desktop
    // backend.
    const std::string macRecord = R"({"service":"Wi-Fi","enabled":false})";
    writeFile(places.restoreFile, macRecord);
    connectWithDesktop("GNOME");
    EXPECT_FALSE(model->systemProxyActive.get());
    // No leftover restore runs when the model connects.
    EXPECT_EQ(0u, countTitles("Putting back proxy settings left over"));

    configure(routing(true, pac.url(), {"api.example.com"}));
    EXPECT_EQ(State::done(), entryTitled("Pointing this computer's proxy at Quibex for ").state);
    EXPECT_TRUE(model->systemProxyActive.get());
    configure(routing(false, pac.url(), {"api.example.com"}));
    EXPECT_EQ(State::done(), entryTitled("Putting this computer's proxy settings back").state);
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ("direct://", answerFor("http://api.example.com/"));
    // The Mac record is left exactly as written after routing went on and off.
    EXPECT_EQ(macRecord, readFile(places.restoreFile));
    // No simulated Mac folder is created for a desktop session.
    EXPECT_FALSE(fs::exists(places.simulatedMacFolder));
}

} // namespace
} // namespace quibex::testing
