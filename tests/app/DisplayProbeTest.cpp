/*
 * Checks how DisplayProbe::probe picks the toolkit's platform from the launch options and the
 * environment, trying each candidate display through an open check. The table test swaps in a fake
 * opener that answers from a fixed set of "kind name" keys, so each case says which displays open
 * and expects the chosen platform and the failed displays in the order they were tried. The second
 * test uses the default opener against names nothing serves and also checks the message
 * cannotOpenLine builds from the failures.
 */
#include "app/DisplayProbe.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quibex {
namespace {

using Environment = std::map<std::string, std::string>;

// Unset names read as the empty string, so to the probe a missing variable and an empty one look
// the same.
std::function<std::string(const char*)> reading(const Environment& variables) {
    return [variables](const char* name) {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
}

// The defaults leave both empty, as on a command line without -platform or -display.
LaunchArguments::Launch launchWith(std::string platform = "", std::string display = "") {
    LaunchArguments::Launch launch;
    launch.platform = std::move(platform);
    launch.display = std::move(display);
    return launch;
}

// Which platform the toolkit is started on, for the displays that open (by kind and name).
TEST(DisplayProbe, StartsOnTheFirstPlatformThatOpensInTheToolkitsOrder) {
    struct Case {
        const char* name;
        LaunchArguments::Launch launch;
        Environment environment;
        std::set<std::string> opening; // "kind name"
        // Empty when no display opened and no platform without a display server applies.
        std::optional<std::string> platform;
        // Each display tried that did not open, as "name (Kind)", in the order tried.
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {"X11 session", launchWith(), {{"DISPLAY", ":0"}}, {"xcb :0"}, "xcb", {}},
        {"stale DISPLAY", launchWith(), {{"DISPLAY", ":9"}}, {}, std::nullopt, {":9 (X11)"}},
        {"Wayland session prefers Wayland",
         launchWith(),
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         {"xcb :0", "wayland wayland-0"},
         "wayland",
         {}},
        {"compositor gone, Xwayland still there",
         launchWith(),
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         {"xcb :0"},
         "xcb",
         {"wayland-0 (Wayland)"}},
        {"both stale",
         launchWith(),
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         {},
         std::nullopt,
         {":0 (X11)", "wayland-0 (Wayland)"}},
        {"-display wins over DISPLAY", launchWith("xcb", ":5"), {{"DISPLAY", ":0"}}, {"xcb :5"}, "xcb", {}},
        {"a list tried in its order", launchWith("wayland;xcb"), {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "w"}},
         {"xcb :0"}, "xcb", {"w (Wayland)"}},
        {"no display server needed", launchWith(), {{"QT_QPA_PLATFORM", "offscreen"}}, {}, "offscreen", {}},
    };
    // For "compositor gone", XDG_SESSION_TYPE=wayland puts Wayland first: "wayland wayland-0" is
    // not in opening, so "wayland-0 (Wayland)" is recorded, then "xcb :0" opens and the platform
    // is xcb.
    for (const Case& each : cases) {
        std::vector<std::string> asked;
        auto opens = [&](const std::string& kind, const std::string& name) {
            asked.push_back(kind + " " + name);
            return each.opening.count(kind + " " + name) > 0;
        };
        const DisplayProbe::Result result = DisplayProbe::probe(each.launch, reading(each.environment), opens);
        EXPECT_EQ(result.platform, each.platform) << each.name;
        EXPECT_EQ(result.failed, each.failed) << each.name;
    }
}

// The real client libraries: displays that name nothing that listens do not open, and the line says which.
TEST(DisplayProbe, ADisplayNobodyServesDoesNotOpen) {
    const Environment stale{{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "quibex-test-no-compositor"},
                            {"XDG_SESSION_TYPE", "wayland"}};
    const DisplayProbe::Result result = DisplayProbe::probe(launchWith(), reading(stale));
    EXPECT_EQ(result.platform, std::nullopt);
    // Wayland comes first here because XDG_SESSION_TYPE is wayland, the same order as the table's
    // Wayland-session cases.
    ASSERT_EQ(result.failed, (std::vector<std::string>{"quibex-test-no-compositor (Wayland)", ":987 (X11)"}));
    EXPECT_EQ(DisplayProbe::cannotOpenLine(result),
              "quibex-helper: can't open the display quibex-test-no-compositor (Wayland) or :987 (X11) to show "
              "the window on; is the display server still running?\n");
}

} // namespace
} // namespace quibex
