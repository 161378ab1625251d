// The stand-in tools themselves: what the helper relies on beyond the output formats.

#include "SimulatedMacHome.hpp"
#include "system/formats/AppleScript.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/mac/ToolLocator.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace quibex {
namespace {

TEST(SimulatedMac, StartsFromTheFirstUseDefaults) {
    testing::SimulatedMacHome mac;
    const nlohmann::json state = mac.state();
    EXPECT_EQ("en0", state.at("defaultInterface"));
    EXPECT_EQ("en0", mac.service("Wi-Fi").at("device"));
    EXPECT_EQ("en1", mac.service("Thunderbolt Ethernet").at("device"));
    EXPECT_EQ(2U, state.at("simulators").size());
}

TEST(SimulatedMac, ConcurrentRunsLoseNoChange) {
    testing::SimulatedMacHome mac;
    constexpr int threads = 6;
    constexpr int runsPerThread = 4;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, &mac] {
            for (int run = 0; run < runsPerThread; ++run)
                runProcess(ToolLocator::locate("/usr/sbin/networksetup", mac.locations().toolRoot),
                           {"-setautoproxyurl", "Wi-Fi", "http://x/" + std::to_string(thread) + ".pac"});
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::size_t recorded = 0;
    const nlohmann::json state = mac.state();
    for (const nlohmann::json& entry : state.at("history"))
        recorded += entry.at("arguments").at(0) == "-setautoproxyurl" ? 1 : 0;
    EXPECT_EQ(static_cast<std::size_t>(threads * runsPerThread), recorded);
}

TEST(SimulatedMac, OsascriptMapsOnlyUnquotedWholeToolPaths) {
    testing::SimulatedMacHome mac;
    const std::string command =
        "printf '%s\\n' '/usr/sbin/networksetup' x/usr/sbin/networksetup \"/sbin/route\" && "
        "/usr/sbin/networksetup -getautoproxyurl Wi-Fi";
    const ProcessResult result =
        runProcess(ToolLocator::locate("/usr/bin/osascript", mac.locations().toolRoot),
                   {"-e", AppleScript::administratorScript(command)});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("/usr/sbin/networksetup\nx/usr/sbin/networksetup\n/sbin/route\nURL: (null)\nEnabled: No\n",
              result.output);
    // The last history entry is that final networksetup run, marked as run through the
    // administrator script.
    EXPECT_EQ(true, mac.state().at("history").back().at("administrator"));
}

TEST(SimulatedMac, OsascriptRejectsScriptsItDoesNotUnderstand) {
    testing::SimulatedMacHome mac;
    // These are a script that is no do shell script, an escape other than the known ones, and an
    // inner quote that ends the string early; each must fail with status 1 and a syntax error.
    for (const std::string& script :
         {std::string("display dialog \"hi\""),
          std::string(R"(do shell script "echo \q" with administrator privileges)"),
          std::string(R"(do shell script "echo "x"" with administrator privileges)")}) {
        const ProcessResult result =
            runProcess(ToolLocator::locate("/usr/bin/osascript", mac.locations().toolRoot), {"-e", script});
        EXPECT_EQ(1, result.status) << script;
        EXPECT_NE(std::string::npos, result.output.find("syntax error")) << script;
    }
}

} // namespace
} // namespace quibex
