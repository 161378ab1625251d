// The built helper on a Linux desktop: the desktop's own proxy setting (GNOME through gsettings, KDE
// through kioslaverc), read back by libproxy's `proxy` command, with an independent Python peer as
// the Quibex app and a real HTTP server for the PAC file. Whatever way routing ends (routing off, a
// termination signal, a forced kill followed by the watchdog run or the next start), the user's own
// setting comes back exactly.

#include "harness/HelperProcessFixture.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"

#include <csignal>
#include <filesystem>

namespace quibex::testing {
namespace {

using nlohmann::json;

enum class Ending { routingOff, sigterm, killThenWatchdogRun, killThenNextStart };

struct DesktopCase {
    const char* name;
    DesktopFlavour flavour;
    Ending ending;
};

void PrintTo(const DesktopCase& desktopCase, std::ostream* out) {
    *out << desktopCase.name;
}

class DesktopHelperTest : public HelperProcessTest, public ::testing::WithParamInterface<DesktopCase> {
protected:
    // Before any thread starts: the helper is started as the Linux desktop of this HOME.
    DesktopHelperTest() { home.useLinuxDesktop(GetParam().flavour == DesktopFlavour::kde); }

    DesktopFlavour flavour() const { return GetParam().flavour; }

    std::string tool(const std::vector<std::string>& argv) { return runDesktopTool(flavour(), home.path(), argv); }

    // The user's own setting: a manual proxy for everything but one host.
    void arrangeManualProxy() {
        if (flavour() == DesktopFlavour::gnome) {
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "host", "corp-proxy.internal"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "ignore-hosts", "['elsewhere.example.org']"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "manual"});
        } else {
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"httpProxy", "http://corp-proxy.internal 3128"}, {"NoProxyFor", "elsewhere.example.org"},
                     {"ProxyType", "1"}})
                tool({"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key,
                      value});
        }
    }

    // What the user's programs see: libproxy's answers for a routed and an unrouted host, and the
    // stored mode and address.
    std::vector<std::string> observed() {
        std::vector<std::string> seen{libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"),
                                      libproxyAnswer(flavour(), home.path(), "http://elsewhere.example.org/")};
        if (flavour() == DesktopFlavour::gnome) {
            seen.push_back(tool({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}));
            seen.push_back(tool({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"}));
        } else {
            for (const char* key : {"ProxyType", "Proxy Config Script"})
                seen.push_back(tool({"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                                     "--key", key}));
        }
        return seen;
    }

    // A targets report after the first `after` whose system target `accepts`.
    void waitUntilReported(const std::function<bool(const json&)>& accepts, std::size_t after = 0) {
        auto report = waitForTargets(
            [&](const json& message) {
                auto system = targetWithId(message, "system-proxy");
                return system && accepts(*system);
            },
            after);
        ASSERT_TRUE(report) << "no such targets report; helper's standard error:\n" << helper->errorText();
        EXPECT_EQ(1u, report->at("targets").size()) << report->dump();
    }
};

TEST_P(DesktopHelperTest, RoutesThroughTheDesktopsSettingAndAlwaysPutsTheUsersOwnBack) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    ASSERT_EQ("http://corp-proxy.internal:3128", before[0]);
    ASSERT_EQ("direct://", before[1]);

    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18090));
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilReported([](const json& system) {
        return system.value("name", "") == "This computer (system proxy)";
    }));
    peer->send(configurationMessage(true, pac.url(), {"api.example.com"}));
    ASSERT_TRUE(within([&] {
        return libproxyAnswer(flavour(), home.path(), "http://api.example.com/users") == "http://127.0.0.1:18090";
    })) << helper->errorText();
    EXPECT_EQ("direct://", libproxyAnswer(flavour(), home.path(), "http://elsewhere.example.org/"));
    ASSERT_NO_FATAL_FAILURE(
        waitUntilReported([](const json& system) { return system.value("state", "") == "active"; }));
    ASSERT_TRUE(std::filesystem::exists(home.restoreFile()));

    switch (GetParam().ending) {
    case Ending::routingOff: {
        const std::size_t reported = targetsCount();
        peer->send(configurationMessage(false, pac.url(), {"api.example.com"}));
        ASSERT_NO_FATAL_FAILURE(waitUntilReported(
            [](const json& system) { return system.value("state", "") == "inactive"; }, reported));
        break;
    }
    case Ending::sigterm:
        EXPECT_EQ(0, stopHelper(SIGTERM));
        break;
    case Ending::killThenWatchdogRun:
    case Ending::killThenNextStart:
        helper->signal(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
        EXPECT_EQ("http://127.0.0.1:18090", libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"))
            << "a forced kill leaves the change behind";
        if (GetParam().ending == Ending::killThenWatchdogRun) {
            EXPECT_EQ(0, home.runHelper({"--restore-if-orphaned"}).status);
        } else {
            peer.reset();
            startHelper();
            ASSERT_TRUE(within([&] { return !std::filesystem::exists(home.restoreFile()); }))
                << helper->errorText();
        }
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(home.restoreFile()));
    EXPECT_EQ(before, observed());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopHelperTest,
    ::testing::Values(DesktopCase{"GnomeRoutingOff", DesktopFlavour::gnome, Ending::routingOff},
                      DesktopCase{"GnomeSigterm", DesktopFlavour::gnome, Ending::sigterm},
                      DesktopCase{"GnomeKillThenWatchdogRun", DesktopFlavour::gnome, Ending::killThenWatchdogRun},
                      DesktopCase{"GnomeKillThenNextStart", DesktopFlavour::gnome, Ending::killThenNextStart},
                      DesktopCase{"KdeSigterm", DesktopFlavour::kde, Ending::sigterm},
                      DesktopCase{"KdeKillThenWatchdogRun", DesktopFlavour::kde, Ending::killThenWatchdogRun}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

} // namespace
} // namespace quibex::testing
