// Routing through the seam: what every machine does the same way, whichever it is.

#include "SimulatedMacHome.hpp"
#include "support/LibproxyQuery.hpp"
#include "system/Machine.hpp"
#include "system/desktop/DesktopSession.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "system/mac/SimulatedMac.hpp"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// The simulated Mac and a GNOME session whose gsettings writes into the temporary HOME.
std::vector<std::pair<const char*, std::shared_ptr<Machine>>> everyMachine(testing::SimulatedMacHome& mac) {
    mac.home().setEnvironment("GSETTINGS_BACKEND", "keyfile");
    mac.home().unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
    DesktopSession gnome = DesktopSession::fromEnvironment();
    gnome.currentDesktop = "GNOME";
    gnome.desktopSession.clear();
    gnome.sessionBus = false;
    return {
        {"the simulated Mac", std::make_shared<SimulatedMac>(mac.locations())},
        {"the GNOME desktop", std::make_shared<LinuxDesktop>(Locations::underHome(mac.path()), gnome)},
    };
}

// An address that is no absolute http or https URL, that a setting or a command line could misread,
// or that names another computer, is refused before anything happens: no command, no restore file,
// no restore agent.
TEST(MachineRouting, EveryMachineRefusesAnUnusableAddressBeforeAnything) {
    testing::SimulatedMacHome mac;
    const auto machines = everyMachine(mac);
    const std::vector<std::string> addresses{
        "", "file:///etc/proxy.pac", "127.0.0.1:9999/quibex.pac", "http://", "http://127.0.0.1:9999/a b.pac",
        "http://127.0.0.1:9999/a\n.pac", "http://127.0.0.1:9999/\x7F.pac",
        // Another computer would get the user's traffic.
        "http://pac.example/proxy.pac", "https://203.0.113.7/proxy.pac", "http://127.0.0.1.example/proxy.pac",
        "http://localhost.example.com/proxy.pac", "http://[2001:db8::1]/proxy.pac"};
    for (const auto& [name, machine] : machines) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(machine->proxyUnavailable()) << "a setting the helper could change";
        for (const std::string& address : addresses) {
            SCOPED_TRACE(address);
            EXPECT_FALSE(Machine::canRouteTo(address));
            testing::CommandRecorder recorder;
            try {
                machine->routeTo(address);
                ADD_FAILURE() << "routed";
            } catch (const Shell::Failure& failure) {
                EXPECT_EQ("pacURL", failure.command);
                EXPECT_EQ(0, failure.status);
            }
            EXPECT_TRUE(recorder.lines.empty());
            EXPECT_FALSE(machine->hasSavedSettings());
            EXPECT_FALSE(fs::exists(machine->locations().autostartEntry));
        }
    }
    // A usable address is routed and put back on each, so the refusals above are the address's doing.
    for (const auto& [name, machine] : machines) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Machine::canRouteTo("http://127.0.0.1:9999/quibex.pac"));
        machine->routeTo("http://127.0.0.1:9999/quibex.pac");
        EXPECT_TRUE(machine->proxyChangeRecorded());
        EXPECT_TRUE(fs::exists(machine->locations().autostartEntry));
        machine->putBackProxy();
        EXPECT_FALSE(machine->hasSavedSettings());
        EXPECT_FALSE(fs::exists(machine->locations().autostartEntry));
    }
}

// This computer however the address spells it is routed, and what the helper wrote is known by its
// exact text, not by its look: putting back brings the user's setting back from each.
TEST(MachineRouting, EverySpellingOfThisComputerIsRoutedAndPutBackExactly) {
    testing::SimulatedMacHome mac;
    mac.control({"set-proxy", "Wi-Fi", "http://wpad.example/a.pac", "off"});
    const auto machines = everyMachine(mac);
    std::vector<std::string> addresses{
        "http://0.0.0.0:9999/quibex.pac",           "http://localhost.:9999/quibex.pac",
        "http://LOCALHOST:9999/quibex.pac",         "http://localhost6:9999/quibex.pac",
        "http://quibex.localhost:9999/quibex.pac",  "http://[::ffff:127.0.0.1]:9999/quibex.pac",
        "http://[0:0:0:0:0:0:0:1]:9999/quibex.pac", "http://127.1:9999/quibex.pac"};
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0')
        addresses.push_back("http://" + std::string(name.data()) + ":9999/quibex.pac");
    for (const auto& [machineName, machine] : machines) {
        SCOPED_TRACE(machineName);
        for (const std::string& address : addresses) {
            SCOPED_TRACE(address);
            EXPECT_TRUE(Machine::canRouteTo(address));
            machine->routeTo(address);
            machine->putBackProxy();
            EXPECT_FALSE(machine->hasSavedSettings());
        }
    }
    EXPECT_EQ("http://wpad.example/a.pac", mac.service("Wi-Fi").at("autoProxyURL"));
    EXPECT_EQ(false, mac.service("Wi-Fi").at("autoProxyEnabled"));
    EXPECT_EQ("'none'",
              testing::runDesktopTool(testing::DesktopFlavour::gnome, mac.path(),
                                      {"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}));
}

} // namespace
} // namespace quibex
