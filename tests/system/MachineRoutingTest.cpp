// Routing through the seam: what every machine does the same way, whichever it is.

#include "SimulatedMacHome.hpp"
#include "system/Machine.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "system/mac/SimulatedMac.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// An address that is no absolute http or https URL, or that a setting or a command line could misread,
// is refused before anything happens: no command, no restore file, no restore agent.
TEST(MachineRouting, EveryMachineRefusesAnUnusableAddressBeforeAnything) {
    testing::SimulatedMacHome mac;
    // A GNOME session whose gsettings writes into the temporary HOME, should a command run at all.
    mac.home().setEnvironment("GSETTINGS_BACKEND", "keyfile");
    mac.home().unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
    DesktopSession gnome = DesktopSession::fromEnvironment();
    gnome.currentDesktop = "GNOME";
    gnome.desktopSession.clear();
    gnome.sessionBus = false;
    const std::vector<std::pair<const char*, std::shared_ptr<Machine>>> machines{
        {"the simulated Mac",
         std::make_shared<SimulatedMac>(mac.locations(), DesktopSession::fromEnvironment())},
        {"the GNOME desktop", std::make_shared<LinuxDesktop>(Locations::underHome(mac.path()), gnome)},
    };
    const std::vector<std::string> addresses{"",
                                             "file:///etc/proxy.pac",
                                             "127.0.0.1:9999/quibex.pac",
                                             "http://",
                                             "http://127.0.0.1:9999/a b.pac",
                                             "http://127.0.0.1:9999/a\n.pac",
                                             "http://127.0.0.1:9999/\x7F.pac"};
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

} // namespace
} // namespace quibex
