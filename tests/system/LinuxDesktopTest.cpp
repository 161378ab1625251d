#include "system/desktop/LinuxDesktop.hpp"

#include "SimulatedMacHome.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"
#include "support/TemporaryHome.hpp"
#include "system/RestoreRecords.hpp"
#include "system/Shell.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/formats/DesktopProxyRecord.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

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

    // The session's tools and schema as this machine has them, unless `adjust` takes some away.
    std::shared_ptr<LinuxDesktop> desktop(DesktopFlavour flavour,
                                          const std::function<void(DesktopSession&)>& adjust = {}) {
        DesktopSession session = DesktopSession::fromEnvironment();
        session.currentDesktop = flavour == DesktopFlavour::gnome ? "GNOME" : "KDE";
        session.desktopSession.clear();
        session.sessionBus = false;
        if (adjust)
            adjust(session);
        return std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), session);
    }

    void gnomeSet(const std::string& key, const std::string& value,
                  const std::string& schema = "org.gnome.system.proxy") {
        tool(DesktopFlavour::gnome, {"/usr/bin/gsettings", "set", schema, key, value});
    }

    // The user's own manual proxy, on one desktop's setting.
    void arrangeManualProxy(DesktopFlavour flavour) {
        if (flavour == DesktopFlavour::gnome) {
            gnomeSet("host", "corp-proxy.internal", "org.gnome.system.proxy.http");
            gnomeSet("port", "3128", "org.gnome.system.proxy.http");
            gnomeSet("mode", "manual");
        } else {
            kdeWrite("httpProxy", "http://corp-proxy.internal 3128");
            kdeWrite("ProxyType", "1");
        }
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
        machine->routeTo(quibex.url());
        ASSERT_TRUE(machine->hasSavedSettings());
        const Observed routed = observe(previous.flavour);
        EXPECT_EQ("http://127.0.0.1:18081", routed.routedHost);
        EXPECT_EQ("direct://", routed.otherHost);

        // A second address while routed keeps the record of the user's own setting.
        machine->routeTo(other.url());
        EXPECT_EQ("http://127.0.0.1:17777", observe(previous.flavour).routedHost);

        // Another process (the next start, the login agent's run) restores from the file alone.
        desktop(previous.flavour)->putBackProxy();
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
        machine->routeTo("http://127.0.0.1:9999/quibex.pac");
        // Whether the keys can be written, the record, the change, and the change read back.
        EXPECT_EQ(
            (std::vector<std::string>{
                gsettings + " writable org.gnome.system.proxy mode",
                gsettings + " writable org.gnome.system.proxy autoconfig-url",
                gsettings + " get org.gnome.system.proxy mode",
                gsettings + " get org.gnome.system.proxy autoconfig-url",
                gsettings + " set org.gnome.system.proxy autoconfig-url http://127.0.0.1:9999/quibex.pac",
                gsettings + " set org.gnome.system.proxy mode auto",
                gsettings + " get org.gnome.system.proxy mode",
                gsettings + " get org.gnome.system.proxy autoconfig-url"}),
            recorder.lines);
    }
    EXPECT_EQ(
        R"({"service":"org.gnome.system.proxy","url":"http:\/\/wpad.internal\/it's.pac","enabled":false,)"
        R"("phase":"routed","wrote":"http:\/\/127.0.0.1:9999\/quibex.pac","backend":"gnome","mode":"none"})",
        testing::readFile(restoreFile()));
    {
        testing::CommandRecorder recorder;
        machine->putBackProxy();
        EXPECT_EQ((std::vector<std::string>{gsettings + " get org.gnome.system.proxy mode",
                                            gsettings + " get org.gnome.system.proxy autoconfig-url",
                                            gsettings + " set org.gnome.system.proxy autoconfig-url " +
                                                Shell::quote({"'http://wpad.internal/it\\'s.pac'"}),
                                            // A user's change meanwhile would be theirs: read again.
                                            gsettings + " get org.gnome.system.proxy mode",
                                            gsettings + " set org.gnome.system.proxy mode none",
                                            gsettings + " get org.gnome.system.proxy mode",
                                            gsettings + " get org.gnome.system.proxy autoconfig-url"}),
                  recorder.lines);
    }
    EXPECT_EQ("\"http://wpad.internal/it's.pac\"",
              tool(DesktopFlavour::gnome,
                   {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"}));
}

TEST_F(LinuxDesktopTest, KdeRecordsAnAbsentProxyTypeAndDeletesItAgainOnRestore) {
    auto machine =
        desktop(DesktopFlavour::kde, [](DesktopSession& session) { session.gnomeProxySchema = false; });
    const DesktopSession session = DesktopSession::fromEnvironment();
    const std::string write =
        session.kwriteconfig.string() + " --file kioslaverc --group 'Proxy Settings' --key ";
    const std::string read =
        session.kreadconfig.string() + " --file kioslaverc --group 'Proxy Settings' --key ";
    machine->routeTo("http://127.0.0.1:9999/quibex.pac");
    EXPECT_EQ(R"({"service":"kioslaverc","enabled":false,"phase":"routed",)"
              R"("wrote":"http:\/\/127.0.0.1:9999\/quibex.pac","backend":"kde"})",
              testing::readFile(restoreFile()));
    testing::CommandRecorder recorder;
    machine->putBackProxy();
    EXPECT_EQ((std::vector<std::string>{read + "ProxyType", read + "'Proxy Config Script'",
                                        write + "'Proxy Config Script' --delete", read + "ProxyType",
                                        write + "ProxyType --delete", read + "ProxyType",
                                        read + "'Proxy Config Script'"}),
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

        // Routing: the damaged file first, then the change.
        auto machine = desktop(DesktopFlavour::gnome);
        EXPECT_EQ(folder / "system-proxy-restore.damaged.json", machine->routeTo(quibex.url()).setAside);
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged.json"));
        EXPECT_EQ("http://127.0.0.1:18081", observe(DesktopFlavour::gnome).routedHost);
        const auto recorded = decodeDesktopProxyRecord(testing::readFile(restoreFile()));
        ASSERT_TRUE(recorded);
        EXPECT_EQ("manual", recorded->mode) << "the real previous setting is recorded";
        desktop(DesktopFlavour::gnome)->putBackProxy();
        EXPECT_EQ(before, observe(DesktopFlavour::gnome));
        EXPECT_FALSE(fs::exists(restoreFile()));

        // The quit path and the login agent's run meet it too: set aside, nothing changed.
        testing::writeFile(restoreFile(), text);
        desktop(DesktopFlavour::gnome)->putBackProxy();
        EXPECT_FALSE(fs::exists(restoreFile()));
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged-2.json"));
        EXPECT_EQ(before, observe(DesktopFlavour::gnome));

        // Routing again from another machine object sets it aside as well, rather than keeping it as the
        // record.
        testing::writeFile(restoreFile(), text);
        desktop(DesktopFlavour::gnome)->routeTo(quibex.url());
        EXPECT_EQ(text, testing::readFile(folder / "system-proxy-restore.damaged-3.json"));
        desktop(DesktopFlavour::gnome)->putBackProxy();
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
        ASSERT_TRUE(desktop(DesktopFlavour::gnome)->putBackProxy().setAside);
        EXPECT_EQ(expectedMode, tool(DesktopFlavour::gnome,
                                     {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}));
    }
}

// What putting back leaves after a later change.
enum class Outcome {
    original,       // the setting before routing, exactly
    usersChoice,    // the setting as the user left it, exactly
    usersModeAlone, // the user's mode, with the address the user had before routing
};

struct LaterChange {
    const char* name;
    DesktopFlavour flavour;
    // The user's setting before routing.
    std::function<void(LinuxDesktopTest&)> arrange;
    // What happens to the setting while it is routed (the user, or the helper cut short half-way).
    std::function<void(LinuxDesktopTest&)> change;
    Outcome outcome;
    // Whether putting back says it kept a choice of the user's.
    bool kept;
};

// Putting back restores what still holds what the helper wrote, key by key, and every key while the
// helper's own change or put-back is unfinished; what the user has chosen since stays (a new address
// means a new setting, so its mode stays too), and the record goes either way.
TEST_F(LinuxDesktopTest, PuttingBackKeepsASettingTheUserChangedSinceAndRestoresTheHelpersOwnExactly) {
    const std::string elsewherePac = "http://wpad.corp.example/proxy.pac";
    const std::string ownLocalPac = "http://127.0.0.1:8099/mine.pac";
    auto none = [](LinuxDesktopTest&) {};
    auto gnomeManual = [](LinuxDesktopTest& test) { test.arrangeManualProxy(DesktopFlavour::gnome); };
    auto kdeManual = [](LinuxDesktopTest& test) { test.arrangeManualProxy(DesktopFlavour::kde); };
    auto gnomeElsewhere = [&](LinuxDesktopTest& test) {
        test.gnomeSet("autoconfig-url", elsewherePac);
        test.gnomeSet("mode", "manual");
    };
    // The helper's put-back cut short after its first write: the record says so.
    auto cutShortBack = [](std::function<void(LinuxDesktopTest&)> firstWrite) {
        return [firstWrite](LinuxDesktopTest& test) {
            firstWrite(test);
            std::string text = testing::readFile(test.restoreFile());
            text.replace(text.find("\"routed\""), 8, "\"puttingBack\"");
            testing::writeFile(test.restoreFile(), text);
        };
    };
    const std::vector<LaterChange> cases{
        {"GNOME: none, the user switches to a manual proxy", DesktopFlavour::gnome, none, gnomeManual,
         Outcome::usersModeAlone, true},
        {"GNOME: none, the user picks another PAC file", DesktopFlavour::gnome, none,
         [&](LinuxDesktopTest& test) { test.gnomeSet("autoconfig-url", elsewherePac); }, Outcome::usersChoice,
         true},
        {"GNOME: none, the user picks their own PAC file on this computer", DesktopFlavour::gnome, none,
         [&](LinuxDesktopTest& test) { test.gnomeSet("autoconfig-url", ownLocalPac); }, Outcome::usersChoice,
         true},
        {"GNOME: manual, the user switches the proxy off", DesktopFlavour::gnome, gnomeManual,
         [](LinuxDesktopTest& test) { test.gnomeSet("mode", "none"); }, Outcome::usersModeAlone, true},
        {"GNOME: manual, the user switches back to manual", DesktopFlavour::gnome, gnomeManual,
         [](LinuxDesktopTest& test) { test.gnomeSet("mode", "manual"); }, Outcome::original, false},
        {"GNOME: another PAC file, the user picks it again and stays automatic", DesktopFlavour::gnome,
         gnomeElsewhere, [&](LinuxDesktopTest& test) { test.gnomeSet("autoconfig-url", elsewherePac); },
         Outcome::usersChoice, true},
        {"GNOME: another PAC file, cut short half-way back (the address only)", DesktopFlavour::gnome,
         gnomeElsewhere,
         cutShortBack([&](LinuxDesktopTest& test) { test.gnomeSet("autoconfig-url", elsewherePac); }),
         Outcome::original, false},
        {"KDE: nothing set, the user switches to a manual proxy", DesktopFlavour::kde, none, kdeManual,
         Outcome::usersModeAlone, true},
        {"KDE: manual, the user switches the proxy off", DesktopFlavour::kde, kdeManual,
         [](LinuxDesktopTest& test) { test.kdeWrite("ProxyType", "0"); }, Outcome::usersModeAlone, true},
        {"KDE: manual, the user picks another PAC file", DesktopFlavour::kde, kdeManual,
         [&](LinuxDesktopTest& test) { test.kdeWrite("Proxy Config Script", elsewherePac); },
         Outcome::usersChoice, true},
        {"KDE: manual, cut short half-way back (the mode only)", DesktopFlavour::kde, kdeManual,
         cutShortBack([](LinuxDesktopTest& test) { test.kdeWrite("ProxyType", "1"); }), Outcome::original,
         false},
        {"KDE: routed and left alone", DesktopFlavour::kde, kdeManual, none, Outcome::original, false},
    };
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    for (const LaterChange& later : cases) {
        SCOPED_TRACE(later.name);
        fs::remove_all(home.path() / ".config");
        later.arrange(*this);
        const Observed before = observe(later.flavour);
        desktop(later.flavour)->routeTo(quibex.url());
        ASSERT_EQ("http://127.0.0.1:18081", observe(later.flavour).routedHost);
        later.change(*this);
        const Observed changed = observe(later.flavour);

        // As the quit path, routing off and the recovery run do it: another machine object, the file alone.
        EXPECT_EQ(later.kept, desktop(later.flavour)->putBackProxy().usersSettingKept);
        EXPECT_FALSE(fs::exists(restoreFile()));
        const Observed after = observe(later.flavour);
        switch (later.outcome) {
        case Outcome::original:
            EXPECT_EQ(before, after);
            break;
        case Outcome::usersChoice:
            EXPECT_EQ(changed, after);
            break;
        case Outcome::usersModeAlone:
            EXPECT_EQ(changed.mode, after.mode);
            EXPECT_EQ(before.address, after.address);
            break;
        }
    }
}

struct WaitingRecord {
    const char* name;
    DesktopFlavour flavour;
    std::function<void(DesktopSession&)> session;
    std::string text;
};

// A record this session cannot put back (another desktop's without its tools here, a Mac's) stays for
// a session that can, and never keeps this desktop's own setting from being recorded and put back.
// A Mac record never makes the desktop run the simulated Mac's tools.
TEST_F(LinuxDesktopTest, ARecordThisSessionCannotPutBackWaitsWhileItsOwnSettingIsRecordedAndPutBack) {
    const std::vector<WaitingRecord> cases{
        {"a KDE record in a GNOME session without kwriteconfig", DesktopFlavour::gnome,
         [](DesktopSession& session) {
             session.kreadconfig.clear();
             session.kwriteconfig.clear();
         },
         R"({"service":"kioslaverc","url":"http:\/\/wpad.kde.example\/p.pac","enabled":true,"backend":"kde","mode":"2"})"},
        {"a GNOME record in a KDE session without GNOME's schema", DesktopFlavour::kde,
         [](DesktopSession& session) { session.gnomeProxySchema = false; },
         R"({"service":"org.gnome.system.proxy","enabled":false,"backend":"gnome","mode":"manual"})"},
        {"a Mac record on the GNOME desktop",
         DesktopFlavour::gnome,
         {},
         R"({"service":"Wi-Fi","url":"http:\/\/wpad.example\/proxy.pac","enabled":true})"},
        {"a newer release's record of a backend this one doesn't know",
         DesktopFlavour::gnome,
         {},
         R"({"backend":"sway","enabled":false,"mode":"floating","service":"sway-proxy"})"},
        {"a Mac record on the KDE desktop", DesktopFlavour::kde,
         [](DesktopSession& session) { session.gnomeProxySchema = false; },
         R"({"service":"Wi-Fi","enabled":false})"},
    };
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    const Locations places = Locations::underHome(home.path());
    for (const WaitingRecord& foreign : cases) {
        SCOPED_TRACE(foreign.name);
        fs::remove_all(home.path() / ".config");
        fs::remove_all(places.helperFolder);
        arrangeManualProxy(foreign.flavour);
        const Observed before = observe(foreign.flavour);
        testing::writeFile(restoreFile(), foreign.text);

        auto machine = desktop(foreign.flavour, foreign.session);
        EXPECT_FALSE(machine->proxyChangeRecorded()) << "nothing of this session's is changed yet";
        EXPECT_FALSE(machine->putBackProxy().usersSettingKept);
        EXPECT_EQ(foreign.text, testing::readFile(restoreFile()));

        machine->routeTo(quibex.url());
        EXPECT_EQ("http://127.0.0.1:18081", observe(foreign.flavour).routedHost);
        const auto entries = RestoreRecords::read(restoreFile());
        ASSERT_TRUE(entries);
        ASSERT_EQ(2u, entries->size());
        EXPECT_EQ(decodeRestoreEntries(foreign.text)->front(), entries->front());
        EXPECT_EQ(foreign.text, testing::readFile(restoreFile())) << "the waiting record keeps its file";
        const auto* own = std::get_if<DesktopProxyRecord>(&entries->back());
        ASSERT_TRUE(own);
        EXPECT_EQ(foreign.flavour == DesktopFlavour::gnome ? "manual" : "1", own->mode);
        EXPECT_TRUE(machine->proxyChangeRecorded());

        // Another process (the next start, the recovery run) puts back this session's own record alone.
        auto next = desktop(foreign.flavour, foreign.session);
        EXPECT_FALSE(next->putBackProxy().usersSettingKept);
        EXPECT_EQ(before, observe(foreign.flavour));
        EXPECT_EQ(foreign.text, testing::readFile(restoreFile())) << "the other record waits as it was";
        EXPECT_TRUE(next->hasSavedSettings());
        EXPECT_FALSE(next->proxyChangeRecorded());
        EXPECT_FALSE(fs::exists(places.simulatedMacFolder));
    }
}

// On KDE, Firefox and GTK programs read GNOME's setting: where its schema is installed it is routed and
// put back too, each from its own record.
// A full disk under ~/.config: GLib's keyfile backend empties the keyfile and gsettings fails. The
// record, in its putting-back phase, says the defaults left behind are no choice of the user's, so the
// next put-back, once there is room again, brings the user's setting back.
TEST_F(LinuxDesktopTest, APutBackAFullDiskCutShortIsFinishedOnceThereIsRoomAgain) {
    const fs::path config = home.path() / ".config";
    fs::create_directories(config);
    if (::geteuid() != 0 || !fs::exists("/bin/mount"))
        GTEST_SKIP() << "needs root to mount a small file system";
    const ProcessResult mounted =
        runProcess("/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", config.string()});
    if (mounted.status != 0)
        GTEST_SKIP() << "this machine can't mount a small file system: " << mounted.output;
    struct Unmount {
        fs::path folder;
        ~Unmount() { runProcess("/bin/umount", {"-l", folder.string()}); }
    } unmount{config};

    gnomeSet("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    gnomeSet("mode", "manual");
    const Observed before = observe(DesktopFlavour::gnome);
    desktop(DesktopFlavour::gnome)->routeTo("http://127.0.0.1:9999/quibex.pac");

    const ProcessResult filled =
        runProcess("/bin/sh", {"-c", "cat /dev/zero > \"$0/filler\" 2>/dev/null; true", config.string()});
    ASSERT_EQ(0, filled.status);
    EXPECT_THROW(desktop(DesktopFlavour::gnome)->putBackProxy(), std::exception);
    EXPECT_TRUE(fs::exists(restoreFile()));

    fs::remove(config / "filler");
    desktop(DesktopFlavour::gnome)->putBackProxy();
    EXPECT_FALSE(fs::exists(restoreFile()));
    EXPECT_EQ(before.mode, observe(DesktopFlavour::gnome).mode);
    EXPECT_EQ(before.address, observe(DesktopFlavour::gnome).address);
}

TEST_F(LinuxDesktopTest, OnKdeGnomesSettingFollowsRoutingAndBothComeBackExactly) {
    auto machine = desktop(DesktopFlavour::kde);
    ASSERT_TRUE(machine->session().gnomeProxySchema) << "GNOME's proxy schema is installed for this test";
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    arrangeManualProxy(DesktopFlavour::kde);
    gnomeSet("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    gnomeSet("mode", "auto");
    const Observed kdeBefore = observe(DesktopFlavour::kde);
    const Observed gnomeBefore = observe(DesktopFlavour::gnome);

    machine->routeTo(quibex.url());
    EXPECT_EQ("http://127.0.0.1:18081", observe(DesktopFlavour::kde).routedHost);
    EXPECT_EQ("http://127.0.0.1:18081", observe(DesktopFlavour::gnome).routedHost);
    EXPECT_EQ("direct://", observe(DesktopFlavour::gnome).otherHost);
    const auto entries = RestoreRecords::read(restoreFile());
    ASSERT_TRUE(entries);
    ASSERT_EQ(2u, entries->size());
    EXPECT_EQ(DesktopProxyBackend::kde, std::get<DesktopProxyRecord>(entries->at(0)).backend);
    EXPECT_EQ(DesktopProxyBackend::gnome, std::get<DesktopProxyRecord>(entries->at(1)).backend);
    // One record a file: a release that reads the restore file alone puts back KDE's and never sees,
    // so never deletes, GNOME's.
    EXPECT_EQ(1u, decodeRestoreEntries(testing::readFile(restoreFile()))->size());
    EXPECT_EQ(std::get<DesktopProxyRecord>(entries->at(1)),
              decodeDesktopProxyRecord(
                  testing::readFile(restoreFile().parent_path() / "system-proxy-restore-gnome.json")));

    desktop(DesktopFlavour::kde)->putBackProxy();
    EXPECT_FALSE(fs::exists(restoreFile()));
    EXPECT_EQ(kdeBefore, observe(DesktopFlavour::kde));
    EXPECT_EQ(gnomeBefore, observe(DesktopFlavour::gnome));
}

// The desktop's values round-trip whatever the helper's locale and whatever they hold: in a C locale
// gsettings would print "ü" as "?", and kwriteconfig would take a value starting with "-" for an option.
TEST_F(LinuxDesktopTest, ValuesBeyondAsciiAndValuesStartingWithADashComeBackExactlyInACLocale) {
    home.setEnvironment("LC_ALL", "C");
    const std::string bucher = "http://b\u00FCcher.example/p.pac";
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));
    auto utf8 = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "LC_ALL=C.UTF-8"});
        return argv;
    };
    const std::vector<std::pair<DesktopFlavour, std::string>> cases{
        {DesktopFlavour::gnome, bucher}, {DesktopFlavour::kde, bucher}, {DesktopFlavour::kde, "--delete"}};
    for (const auto& [flavour, address] : cases) {
        SCOPED_TRACE(address);
        fs::remove_all(home.path() / ".config");
        std::vector<std::string> read;
        if (flavour == DesktopFlavour::gnome) {
            tool(flavour,
                 utf8({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", address}));
            read = utf8({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"});
        } else {
            kdeWrite("ProxyType", "1");
            tool(flavour, utf8({"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                                "--key", "Proxy Config Script", "--", address}));
            read = utf8({"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                         "--key", "Proxy Config Script"});
        }
        const std::string before = tool(flavour, read);
        ASSERT_NE(std::string::npos, before.find(address)) << before;

        desktop(flavour)->routeTo(quibex.url());
        const auto entries = decodeRestoreEntries(testing::readFile(restoreFile()));
        ASSERT_TRUE(entries);
        EXPECT_EQ(address, std::get<DesktopProxyRecord>(entries->front()).url);
        desktop(flavour)->putBackProxy();
        EXPECT_EQ(before, tool(flavour, read));
    }
}

// Values are what the tools print on standard output, exactly: a warning on standard error (GLib's,
// KConfig's about a malformed line in kioslaverc) is never taken for a value, and an address keeps its
// white space, Unicode's included.
TEST_F(LinuxDesktopTest, WarningsAreNeverTakenForValuesAndAddressesKeepTheirWhiteSpace) {
    testing::PacServer quibex(home.path() / "quibex-pac", testing::pacRouting("api.example.com", 18081));

    // GNOME, through a gsettings that warns on every run.
    const fs::path warning = home.path() / "bin" / "gsettings";
    testing::writeFile(warning, "#!/bin/sh\necho '(gsettings:1): GLib-GIO-WARNING **: a warning' >&2\n"
                                "exec /usr/bin/gsettings \"$@\"\n");
    fs::permissions(warning, fs::perms::owner_all);
    gnomeSet("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    gnomeSet("mode", "manual");
    const Observed gnomeBefore = observe(DesktopFlavour::gnome);
    auto warned = [&warning](DesktopSession& session) { session.gsettings = warning; };
    desktop(DesktopFlavour::gnome, warned)->routeTo(quibex.url());
    EXPECT_EQ("http://127.0.0.1:18081", observe(DesktopFlavour::gnome).routedHost);
    desktop(DesktopFlavour::gnome, warned)->putBackProxy();
    EXPECT_EQ(gnomeBefore, observe(DesktopFlavour::gnome));
    EXPECT_FALSE(fs::exists(restoreFile()));

    // KDE, with a malformed line in kioslaverc and addresses that begin or end in white space.
    const fs::path kioslaverc = home.path() / ".config" / "kioslaverc";
    auto addressLine = [&kioslaverc] {
        const std::string text = testing::readFile(kioslaverc);
        const auto start = text.find("Proxy Config Script=");
        return text.substr(start, text.find('\n', start) - start);
    };
    for (const std::string& address : {std::string(" http://wpad.corp.example/p.pac "),
                                       std::string("\u00A0http://wpad.corp.example/p.pac\u2003"),
                                       std::string("http://wpad.corp.example/p.pac\u3000")}) {
        SCOPED_TRACE(address);
        testing::writeFile(kioslaverc, "[Proxy Settings]\nProxyType=1\nnot a setting at all\n");
        tool(DesktopFlavour::kde,
             {"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group",
              "Proxy Settings", "--key", "Proxy Config Script", "--", address});
        testing::writeFile(kioslaverc, testing::readFile(kioslaverc) + "another line without a value\n");
        const std::string before = addressLine();

        auto machine =
            desktop(DesktopFlavour::kde, [](DesktopSession& session) { session.gnomeProxySchema = false; });
        machine->routeTo(quibex.url());
        const auto entries = RestoreRecords::read(restoreFile());
        ASSERT_TRUE(entries);
        EXPECT_EQ(address, std::get<DesktopProxyRecord>(entries->front()).url);
        EXPECT_EQ("1", std::get<DesktopProxyRecord>(entries->front()).mode);
        machine->putBackProxy();
        EXPECT_FALSE(fs::exists(restoreFile()));
        EXPECT_EQ(before, addressLine());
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
    EXPECT_THROW(machine.routeTo("http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_FALSE(machine.hasSavedSettings());
    EXPECT_FALSE(machine.hasSimulators());
    EXPECT_TRUE(machine.bootedSimulators().empty());
}

} // namespace
} // namespace quibex
