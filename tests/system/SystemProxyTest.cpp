/*
 * Drives SystemProxy and SimulatedMac against the simulated Mac to check how the helper finds the
 * active network service, points its automatic proxy at a PAC address, records the previous
 * setting in a restore file and puts it back. Each fixture builds a fresh home, a SimulatedMac
 * over its locations and a recorder of command lines, so tests can assert the exact route and
 * networksetup calls in order. The restore record holds the service, any earlier url, enabled, and
 * the helper's own change with its phase and written address. Putting back compares the live
 * setting with that change to decide what to write. Parameterized tests cover damaged restore
 * files, and a second fixture uses hand-written tools for output the simulated machine never
 * prints.
 */
#include "system/mac/SystemProxy.hpp"

#include "SimulatedMacHome.hpp"
#include "system/mac/SimulatedMac.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// The two lookups activeService makes: the default route's interface, then the hardware port that
// owns it.
const std::string routeLine = "/sbin/route -n get default";
const std::string portsLine = "/usr/sbin/networksetup -listallhardwareports";

class SystemProxyTest : public ::testing::Test {
protected:
    std::string restoreFileText() const { return testing::readFile(mac.locations().restoreFile); }

    testing::SimulatedMacHome mac;
    // Putting back goes through the machine, as the helper does it.
    SimulatedMac machine{mac.locations()};
    testing::CommandRecorder recorder;
};

TEST_F(SystemProxyTest, FindsTheServiceOfTheDefaultRoutesInterface) {
    // Each call repeats both lookups, so a changed default interface takes effect at once: en1
    // maps to Thunderbolt Ethernet.
    EXPECT_EQ("Wi-Fi", SystemProxy::activeService(mac.locations()));
    mac.control({"set-default-interface", "en1"});
    EXPECT_EQ("Thunderbolt Ethernet", SystemProxy::activeService(mac.locations()));
    EXPECT_EQ((std::vector<std::string>{routeLine, portsLine, routeLine, portsLine}), recorder.lines);
}

TEST_F(SystemProxyTest, FailsWhenThereIsNoDefaultRouteOrNoServiceForItsInterface) {
    // These failures come from the helper's own checks on tools that ran fine, so status is 0. The
    // command is the tool's short name and the output is a sentence, unlike the non-zero exit that
    // fail-next forces at the end.
    const auto failure = [this](const std::string& command, const std::string& output) {
        try {
            SystemProxy::activeService(mac.locations());
            ADD_FAILURE() << "no failure for " << output;
        } catch (const Shell::Failure& error) {
            EXPECT_EQ(command, error.command);
            EXPECT_EQ(0, error.status);
            EXPECT_EQ(output, error.output);
        }
    };
    // none removes the default route; utun3 has a route but no service uses it.
    mac.control({"set-default-interface", "none"});
    failure("route", "This Mac has no default network route.");
    mac.control({"set-default-interface", "utun3"});
    failure("networksetup", "No network service uses utun3.");
    mac.control({"fail-next", "route"});
    EXPECT_THROW(SystemProxy::activeService(mac.locations()), Shell::Failure);
}

TEST_F(SystemProxyTest, EnableSavesThePreviousSettingThenPointsTheServiceAtTheAddress) {
    // No restore file exists before the first enable. Since Wi-Fi had no address, the record
    // written has no url member.
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
    EXPECT_TRUE(SystemProxy::hasSavedSettings(mac.locations()));
    // The record keeps what the helper wrote and that the change was read back in place.
    EXPECT_EQ(
        R"({"service":"Wi-Fi","enabled":false,"phase":"routed","wrote":"http:\/\/127.0.0.1:9999\/quibex.pac"})",
        restoreFileText());
    EXPECT_EQ("http://127.0.0.1:9999/quibex.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
    // The first get reads the setting to save; the last get reads the change back, which is what
    // lets the record say routed.
    EXPECT_EQ((std::vector<std::string>{
                  routeLine, portsLine, "/usr/sbin/networksetup -getautoproxyurl Wi-Fi",
                  "/usr/sbin/networksetup -setautoproxyurl Wi-Fi http://127.0.0.1:9999/quibex.pac",
                  "/usr/sbin/networksetup -setautoproxystate Wi-Fi on",
                  "/usr/sbin/networksetup -getautoproxyurl Wi-Fi"}),
              recorder.lines);
}

TEST_F(SystemProxyTest, RestorePutsBackTheAddressAndStateAndDeletesTheFile) {
    // The earlier address and the on state are saved, so this record gains url and enabled true.
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/proxy.pac", "on"});
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
    EXPECT_EQ(
        R"({"service":"Wi-Fi","url":"http:\/\/wpad.example\/proxy.pac","enabled":true,"phase":"routed",)"
        R"("wrote":"http:\/\/127.0.0.1:9999\/quibex.pac"})",
        restoreFileText());
    // Cleared so that only the putting-back commands are compared.
    recorder.lines.clear();
    machine.putBackProxy();
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ("http://wpad.example/proxy.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
    // The state is already on, so only the address is written, then read back.
    EXPECT_EQ((std::vector<std::string>{
                  "/usr/sbin/networksetup -getautoproxyurl Wi-Fi",
                  "/usr/sbin/networksetup -setautoproxyurl Wi-Fi http://wpad.example/proxy.pac",
                  "/usr/sbin/networksetup -getautoproxyurl Wi-Fi"}),
              recorder.lines);
}

TEST_F(SystemProxyTest, EnableTwiceKeepsTheSettingFromBeforeTheFirstChange) {
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "off"});
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/first.pac");
    // The second enable must not save the first enable's address as the previous setting. Only
    // wrote moves to the second address, so putting back still reaches a.pac and off.
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/second.pac");
    EXPECT_EQ((SystemProxy::Saved{"Wi-Fi", "http://wpad.example/a.pac", false,
                                  OwnChange{ChangePhase::routed, "http://127.0.0.1:9999/second.pac"}}),
              SystemProxy::decodeRestoreRecord(restoreFileText()));
    EXPECT_EQ("http://127.0.0.1:9999/second.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    machine.putBackProxy();
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
}

TEST_F(SystemProxyTest, RestoreWithoutAnAddressPutsBackOnlyTheState) {
    // With no earlier url saved, the helper's address stays in the setting after putting back;
    // only enabled returns to off.
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
    recorder.lines.clear();
    machine.putBackProxy();
    EXPECT_EQ((std::vector<std::string>{"/usr/sbin/networksetup -getautoproxyurl Wi-Fi",
                                        "/usr/sbin/networksetup -setautoproxystate Wi-Fi off",
                                        "/usr/sbin/networksetup -getautoproxyurl Wi-Fi"}),
              recorder.lines);
    EXPECT_EQ("http://127.0.0.1:9999/quibex.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
}

TEST_F(SystemProxyTest, RestoreDoesNothingWithoutAFile) {
    // With no record, nothing runs at all, not even the read of the current setting.
    machine.putBackProxy();
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
}

// A restore file that is no record protects nothing: it goes aside for the user, with its content.
struct DamagedRecord {
    const char* name;
    std::string text;
};

// Prints only the name, so gtest labels a failure with it instead of the raw bytes of the text.
void PrintTo(const DamagedRecord& record, std::ostream* out) {
    *out << record.name;
}

// Each entry fails decoding differently: empty, non-UTF-8 bytes, an empty object, a record cut
// mid-member, or service or enabled missing or of the wrong type. A url without enabled counts as
// damaged too.
const DamagedRecord damagedRecords[] = {
    {"Empty", ""},
    {"Garbage", "\xFF\xFE garbage"},
    {"EmptyObject", "{}"},
    {"Cut", R"({"service":"Wi-Fi","ena)"},
    {"NoEnabled", R"({"service":"Wi-Fi","url":"http:\/\/wpad.example\/a.pac"})"},
    {"NoService", R"({"enabled":true})"},
    {"ServiceNotAString", R"({"service":["Wi-Fi"],"enabled":true})"},
    {"EnabledNotABoolean", R"({"service":"Wi-Fi","enabled":"yes"})"},
};

class DamagedRestoreFileTest : public SystemProxyTest, public ::testing::WithParamInterface<DamagedRecord> {
protected:
    // The name the first damaged file gets; a second one gets a numbered name, as the last
    // damaged-file test shows.
    fs::path asideFile() const { return mac.locations().helperFolder / "system-proxy-restore.damaged.json"; }
};

TEST_P(DamagedRestoreFileTest, RoutingSetsItAsideAndRecordsTheRealPreviousSetting) {
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "off"});
    testing::writeFile(mac.locations().restoreFile, GetParam().text);
    // routeTo reports where it set the damaged file aside and keeps its bytes there. It then
    // records the setting read from the machine, a.pac and off, as if no file had existed. Putting
    // back uses that new record and leaves the set-aside file in place.
    EXPECT_EQ(asideFile(), machine.routeTo("http://127.0.0.1:9999/quibex.pac").setAside);
    EXPECT_EQ(GetParam().text, testing::readFile(asideFile()));
    EXPECT_EQ((SystemProxy::Saved{"Wi-Fi", "http://wpad.example/a.pac", false,
                                  OwnChange{ChangePhase::routed, "http://127.0.0.1:9999/quibex.pac"}}),
              SystemProxy::decodeRestoreRecord(restoreFileText()));
    machine.putBackProxy();
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
    EXPECT_TRUE(fs::exists(asideFile()));
}

// The change of the run whose record was lost is still in place: it is not the user's setting.
TEST_P(DamagedRestoreFileTest, RestoreSetsItAsideAndTurnsOffASettingLeftPointingAtThisComputer) {
    // The port is not the one any enable here writes, yet the setting is still switched off
    // because it points at 127.0.0.1.
    mac.control({"set-proxy", "Wi-Fi", "http://127.0.0.1:9000/quibex.pac", "on"});
    testing::writeFile(mac.locations().restoreFile, GetParam().text);
    machine.putBackProxy();
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ(GetParam().text, testing::readFile(asideFile()));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));

    // A second damaged file finds the first one's name taken.
    testing::writeFile(mac.locations().restoreFile, GetParam().text);
    EXPECT_EQ(mac.locations().helperFolder / "system-proxy-restore.damaged-2.json",
              SystemProxy::setAsideDamagedRecord(mac.locations()));
}

TEST_P(DamagedRestoreFileTest, RestoreLeavesTheUsersOwnSettingAlone) {
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "on"});
    testing::writeFile(mac.locations().restoreFile, GetParam().text);
    // An outside address is the user's own setting: the damaged file still goes aside, but the
    // service stays as it is.
    machine.putBackProxy();
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
    EXPECT_EQ(GetParam().text, testing::readFile(asideFile()));
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedRestoreFileTest, ::testing::ValuesIn(damagedRecords),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// The Mac switched networks while routed: the first service goes back before the second changes,
// so each ends as it was.
TEST_F(SystemProxyTest, ASwitchedServicePutsTheFirstOneBackBeforeChangingTheSecond) {
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/wifi.pac", "on"});
    mac.control({"set-proxy", "Thunderbolt Ethernet", "http://wpad.example/eth.pac", "off"});
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/first.pac");
    mac.control({"set-default-interface", "en1"});
    // The record still names Wi-Fi when Thunderbolt Ethernet becomes active. So this enable first
    // returns Wi-Fi to wifi.pac and on, then saves Ethernet's eth.pac and off as the new record.
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/second.pac");
    EXPECT_EQ("http://wpad.example/wifi.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
    EXPECT_EQ("http://127.0.0.1:9999/second.pac", mac.service("Thunderbolt Ethernet").at("autoProxyURL"));
    EXPECT_EQ((SystemProxy::Saved{"Thunderbolt Ethernet", "http://wpad.example/eth.pac", false,
                                  OwnChange{ChangePhase::routed, "http://127.0.0.1:9999/second.pac"}}),
              SystemProxy::decodeRestoreRecord(restoreFileText()));
    machine.putBackProxy();
    EXPECT_EQ("http://wpad.example/eth.pac", mac.service("Thunderbolt Ethernet").at("autoProxyURL"));
    EXPECT_EQ(false, mac.service("Thunderbolt Ethernet").at("autoProxyEnabled"));
    EXPECT_EQ("http://wpad.example/wifi.pac", mac.service("Wi-Fi").at("autoProxyURL"));
}

TEST_F(SystemProxyTest, RestoreIgnoresExtraMembers) {
    mac.control({"set-proxy", "Thunderbolt Ethernet", "http://127.0.0.1:9999/quibex.pac", "on"});
    // The record has no url and no own change, and it carries an extra pid member. Decoding
    // ignores pid, and putting back turns the proxy off.
    testing::writeFile(mac.locations().restoreFile,
                       R"({"enabled":false,"service":"Thunderbolt Ethernet","pid":12})");
    machine.putBackProxy();
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ(false, mac.service("Thunderbolt Ethernet").at("autoProxyEnabled"));
}

// The setting goes back while it still holds what the helper wrote; a setting the user has chosen
// since stays (a new address means a new setting, the earlier one included), and the record goes.
TEST_F(SystemProxyTest, RestoreKeepsASettingTheUserChangedSinceAndPutsBackTheHelpersOwnExactly) {
    struct Case {
        const char* name;
        std::vector<std::string> setProxy; // simmac set-proxy Wi-Fi URL on|off, after the change
        bool usersChoice;
    };
    // Only the last two cases leave the setting at the address enable wrote. A different address
    // is the user's, and so is a.pac with the state on, because the saved setting was a.pac with
    // the state off; in those cases usersSettingKept is true.
    const std::vector<Case> cases{
        {"the user picked another PAC file", {"http://wpad.corp.example/other.pac", "on"}, true},
        {"the user switched to the earlier address but left it on",
         {"http://wpad.example/a.pac", "on"},
         true},
        {"the user switched the proxy off at another address",
         {"http://wpad.corp.example/other.pac", "off"},
         true},
        {"killed after setting only the address", {"http://127.0.0.1:9999/quibex.pac", "off"}, false},
        {"routed and left alone", {"http://127.0.0.1:9999/quibex.pac", "on"}, false},
    };
    for (const Case& later : cases) {
        SCOPED_TRACE(later.name);
        // Each case starts again from a.pac and off, and the previous case's putting back has
        // removed the record, so enable writes the same record every time.
        mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "off"});
        SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
        std::vector<std::string> command{"set-proxy", "Wi-Fi"};
        command.insert(command.end(), later.setProxy.begin(), later.setProxy.end());
        mac.control(command);
        EXPECT_EQ(later.usersChoice, machine.putBackProxy().usersSettingKept);
        EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
        // When the helper's change is still in place, the setting returns to a.pac and off;
        // otherwise the user's address and state stay.
        EXPECT_EQ(later.usersChoice ? later.setProxy[0] : "http://wpad.example/a.pac",
                  mac.service("Wi-Fi").at("autoProxyURL"));
        EXPECT_EQ(later.usersChoice && later.setProxy[1] == "on",
                  mac.service("Wi-Fi").at("autoProxyEnabled"));
    }
}

TEST_F(SystemProxyTest, FallsBackToTheAdministratorForEachChange) {
    // require-admin makes plain networksetup changes fail, so each write runs once plainly and
    // once as administrator, marked by the suffix. The reads need no retry.
    mac.control({"require-admin", "on"});
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
    const std::string setUrl =
        "/usr/sbin/networksetup -setautoproxyurl Wi-Fi http://127.0.0.1:9999/quibex.pac";
    const std::string setState = "/usr/sbin/networksetup -setautoproxystate Wi-Fi on";
    EXPECT_EQ((std::vector<std::string>{routeLine, portsLine, "/usr/sbin/networksetup -getautoproxyurl Wi-Fi",
                                        setUrl, setUrl + "    (as administrator)", setState,
                                        setState + "    (as administrator)",
                                        "/usr/sbin/networksetup -getautoproxyurl Wi-Fi"}),
              recorder.lines);
    EXPECT_EQ(true, mac.service("Wi-Fi").at("autoProxyEnabled"));
}

TEST_F(SystemProxyTest, AFailedChangeLeavesTheRestoreFileForALaterRestore) {
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "on"});
    mac.control({"fail-next", "-setautoproxyurl", "2"}); // the plain run and the administrator's
    // Both runs of the address write fail, so enable throws with the record already written and
    // the address unchanged.
    EXPECT_THROW(SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_TRUE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));

    // The address is put in place by hand, as if it had been written after all. Putting back then
    // sees the helper's own address and returns a.pac.
    mac.control({"set-proxy", "Wi-Fi", "http://127.0.0.1:9999/quibex.pac", "on"});
    machine.putBackProxy();
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
}

TEST_F(SystemProxyTest, ACancelledPromptChangesNothingAndRestoreCanRunAgain) {
    mac.control({"require-admin", "on"});
    mac.control({"prompt", "cancel"});
    try {
        SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
        FAIL() << "no error";
    } catch (const Shell::Failure& failure) {
        // Cancelling the administrator prompt surfaces osascript's cancel message as the failure
        // output.
        EXPECT_EQ("0:0: execution error: User canceled. (-128)", failure.output);
    }
    EXPECT_EQ("", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_TRUE(SystemProxy::hasSavedSettings(mac.locations()));
    // Still as it was: the record goes without a command that changes anything.
    recorder.lines.clear();
    machine.putBackProxy();
    // Only the read runs: the setting still matches what was saved, so nothing is written.
    EXPECT_EQ((std::vector<std::string>{"/usr/sbin/networksetup -getautoproxyurl Wi-Fi"}), recorder.lines);
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));

    // Cut short after the address: putting back needs the prompt, and waits for it.
    mac.control({"prompt", "accept"});
    SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac");
    mac.control({"prompt", "cancel"});
    // The failed putting back keeps the record, so the attempt with the prompt accepted still has
    // the saved setting to restore.
    EXPECT_THROW(machine.putBackProxy(), Shell::Failure);
    EXPECT_TRUE(SystemProxy::hasSavedSettings(mac.locations()));
    mac.control({"prompt", "accept"});
    machine.putBackProxy();
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
}

TEST_F(SystemProxyTest, AFailureBeforeTheFileIsWrittenChangesNothing) {
    // The read of the current setting fails, so no record is written. The three lines are the
    // route, the port listing and the failed get.
    mac.control({"fail-next", "-getautoproxyurl"});
    EXPECT_THROW(SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
    EXPECT_EQ(3U, recorder.lines.size());
}

TEST_F(SystemProxyTest, AnUnwritableRestoreFolderStopsBeforeAnyChange) {
    // A file in place of the helper folder's parent makes creating the folder fail with
    // std::system_error before any networksetup change.
    testing::writeFile(mac.locations().helperFolder.parent_path(), "a file where the folder should be");
    EXPECT_THROW(SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac"), std::system_error);
    EXPECT_EQ("", mac.service("Wi-Fi").at("autoProxyURL"));
}

TEST_F(SystemProxyTest, OddServiceNamesAndAddressesReachTheAdministratorUnchanged) {
    // Quotes, an apostrophe, $, backticks, a backslash and % test both the shell quoting and the
    // AppleScript string escaping.
    const std::string service = "Dock \"LAN\" it's $HOME `id` \\ 50%";
    const std::string address = "http://127.0.0.1:9999/a'$(id)`x`\\\".pac";
    mac.control({"add-service", service, "en5"});
    mac.control({"set-default-interface", "en5"});
    mac.control({"require-admin", "on"});
    SystemProxy::enable(mac.locations(), address);
    EXPECT_EQ(address, mac.service(service).at("autoProxyURL"));
    EXPECT_EQ(true, mac.service(service).at("autoProxyEnabled"));
    // Index 4 is the administrator's retry of the address write, after route, the port listing,
    // the get and the plain write.
    EXPECT_EQ(Shell::quote({"/usr/sbin/networksetup", "-setautoproxyurl", service, address}) +
                  "    (as administrator)",
              recorder.lines.at(4));
    // std::nullopt because the new service had no address before.
    EXPECT_EQ((SystemProxy::Saved{service, std::nullopt, false, OwnChange{ChangePhase::routed, address}}),
              SystemProxy::decodeRestoreRecord(restoreFileText()));
    machine.putBackProxy();
    EXPECT_EQ(false, mac.service(service).at("autoProxyEnabled"));
}

TEST_F(SystemProxyTest, AServiceNameWithALineBreakFailsBeforeAnyChange) {
    // A line break in the service name makes enable fail before a record or any setting is
    // written.
    mac.control({"add-service", "Two\nLines", "en6"});
    mac.control({"set-default-interface", "en6"});
    EXPECT_THROW(SystemProxy::enable(mac.locations(), "http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_FALSE(SystemProxy::hasSavedSettings(mac.locations()));
    EXPECT_EQ("", mac.service("Two\nLines").at("autoProxyURL"));
}

// A tool root of hand-written tools, for output the simulated Mac never prints.
class SystemProxyWithOddTools : public ::testing::Test {
protected:
    void tool(const std::string& macPath, const std::string& body) {
        // relative_path drops the leading slash, so /sbin/route becomes <root>/sbin/route.
        const fs::path file = root() / fs::path(macPath).relative_path();
        testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
    }
    fs::path root() const { return home.path() / "odd tools"; }
    // Takes the other locations from the environment and swaps only the tool root, so the
    // simulated machine plays no part.
    Locations odd() const {
        Locations locations = Locations::fromEnvironment();
        locations.toolRoot = root();
        return locations;
    }

    testing::TemporaryHome home;
    testing::CommandRecorder recorder;
};

TEST_F(SystemProxyWithOddTools, SavesNoAddressAndOffWhenGetautoproxyurlPrintsNeitherLine) {
    tool("/sbin/route", "printf '  interface: en0\\n'");
    // networksetup prints nothing for either write and only a stray line for -getautoproxyurl. The
    // saved setting therefore has no url, and enabled is false.
    tool("/usr/sbin/networksetup",
         "case \"$1\" in -listallhardwareports) printf 'Hardware Port: Wi-Fi\\nDevice: en0\\n';; "
         "-getautoproxyurl) echo 'nothing useful';; esac");
    // Nothing reads back as written, so the change counts as failed and stays recorded as unfinished.
    EXPECT_THROW(SystemProxy::enable(odd(), "http://127.0.0.1:9999/quibex.pac"), Shell::Failure);
    EXPECT_EQ(
        R"({"service":"Wi-Fi","enabled":false,"phase":"changing","wrote":"http:\/\/127.0.0.1:9999\/quibex.pac"})",
        testing::readFile(odd().restoreFile));
}

TEST_F(SystemProxyWithOddTools, ARouteWithoutAnInterfaceLineIsNoDefaultRoute) {
    // An interface line with nothing after it counts as no route; only route runs, so the port
    // listing is never reached.
    tool("/sbin/route", "printf '   route to: default\\ndestination: default\\n  interface:\\n'");
    EXPECT_THROW(SystemProxy::activeService(odd()), Shell::Failure);
    EXPECT_EQ(1U, recorder.lines.size());
}

TEST_F(SystemProxyWithOddTools, AMissingToolIsALaunchError) {
    EXPECT_THROW(SystemProxy::activeService(odd()), Shell::LaunchError);
    // With no tools at all the first launch fails, and enable throws before a record is written.
    EXPECT_THROW(SystemProxy::enable(odd(), "http://127.0.0.1:9999/quibex.pac"), Shell::LaunchError);
    EXPECT_FALSE(SystemProxy::hasSavedSettings(odd()));
}

} // namespace
} // namespace quibex
