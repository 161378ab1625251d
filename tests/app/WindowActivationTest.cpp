#include "app/WindowActivation.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace quibex {
namespace {

std::optional<std::string> activationVariable() {
    const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(WindowActivation, TheRaiseSeesTheTokenWhereQtReadsItAndNothingAfter) {
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    std::optional<std::string> seen;
    WindowActivation::raiseWith(std::string("kwin-7e3c_TIME99"), [&] { seen = activationVariable(); });
    EXPECT_EQ(seen, std::optional<std::string>("kwin-7e3c_TIME99"));
    EXPECT_EQ(activationVariable(), std::nullopt) << "a spent token stays behind";

    // Without a token the raise runs as it is.
    bool raised = false;
    WindowActivation::raiseWith(std::nullopt, [&] {
        raised = true;
        seen = activationVariable();
    });
    EXPECT_TRUE(raised);
    EXPECT_EQ(seen, std::nullopt);
}

TEST(WindowActivation, TakesTheLaunchersTokenWaylandsFirst) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, std::nullopt},
        {{{"DESKTOP_STARTUP_ID", "gnome-shell-1234-host-quibex-helper-1_TIME5"}},
         "gnome-shell-1234-host-quibex-helper-1_TIME5"},
        {{{"XDG_ACTIVATION_TOKEN", "kwin-1"}, {"DESKTOP_STARTUP_ID", "kwin-2"}}, "kwin-1"},
        {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "kwin-2"}}, "kwin-2"},
    };
    for (const Case& each : cases) {
        const auto token = WindowActivation::tokenFromEnvironment([&](const char* name) {
            auto found = each.environment.find(name);
            return found == each.environment.end() ? std::string() : found->second;
        });
        EXPECT_EQ(token, each.token) << each.environment.size();
    }
}

} // namespace
} // namespace quibex
