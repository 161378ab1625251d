#include "app/MenuConvention.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

struct DesktopCase {
    const char* currentDesktop;
    MenuLayout linuxDesktop;
};

class MenuConventionTest : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(MenuConventionTest, TheLinuxDesktopFollowsItsDesktopAndTheSimulatedMacKeepsItsMenu) {
    EXPECT_EQ(menuLayoutFor(MachineKind::linuxDesktop, GetParam().currentDesktop), GetParam().linuxDesktop);
    EXPECT_EQ(menuLayoutFor(MachineKind::simulatedMac, GetParam().currentDesktop), MenuLayout::applicationMenu);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, MenuConventionTest,
    ::testing::Values(DesktopCase{"GNOME", MenuLayout::primaryMenu},
                      DesktopCase{"ubuntu:GNOME", MenuLayout::primaryMenu},
                      DesktopCase{"GNOME-Classic:GNOME", MenuLayout::primaryMenu},
                      DesktopCase{"GNOME-Flashback:GNOME", MenuLayout::primaryMenu},
                      DesktopCase{"gnome", MenuLayout::primaryMenu},
                      DesktopCase{"Unity", MenuLayout::primaryMenu},
                      DesktopCase{"Budgie:GNOME", MenuLayout::primaryMenu},
                      DesktopCase{"Pantheon", MenuLayout::primaryMenu},
                      DesktopCase{"X-Cinnamon", MenuLayout::primaryMenu},
                      DesktopCase{"KDE", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"XFCE", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"MATE", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"LXQt", MenuLayout::fileAndHelpMenus},
                      // A name that only contains the letters, and names cut short, are not GNOME's.
                      DesktopCase{"NotGNOME", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"GNOM", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"KDE:", MenuLayout::fileAndHelpMenus},
                      DesktopCase{":", MenuLayout::fileAndHelpMenus},
                      DesktopCase{"", MenuLayout::fileAndHelpMenus}));

} // namespace
} // namespace quibex
