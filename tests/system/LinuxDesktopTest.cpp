#include "system/LinuxDesktop.hpp"

#include "SimulatedMacHome.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"
#include "support/TemporaryHome.hpp"
#include "system/Shell.hpp"
#include "system/formats/DesktopProxyRecord.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using testing::DesktopFlavour;

// The desktop's setting as a user of it sees it: what libproxy answers for a routed and an unrouted
// host, and the stored mode and address.
struct Observed {
    std::string routedHost;
    std::string otherHost;
    std::string mode;
    std::string address;
    bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& observed) {
    return out << "{" << observed.routedHost << ", " << observed.otherHost << ", mode " << observed.mode
               << ", address " << observed.address << "}";
}

class LinuxDesktopTest : public ::testing::Test {
public:
    LinuxDesktopTest() {
        // gsettings and kwriteconfig run as the helper's children and inherit these; set before any thread.
        home.setEnvironment("GSETTINGS_BACKEND", "keyfile");
        home.unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
    }

    std::shared_ptr<LinuxDesktop> desktop(DesktopFlavour flavour) {
        DesktopSession session = DesktopSession::fromEnvironment();
        session.currentDesktop = flavour == DesktopFlavour::gnome ? "GNOME" : "KDE";
        session.desktopSession.clear();
        session.sessionBus = false;
        return std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), session);
    }

    std::string tool(DesktopFlavour flavour, const std::vector<std::string>& argv) {
        return testing::runDesktopTool(flavour, home.path(), argv);
    }

    void kdeWrite(const std::string& key, const std::string& value) {
        tool(DesktopFlavour::kde, {"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group",
                                   "Proxy Settings", "--key", key, value});
    }

    Observed observe(DesktopFlavour flavour) {
        Observed observed;
        observed.routedHost = testing::libproxyAnswer(flavour, home.path(), "http://api.example.com/users");
        observed.otherHost = testing::libproxyAnswer(flavour, home.path(), "http://elsewhere.example.org/");
        if (flavour == DesktopFlavour::gnome) {
            observed.mode = tool(flavour, {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"});
            observed.address =
                tool(flavour, {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"});
        } else {
            const std::vector<std::string> read{"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group",
                                                "Proxy Settings",        "--key"};
            auto key = [&](const std::string& name) {
                std::vector<std::string> argv = read;
                argv.push_back(name);
                return tool(flavour, argv);
            };
            observed.mode = key("ProxyType");
            observed.address = key("Proxy Config Script");
        }
        return observed;
    }

    fs::path restoreFile() const { return Locations::underHome(home.path()).restoreFile; }

    testing::TemporaryHome home;
};

struct PreviousSetting {
    const char* name;
    DesktopFlavour flavour;
    // Puts the user's own setting in place; gets the address of another PAC server to use.
    std::function<void(LinuxDesktopTest&, const std::string& otherPac)> arrange;
};

// The user's own setting comes back exactly after routing, whatever it was: off, manual with its own
// proxy, or automatic with another PAC file.
TEST_F(LinuxDesktopTest, RoutesListedHostsToQuibexThenPutsTheUsersOwnSettingBack) {
    const std::vector<PreviousSetting> cases{
        {"GNOME, none", DesktopFlavour::gnome, [](LinuxDesktopTest&, const std::string&) {}},
        {"GNOME, manual with its own hosts", DesktopFlavour::gnome,
         [](LinuxDesktopTest& test, const std::string&) {
             auto set = [&](const std::string& schema, const std::string& key, const std::string& value) {
                 test.tool(DesktopFlavour::gnome, {"/usr/bin/gsettings", "set", schema, key, value});
             };
             set("org.gnome.system.proxy.http", "host", "corp-proxy.internal");
             set("org.gnome.system.proxy.http", "port", "3128");
             set("org.gnome.system.proxy", "ignore-hosts", "['localhost', 'elsewhere.example.org']");
             set("org.gnome.system.proxy", "mode", "manual");
         }},
        {"GNOME, automatic with another PAC file", DesktopFlavour::gnome,
         [](LinuxDesktopTest& test, const std::string& otherPac) {
             test.tool(DesktopFlavour::gnome,
                       {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", otherPac});
             test.tool(DesktopFlavour::gnome,
                       {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "auto"});
         }},
        {"KDE, nothing set", DesktopFlavour::kde, [](LinuxDesktopTest&, const std::string&) {}},
        {"KDE, manual with its own hosts", DesktopFlavour::kde,
         [](LinuxDesktopTest& test, const std::string&) {
             test.kdeWrite("httpProxy", "http://corp-proxy.internal 3128");
             test.kdeWrite("ProxyType", "1");
         }},
        {"KDE, automatic with another PAC file", DesktopFlavour::kde,
         [](LinuxDesktopTest& test, const std::string& otherPac) {
             test.kdeWrite("Proxy Config Script", otherPac);
             test.kdeWrite("ProxyType", "2");
         }},
    };
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    testing::PacServer other(home.path() / "other-pac", testing::pacRouting("api.example.com", 17777));

    for (const PreviousSetting& previous : cases) {
        SCOPED_TRACE(previous.name);
        fs::remove_all(home.path() / ".config");
        previous.arrange(*this, other.url());
        const Observed before = observe(previous.flavour);

        auto machine = desktop(previous.flavour);
        ASSERT_FALSE(machine->proxyUnavailable());
        machine->enableProxy(quibex.url());
        ASSERT_TRUE(machine->hasSavedSettings());
        const Observed routed = observe(previous.flavour);
        EXPECT_EQ("http://127.0.0.1:18081", routed.routedHost);
        EXPECT_EQ("direct://", routed.otherHost);

        // A second address while routed keeps the record of the user's own setting.
        machine->enableProxy(other.url());
        EXPECT_EQ("http://127.0.0.1:17777", observe(previous.flavour).routedHost);

        // Another process (the next start, the login agent's run) restores from the file alone.
        desktop(previous.flavour)->restoreProxy();
        EXPECT_FALSE(fs::exists(restoreFile()));
        EXPECT_EQ(before, observe(previous.flavour));
    }
}

TEST_F(LinuxDesktopTest, ReportsEveryCommandExactlyAsRunAndRecordsTheBackendAndPreviousMode) {
    auto machine = desktop(DesktopFlavour::gnome);
    tool(DesktopFlavour::gnome, {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "autoconfig-url",
                                 "http://wpad.internal/it's.pac"});
    const std::string gsettings = DesktopSession::fromEnvironment().gsettings.string();
    {
        testing::CommandRecorder recorder;
        machine->enableProxy("http://127.0.0.1:9999/quibex.pac");
        EXPECT_EQ(
            (std::vector<std::string>{
                gsettings + " get org.gnome.system.proxy mode",
                gsettings + " get org.gnome.system.proxy autoconfig-url",
                gsettings + " set org.gnome.system.proxy autoconfig-url http://127.0.0.1:9999/quibex.pac",
                gsettings + " set org.gnome.system.proxy mode auto"}),
            recorder.lines);
    }
    EXPECT_EQ(
        R"({"service":"org.gnome.system.proxy","url":"http:\/\/wpad.internal\/it's.pac","enabled":false,)"
        R"("backend":"gnome","mode":"none"})",
        testing::readFile(restoreFile()));
    {
        testing::CommandRecorder recorder;
        machine->restoreProxy();
        EXPECT_EQ((std::vector<std::string>{gsettings + " set org.gnome.system.proxy autoconfig-url " +
                                                Shell::quote({"'http://wpad.internal/it\\'s.pac'"}),
                                            gsettings + " set org.gnome.system.proxy mode none"}),
                  recorder.lines);
    }
    EXPECT_EQ("\"http://wpad.internal/it's.pac\"",
              tool(DesktopFlavour::gnome,
                   {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"}));
}

TEST_F(LinuxDesktopTest, KdeRecordsAnAbsentProxyTypeAndDeletesItAgainOnRestore) {
    auto machine = desktop(DesktopFlavour::kde);
    const DesktopSession session = DesktopSession::fromEnvironment();
    const std::string write =
        session.kwriteconfig.string() + " --file kioslaverc --group 'Proxy Settings' --key ";
    machine->enableProxy("http://127.0.0.1:9999/quibex.pac");
    EXPECT_EQ(R"({"service":"kioslaverc","enabled":false,"backend":"kde"})",
              testing::readFile(restoreFile()));
    testing::CommandRecorder recorder;
    machine->restoreProxy();
    EXPECT_EQ(
        (std::vector<std::string>{write + "'Proxy Config Script' --delete", write + "ProxyType --delete"}),
        recorder.lines);
    const std::string kioslaverc = testing::readFile(home.path() / ".config" / "kioslaverc");
    EXPECT_EQ(std::string::npos, kioslaverc.find("ProxyType")) << kioslaverc;
    EXPECT_EQ(std::string::npos, kioslaverc.find("Proxy Config Script")) << kioslaverc;
}

// A restore file that is no record the desktop can put back is kept aside for the user, like the Mac's:
// the change then records the real previous setting, and that is what comes back.
TEST_F(LinuxDesktopTest, ADamagedRestoreFileIsSetAsideAndTheRealSettingRecordedAndPutBack) {
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"empty", ""},
        {"garbage", "not a record at all"},
        {"an empty object", "{}"},
        {"a member missing", R"({"service":"org.gnome.system.proxy","backend":"gnome","mode":"none"})"},
        {"an unknown backend",
         R"({"service":"org.gnome.system.proxy","enabled":false,"backend":"xfce","mode":"none"})"},
        {"an unknown mode",
         R"({"service":"org.gnome.system.proxy","enabled":false,"backend":"gnome","mode":"sideways"})"},
    };
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    const fs::path folder = restoreFile().parent_path();
    for (const auto& [name, text] : damaged) {
        SCOPED_TRACE(name);
        fs::remove_all(home.path() / ".config");
        fs::remove_all(folder);
        // The user's own setting: manual, with its own proxy.
        tool(DesktopFlavour::gnome,
             {"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "host", "corp-proxy.internal"});
        tool(DesktopFlavour::gnome,
             {"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"});
        tool(DesktopFlavour::gnome,
             {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "manual"});
        const Observed before = observe(DesktopFlavour::gnome);
        testing::writeFile(restoreFile(), text);

        // Routing, as the model does it: the damaged file first, then the change.
        auto machine = desktop(DesktopFlavour::gnome);
        EXPECT_EQ(folder / "system-proxy-restore.damaged.json", machine->setAsideDamagedRecord());
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged.json"));
        machine->enableProxy(quibex.url());
        EXPECT_EQ("http://127.0.0.1:18081", observe(DesktopFlavour::gnome).routedHost);
        const auto recorded = decodeDesktopProxyRecord(testing::readFile(restoreFile()));
        ASSERT_TRUE(recorded);
        EXPECT_EQ("manual", recorded->mode) << "the real previous setting is recorded";
        desktop(DesktopFlavour::gnome)->restoreProxy();
        EXPECT_EQ(before, observe(DesktopFlavour::gnome));
        EXPECT_FALSE(fs::exists(restoreFile()));

        // The quit path and the login agent's run meet it too: set aside, nothing changed.
        testing::writeFile(restoreFile(), text);
        desktop(DesktopFlavour::gnome)->restoreProxy();
        EXPECT_FALSE(fs::exists(restoreFile()));
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged-2.json"));
        EXPECT_EQ(before, observe(DesktopFlavour::gnome));

        // Enabling directly sets it aside as well, rather than keeping it as the record.
        testing::writeFile(restoreFile(), text);
        desktop(DesktopFlavour::gnome)->enableProxy(quibex.url());
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged-3.json"));
        desktop(DesktopFlavour::gnome)->restoreProxy();
        EXPECT_EQ(before, observe(DesktopFlavour::gnome));
    }
}

// The lost record's change may still be in place: a setting pointing at this computer is switched off
// rather than taken for the user's own; a setting pointing elsewhere is the user's and stays.
TEST_F(LinuxDesktopTest, ADamagedRecordSwitchesOffOnlyASettingLeftPointingAtThisComputer) {
    for (const auto& [address, expectedMode] :
         {std::pair{std::string("http://127.0.0.1:18081/quibex.pac"), std::string("'none'")},
          std::pair{std::string("http://wpad.corp.example/proxy.pac"), std::string("'auto'")}}) {
        SCOPED_TRACE(address);
        fs::remove_all(home.path() / ".config");
        fs::remove_all(restoreFile().parent_path());
        tool(DesktopFlavour::gnome,
             {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", address});
        tool(DesktopFlavour::gnome, {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "auto"});
        testing::writeFile(restoreFile(), "{}");
        ASSERT_TRUE(desktop(DesktopFlavour::gnome)->setAsideDamagedRecord());
        EXPECT_EQ(expectedMode, tool(DesktopFlavour::gnome,
                                     {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}));
    }
}

TEST_F(LinuxDesktopTest, ASessionWithoutASupportedDesktopHasNoSettingToChange) {
    DesktopSession bare = DesktopSession::fromEnvironment();
    bare.currentDesktop.clear();
    bare.desktopSession.clear();
    bare.kdeFullSession = false;
    LinuxDesktop machine(Locations::underHome(home.path()), bare);
    ASSERT_TRUE(machine.proxyUnavailable());
    EXPECT_EQ("This desktop has no proxy setting the helper can change \u2014 use the quibex command",
              *machine.proxyUnavailable());
    testing::CommandRecorder recorder;
    EXPECT_THROW(machine.enableProxy("http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_FALSE(machine.hasSavedSettings());
    EXPECT_FALSE(machine.hasSimulators());
    EXPECT_TRUE(machine.bootedSimulators().empty());
}

} // namespace
} // namespace quibex
