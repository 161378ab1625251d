// GNOME's setting stored by the real dconf, as on a GNOME desktop: dconf-service on a session bus of
// the test's own. A write that gsettings reports as done (exit 0) can still be lost: the bus gone
// at logout, or an administrator's lock. Only reading the setting back tells.

#include "SimulatedMacHome.hpp"
#include "support/TemporaryHome.hpp"
#include "system/RestoreRecords.hpp"
#include "system/Shell.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "system/host/ProcessRunner.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace quibex {
namespace {

namespace fs = std::filesystem;

constexpr const char* schema = "org.gnome.system.proxy";
const std::string quibexPac = "http://127.0.0.1:9999/quibex.pac";

class DconfDesktopTest : public ::testing::Test {
protected:
    DconfDesktopTest() {
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        home.setEnvironment("XDG_RUNTIME_DIR", runtime().string());
        home.setEnvironment("GSETTINGS_BACKEND", "dconf");
        home.unsetEnvironment("DCONF_PROFILE");
        startBus();
    }

    ~DconfDesktopTest() override {
        stopBus();
        stopDconfService();
    }

    fs::path runtime() const { return home.path() / "run"; }

    // A session bus of the test's own; dconf-service starts on it when first asked, with this
    // environment, so it writes into the temporary HOME.
    void startBus() {
        const ProcessResult started =
            runProcess("/usr/bin/dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        ASSERT_EQ(0, started.status) << started.output;
        std::istringstream lines(started.output);
        std::string address;
        std::getline(lines, address);
        lines >> m_busPid;
        home.setEnvironment("DBUS_SESSION_BUS_ADDRESS", address);
    }

    void stopBus() {
        if (m_busPid > 0)
            ::kill(m_busPid, SIGTERM);
        m_busPid = 0;
    }

    // dconf-service outlives its bus for a while; only this test's (found by its runtime folder) goes.
    void stopDconfService() {
        const std::string marker = "XDG_RUNTIME_DIR=" + runtime().string();
        for (const auto& process : fs::directory_iterator("/proc")) {
            std::ifstream command(process.path() / "cmdline");
            std::string name;
            std::getline(command, name, '\0');
            if (name.find("dconf-service") == std::string::npos)
                continue;
            std::ifstream environ(process.path() / "environ");
            for (std::string variable; std::getline(environ, variable, '\0');)
                if (variable == marker)
                    ::kill(std::stoi(process.path().filename().string()), SIGTERM);
        }
    }

    std::string gsettings(const std::vector<std::string>& arguments) {
        const ProcessResult result = runProcess("/usr/bin/gsettings", arguments);
        EXPECT_EQ(0, result.status) << result.output;
        std::string output = result.output;
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    std::string get(const std::string& key) { return gsettings({"get", schema, key}); }
    void set(const std::string& key, const std::string& value) { gsettings({"set", schema, key, value}); }

    std::shared_ptr<LinuxDesktop> desktop() {
        DesktopSession session = DesktopSession::fromEnvironment();
        session.currentDesktop = "GNOME";
        session.desktopSession.clear();
        return std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), session);
    }

    fs::path restoreFile() const { return Locations::underHome(home.path()).restoreFile; }

    testing::TemporaryHome home;
    pid_t m_busPid = 0;
};

TEST_F(DconfDesktopTest, RoutesAndPutsTheUsersSettingBackThroughDconf) {
    set("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    set("mode", "manual");
    desktop()->routeTo(quibexPac);
    EXPECT_EQ("'auto'", get("mode"));
    EXPECT_EQ("'" + quibexPac + "'", get("autoconfig-url"));
    EXPECT_TRUE(fs::exists(home.path() / ".config" / "dconf" / "user")) << "the real dconf database holds it";

    desktop()->putBackProxy();
    EXPECT_FALSE(fs::exists(restoreFile()));
    EXPECT_EQ("'manual'", get("mode"));
    EXPECT_EQ("'http://wpad.corp.example/proxy.pac'", get("autoconfig-url"));
}

// With the session bus gone (a logout), gsettings prints "failed to commit changes to dconf" and
// exits 0: the put-back reads the setting back, fails, keeps the record, and a later run finishes.
TEST_F(DconfDesktopTest, AWriteDconfDidNotCommitKeepsTheRecordUntilAPutBackReadsBackRight) {
    set("mode", "none");
    desktop()->routeTo(quibexPac);
    stopBus();
    stopDconfService();

    EXPECT_THROW(desktop()->putBackProxy(), Shell::Failure);
    EXPECT_TRUE(fs::exists(restoreFile()));
    EXPECT_EQ("'auto'", get("mode"));
    const auto records = RestoreRecords::read(restoreFile());
    ASSERT_TRUE(records);
    const auto& record = std::get<DesktopProxyRecord>(records->front());
    ASSERT_TRUE(record.change);
    EXPECT_EQ(ChangePhase::puttingBack, record.change->phase);

    // Routing without a bus fails the same way, and never counts as done.
    EXPECT_THROW(desktop()->routeTo("http://127.0.0.1:9998/other.pac"), Shell::Failure);

    startBus();
    desktop()->putBackProxy();
    EXPECT_FALSE(fs::exists(restoreFile()));
    EXPECT_EQ("'none'", get("mode"));
    EXPECT_EQ("''", get("autoconfig-url"));
}

// An administrator's lock (a dconf database of its own, as /etc/dconf/db holds them) on the mode.
class LockedDconfTest : public DconfDesktopTest {
protected:
    void lockMode(const std::string& value) {
        const fs::path keyfiles = home.path() / "locked.d";
        fs::create_directories(keyfiles / "locks");
        testing::writeFile(keyfiles / "00-proxy", "[system/proxy]\nmode='" + value + "'\n");
        testing::writeFile(keyfiles / "locks" / "proxy", "/system/proxy/mode\n");
        const fs::path database = home.path() / "locked.db";
        const ProcessResult compiled =
            runProcess("/usr/bin/dconf", {"compile", database.string(), keyfiles.string()});
        ASSERT_EQ(0, compiled.status) << compiled.output;
        testing::writeFile(home.path() / "profile", "user-db:user\nfile-db:" + database.string() + "\n");
        home.setEnvironment("DCONF_PROFILE", (home.path() / "profile").string());
    }
};

TEST_F(LockedDconfTest, ALockedModeRefusesRoutingBeforeAnythingChanges) {
    set("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    lockMode("none");
    try {
        desktop()->routeTo(quibexPac);
        ADD_FAILURE() << "routing a locked setting succeeded";
    } catch (const Shell::Failure& failure) {
        EXPECT_NE(std::string::npos, failure.output.find("locked")) << failure.output;
    }
    EXPECT_FALSE(RestoreRecords::exist(restoreFile()));
    EXPECT_EQ("'none'", get("mode"));
    EXPECT_EQ("'http://wpad.corp.example/proxy.pac'", get("autoconfig-url"));
}

// Locked after routing, at the value the put-back wants: a key that is already right is not written,
// so it is no failure, and the rest goes back.
TEST_F(LockedDconfTest, APutBackLeavesALockedKeyThatIsAlreadyRight) {
    set("autoconfig-url", "http://wpad.corp.example/proxy.pac");
    set("mode", "none");
    desktop()->routeTo(quibexPac);
    lockMode("none");
    desktop()->putBackProxy();
    EXPECT_FALSE(RestoreRecords::exist(restoreFile()));
    EXPECT_EQ("'http://wpad.corp.example/proxy.pac'", get("autoconfig-url"));
}

} // namespace
} // namespace quibex
