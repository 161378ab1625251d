// Never losing the user's setting, command by command: routing and putting back are cut at each of
// their commands in turn (the command fails, or does its work and then the run dies), the user
// changes the setting or not, and a later run puts back from the restore file alone. Whatever the
// point, the setting ends as the user's original or as the user's own later choice, and no record is
// left behind or lost.

#include "support/LibproxyQuery.hpp"
#include "support/TemporaryHome.hpp"
#include "system/RestoreRecords.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "system/host/ProcessRunner.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using testing::DesktopFlavour;

const std::string originalPac = "http://wpad.corp.example/proxy.pac";
const std::string quibexPac = "http://127.0.0.1:9999/quibex.pac";

// The setting as its two keys show it, in the backend's own words.
struct Setting {
    std::string mode;
    std::string url;
    bool operator==(const Setting&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Setting& setting) {
    return out << "{" << setting.mode << ", " << setting.url << "}";
}

// How a command is cut: it fails without doing anything, or it does its work and the run dies at once.
enum class Cut { fails, diesAfter };

struct Backend {
    const char* name;
    DesktopFlavour flavour;
    std::string manual, none, automatic;
};

const Backend backends[] = {
    {"GNOME", DesktopFlavour::gnome, "manual", "none", "auto"},
    {"KDE", DesktopFlavour::kde, "1", "0", "2"},
};

struct UserChange {
    const char* name;
    // The setting the user leaves, from the routed one; nothing: no change.
    std::function<std::optional<Setting>(const Backend&)> setting;
    // What a put-back of a routed record keeps of it: the mode alone, or all of it.
    bool keepsAll;
};

const UserChange userChanges[] = {
    {"no change", [](const Backend&) { return std::optional<Setting>(); }, false},
    {"the mode only",
     [](const Backend& b) {
         return std::optional<Setting>({b.none, quibexPac});
     },
     false},
    {"the address only",
     [](const Backend& b) {
         return std::optional<Setting>({b.automatic, "http://wpad.other.example/p.pac"});
     },
     true},
    {"their own PAC file on this computer",
     [](const Backend& b) {
         return std::optional<Setting>({b.automatic, "http://127.0.0.1:8099/mine.pac"});
     },
     true},
    {"their previous address",
     [](const Backend& b) {
         return std::optional<Setting>({b.automatic, originalPac});
     },
     true},
};

class ProxyFaultTableTest : public ::testing::TestWithParam<Backend> {
protected:
    ProxyFaultTableTest() {
        home.setEnvironment("GSETTINGS_BACKEND", "keyfile");
        home.unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
        home.setEnvironment("LC_ALL", "C.UTF-8");
        for (const char* tool : {"gsettings", "kreadconfig5", "kwriteconfig5"})
            wrap(tool);
    }

    // Each tool runs through a wrapper that counts the commands and cuts the one the test names.
    void wrap(const std::string& tool) {
        const fs::path wrapper = home.path() / "cut" / tool;
        const std::string counter = (home.path() / "cut" / "count").string();
        const std::string plan = (home.path() / "cut" / "plan").string();
        testing::writeFile(wrapper, "#!/bin/sh\n"
                                    "n=$(($(cat '" +
                                        counter +
                                        "' 2>/dev/null || echo 0) + 1))\n"
                                        "echo $n > '" +
                                        counter +
                                        "'\n"
                                        "read at kind < '" +
                                        plan +
                                        "' 2>/dev/null || at=0\n"
                                        "[ \"$n\" = \"$at\" ] && [ \"$kind\" = fails ] && exit 1\n"
                                        "/usr/bin/" +
                                        tool +
                                        " \"$@\"; status=$?\n"
                                        "[ \"$n\" = \"$at\" ] && exit 1\n"
                                        "exit $status\n");
        fs::permissions(wrapper, fs::perms::owner_all);
    }

    // Cuts the `at`th command from now (0: none).
    void cutAt(int at, Cut cut) {
        testing::writeFile(home.path() / "cut" / "count", "0\n");
        testing::writeFile(home.path() / "cut" / "plan",
                           std::to_string(at) + (cut == Cut::fails ? " fails\n" : " diesAfter\n"));
    }

    int commandsRun() { return std::stoi(testing::readFile(home.path() / "cut" / "count")); }

    std::shared_ptr<LinuxDesktop> desktop(const Backend& backend) {
        DesktopSession session = DesktopSession::fromEnvironment();
        session.currentDesktop = backend.flavour == DesktopFlavour::gnome ? "GNOME" : "KDE";
        session.desktopSession.clear();
        session.sessionBus = false;
        session.gnomeProxySchema = backend.flavour == DesktopFlavour::gnome;
        session.gsettings = home.path() / "cut" / "gsettings";
        session.kreadconfig = home.path() / "cut" / "kreadconfig5";
        session.kwriteconfig = home.path() / "cut" / "kwriteconfig5";
        return std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), session);
    }

    std::string tool(const Backend& backend, const std::vector<std::string>& argv) {
        return testing::runDesktopTool(backend.flavour, home.path(), argv);
    }

    Setting read(const Backend& backend) {
        if (backend.flavour == DesktopFlavour::gnome) {
            auto get = [&](const char* key) {
                std::string value =
                    tool(backend, {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", key});
                return value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
            };
            return {get("mode"), get("autoconfig-url")};
        }
        auto get = [&](const char* key) {
            return tool(backend, {"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group",
                                  "Proxy Settings", "--key", key});
        };
        return {get("ProxyType"), get("Proxy Config Script")};
    }

    void write(const Backend& backend, const Setting& setting) {
        if (backend.flavour == DesktopFlavour::gnome) {
            tool(backend,
                 {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", setting.url});
            tool(backend, {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", setting.mode});
            return;
        }
        for (const auto& [key, value] :
             {std::pair{"Proxy Config Script", setting.url}, std::pair{"ProxyType", setting.mode}})
            tool(backend, {"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                           "--key", key, "--", value});
    }

    fs::path restoreFile() const { return Locations::underHome(home.path()).restoreFile; }

    // The phase of the one record, if there is one.
    std::optional<ChangePhase> recordedPhase() {
        const auto records = RestoreRecords::read(restoreFile());
        if (!records)
            return std::nullopt;
        EXPECT_EQ(1u, records->size());
        const auto& change = std::get<DesktopProxyRecord>(records->front()).change;
        EXPECT_TRUE(change);
        return change ? std::optional(change->phase) : std::nullopt;
    }

    // The user changes the setting (or not), a later run puts back from the file alone, and the setting
    // ends as it must: untouched without a record, the original after an unfinished change or put-back
    // of the helper's, and after a routed one the user's choice where they made one.
    void userChangesThenALaterRunPutsBack(const Backend& backend, const Setting& original,
                                          const UserChange& change) {
        const std::optional<Setting> chosen = change.setting(backend);
        if (chosen)
            write(backend, *chosen);
        const Setting left = read(backend);
        const std::optional<ChangePhase> phase = recordedPhase();
        cutAt(0, Cut::fails);
        desktop(backend)->putBackProxy();
        EXPECT_FALSE(RestoreRecords::exist(restoreFile())) << "no record left behind";
        Setting expected = original;
        if (!phase)
            expected = left;
        else if (*phase == ChangePhase::routed && chosen)
            expected = change.keepsAll ? *chosen : Setting{chosen->mode, original.url};
        EXPECT_EQ(expected, read(backend));
    }

    testing::TemporaryHome home;

    // Runs `step` once uncut to count its commands, then again cut at each of them in each way, after
    // `arrange`, each followed by a user change and a later run's put-back.
    void cutAtEachCommandOf(const std::function<void()>& arrange, const std::function<void()>& step) {
        const Backend& backend = GetParam();
        fs::remove_all(home.path() / ".config");
        const Setting original{backend.manual, originalPac};
        write(backend, original);
        arrange();
        cutAt(0, Cut::fails);
        step();
        const int commands = commandsRun();
        cutAt(0, Cut::fails);
        desktop(backend)->putBackProxy();
        ASSERT_EQ(original, read(backend));
        for (int at = 1; at <= commands; ++at)
            for (Cut cut : {Cut::fails, Cut::diesAfter})
                for (const UserChange& change : userChanges) {
                    SCOPED_TRACE("command " + std::to_string(at) +
                                 (cut == Cut::fails ? " fails" : ", then dies") + "; the user changes " +
                                 change.name);
                    write(backend, original);
                    cutAt(0, Cut::fails);
                    arrange();
                    cutAt(at, cut);
                    EXPECT_ANY_THROW(step());
                    userChangesThenALaterRunPutsBack(backend, original, change);
                }
    }
};

TEST_P(ProxyFaultTableTest, RoutingCutAtAnyCommandNeverLosesTheUsersSetting) {
    cutAtEachCommandOf([] {}, [this] { desktop(GetParam())->routeTo(quibexPac); });
}

TEST_P(ProxyFaultTableTest, PuttingBackCutAtAnyCommandNeverLosesTheUsersSetting) {
    cutAtEachCommandOf([this] { desktop(GetParam())->routeTo(quibexPac); },
                       [this] { desktop(GetParam())->putBackProxy(); });
}

INSTANTIATE_TEST_SUITE_P(Backends, ProxyFaultTableTest, ::testing::ValuesIn(backends),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

} // namespace
} // namespace quibex
