// One helper per user: a second start while a helper runs leaves everything to it.

#include "harness/HelperProcessFixture.hpp"

#include <csignal>
#include <filesystem>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(HelperProcessTest, ASecondStartLeavesTheRunningHelperInChargeAndExitsWithStatusZero) {
    const std::string previousPac = "http://wpad.corp.example/proxy.pac";
    home.simmac({"set-proxy", service, previousPac, "on"});
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilPaired());
    ASSERT_NO_FATAL_FAILURE(turnRoutingOn());
    const std::string pid = readFile(home.pidFile());
    EXPECT_TRUE(fs::is_regular_file(home.lockFile()));
    EXPECT_TRUE(fs::is_socket(home.showSocket()));

    for (int attempt = 0; attempt < 2; ++attempt) {
        const ProgramResult second = home.runHelper({});
        EXPECT_EQ(0, second.status) << second.error;
        // Its terminal says what became of the start.
        EXPECT_EQ("quibex-helper: Quibex Helper is already running; its window is now in front.\n", second.output);
    }
    // The running helper still owns the change: no second model put the proxy back or dialed Quibex.
    EXPECT_TRUE(helperRunning());
    EXPECT_EQ(pid, readFile(home.pidFile()));
    EXPECT_TRUE(proxyIs(pacURL(), true)) << home.service(service).dump();
    EXPECT_EQ(1, peer->connectionCount());

    // And it still puts the setting back when it goes.
    EXPECT_EQ(0, stopHelper(SIGTERM));
    EXPECT_TRUE(proxyIs(previousPac, true)) << home.service(service).dump();
}

} // namespace
} // namespace quibex::testing
