/*
 * Tests how detectDesktopProxyBackend maps the facts of a session to the proxy setting it edits,
 * and that backend names survive a round trip through backendName and backendNamed. Each table row
 * pairs a DesktopFacts value with the backend it must give, so the rows alone fix the rules being
 * checked.
 */
#include "system/formats/DesktopDetection.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(DesktopDetection, NamesTheSettingOfEachDesktopFamily) {
    struct Case {
        DesktopFacts facts;
        DesktopProxyBackend expected;
    };
    // The rows show the current desktop is matched on any colon-separated part ("Budgie:GNOME")
    // and regardless of case ("kde"). The session name counts only when the current desktop is
    // empty. The third field alone gives kde. The fourth field makes an unknown named desktop
    // gnome, yet gives none when nothing names a desktop.
    const std::vector<Case> cases{
        {{"GNOME", "", false, false}, DesktopProxyBackend::gnome},
        {{"ubuntu:GNOME", "ubuntu", false, true}, DesktopProxyBackend::gnome},
        {{"Unity", "", false, false}, DesktopProxyBackend::gnome},
        {{"Budgie:GNOME", "", false, false}, DesktopProxyBackend::gnome},
        {{"X-Cinnamon", "", false, false}, DesktopProxyBackend::gnome},
        {{"Cinnamon", "", false, false}, DesktopProxyBackend::gnome},
        {{"Pantheon", "", false, false}, DesktopProxyBackend::gnome},
        {{"KDE", "plasma", true, true}, DesktopProxyBackend::kde},
        {{"kde", "", false, false}, DesktopProxyBackend::kde},
        // No XDG_CURRENT_DESKTOP: the session's own name, as older display managers set it.
        {{"", "gnome", false, false}, DesktopProxyBackend::gnome},
        {{"", "gnome-xorg", false, false}, DesktopProxyBackend::gnome},
        {{"", "plasmawayland", false, false}, DesktopProxyBackend::kde},
        {{"", "", true, false}, DesktopProxyBackend::kde},
        // An unknown desktop uses GNOME's setting only where its schema is installed.
        {{"XFCE", "xfce", false, true}, DesktopProxyBackend::gnome},
        {{"XFCE", "xfce", false, false}, DesktopProxyBackend::none},
        // A bare X session, SSH, a server: nothing names a desktop.
        {{"", "", false, true}, DesktopProxyBackend::none},
        {{"", "", false, false}, DesktopProxyBackend::none},
    };
    for (const Case& c : cases) {
        // The trace joins both names, so rows that differ only in their booleans share a trace.
        SCOPED_TRACE(c.facts.currentDesktop + " / " + c.facts.desktopSession);
        EXPECT_EQ(c.expected, detectDesktopProxyBackend(c.facts));
    }
}

TEST(DesktopDetection, BackendNamesRoundTripAndUnknownNamesAreNone) {
    for (DesktopProxyBackend backend : {DesktopProxyBackend::gnome, DesktopProxyBackend::kde})
        EXPECT_EQ(backend, backendNamed(backendName(backend)));
    // An upper-case spelling and the empty string both give none, rather than the nearest backend.
    EXPECT_EQ(DesktopProxyBackend::none, backendNamed("GNOME"));
    EXPECT_EQ(DesktopProxyBackend::none, backendNamed(""));
}

} // namespace
} // namespace quibex
