/*
 * Tests putting this Mac's proxy setting back in the two places it happens: at model start, when a
 * previous run left its change and restore record behind, and in restoreOnQuit. leaveProxyChanged
 * builds that leftover on the simulated Mac by setting the user's own PAC first, then enabling the
 * helper's, then registering the watchdog. Each test then reads the log, the simulated service,
 * the command history and the files in locations to see what the path did and what it kept.
 */
#include "model/ProxyPutBack.hpp"

#include "ModelHarness.hpp"
#include "model/HelperModel.hpp"
#include "system/host/RestoreAgent.hpp"
#include "system/mac/SystemProxy.hpp"

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using State = ActivityLog::Entry::State;

const std::string leftover = "Putting back proxy settings left over from a previous run";
const std::string lookingFor = "Looking for Quibex on this Mac (port ";

// Standard error of this process, sent to a file for the life of the object.
class StandardErrorCapture {
public:
    // Flushes stderr so text already buffered goes to the old target, saves descriptor 2 with dup,
    // then points 2 at the file, truncated and created with mode 0600; the file's own descriptor
    // is closed because 2 now holds it.
    explicit StandardErrorCapture(fs::path file) : m_file(std::move(file)) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorCapture() { finish(); }
    // Puts the saved descriptor back only once; m_saved set to -1 marks that, so a later call,
    // including the destructor's, only reads the file again.
    std::string finish() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return readFile(m_file);
    }

private:
    fs::path m_file;
    int m_saved = -1;
};

// Binds port 0 so the system picks a free port, then releases it when the acceptor goes out of
// scope, so no peer answers the model's dials.
std::uint16_t unusedPort() {
    asio::io_context scratch;
    asio::ip::tcp::acceptor acceptor(scratch, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class ProxyPutBackTest : public ModelHarness {
protected:
    // What a helper that died with routing on leaves behind.
    void leaveProxyChanged() {
        // The user's PAC is set first so SystemProxy::enable records it as the setting to put
        // back.
        simmac({"set-proxy", "Wi-Fi", "http://corp.example.test/proxy.pac", "on"});
        SystemProxy::enable(locations, "http://127.0.0.1:8888/a.pac");
        RestoreAgent::registerAgent(locations.autostartEntry, locations.executable, locations.helperFolder);
        ASSERT_TRUE(SystemProxy::hasSavedSettings(locations));
        ASSERT_EQ(service()["autoProxyURL"], "http://127.0.0.1:8888/a.pac");
    }
};

TEST_F(ProxyPutBackTest, ALeftoverIsPutBackRightAfterTheStartedNoteAndBeforeLookingForQuibex) {
    leaveProxyChanged();
    setCorePort(unusedPort());
    createModel(true);
    // The model counts the proxy as active right after creation, before the main loop runs; only
    // the start-up restore turns it off.
    EXPECT_TRUE(model->systemProxyActive.get());

    // Waiting for the looking note is enough, because the start-up restore must finish before that
    // note is posted.
    ASSERT_TRUE(runUntil([&] { return countTitles(lookingFor) == 1; }));
    // Index 1: the leftover note comes straight after the started note at index 0.
    EXPECT_EQ(indexOf(leftover), 1u);
    EXPECT_LT(*indexOf(leftover), *indexOf(lookingFor));
    const auto& entry = entryTitled(leftover);
    EXPECT_EQ(entry.state, State::done());
    EXPECT_EQ(entry.cautions, std::vector<Caution>{Caution::macSetting});
    EXPECT_FALSE(entry.commands.empty());
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ(service()["autoProxyURL"], "http://corp.example.test/proxy.pac");
    EXPECT_EQ(service()["autoProxyEnabled"], true);
    EXPECT_FALSE(fs::exists(locations.restoreFile));
    EXPECT_TRUE(fs::exists(locations.autostartEntry))
        << "the start-up restore leaves the watchdog registered";
}

TEST_F(ProxyPutBackTest, WithoutALeftoverTheStartRunsNoRestore) {
    setCorePort(unusedPort());
    createModel(true);
    ASSERT_TRUE(runUntil([&] { return countTitles(lookingFor) == 1; }));
    EXPECT_EQ(countTitles(leftover), 0u);
    // Only the Simulator watch's listing ran.
    const nlohmann::json state = machine();
    for (const auto& run : state["history"])
        EXPECT_NE(run["tool"], "networksetup");
}

TEST_F(ProxyPutBackTest, AFailedLeftoverRestoreFailsItsEntrySetsLastErrorAndKeepsTheProxyActive) {
    leaveProxyChanged();
    // The user's attempt and the administrator's attempt both fail.
    simmac({"fail-next", "-setautoproxyurl", "2"});
    setCorePort(unusedPort());
    createModel(true);

    ASSERT_TRUE(runUntil([&] { return countTitles(lookingFor) == 1; }));
    EXPECT_EQ(entryTitled(leftover).state.kind, State::Kind::failed);
    EXPECT_EQ(model->lastError.get(), leftover + " failed. The activity log has the details.");
    EXPECT_TRUE(model->systemProxyActive.get());
    // When the restore fails, the record stays on disk and the proxy still counts as active.
    EXPECT_TRUE(fs::exists(locations.restoreFile));
}

TEST_F(ProxyPutBackTest, RestoringAtQuitPutsTheProxyBackUnregistersTheWatchdogAndLogsNothing) {
    leaveProxyChanged();
    createModel(false);
    const auto before = model->activity.entries();
    StandardErrorCapture capture(home.path() / "stderr.txt");

    // restoreOnQuit is called directly, with no main loop run, and must write nothing to standard
    // error and add no log entry.
    model->restoreOnQuit();

    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(model->activity.entries(), before) << "the quit path adds no entry";
    EXPECT_FALSE(model->systemProxyActive.get());
    EXPECT_EQ(service()["autoProxyURL"], "http://corp.example.test/proxy.pac");
    EXPECT_FALSE(fs::exists(locations.restoreFile));
    EXPECT_FALSE(fs::exists(locations.autostartEntry));
}

TEST_F(ProxyPutBackTest, AQuitWithNothingToRestoreRunsNoCommandAndStillUnregistersTheWatchdog) {
    RestoreAgent::registerAgent(locations.autostartEntry, locations.executable, locations.helperFolder);
    createModel(false);
    // With no record, the quit path must run no tool of the Mac, shown by an unchanged history
    // length, yet still remove the autostart entry.
    const std::size_t commands = historyLength();
    model->restoreOnQuit();
    EXPECT_EQ(historyLength(), commands);
    EXPECT_FALSE(fs::exists(locations.autostartEntry));
}

TEST_F(ProxyPutBackTest, AFailedRestoreAtQuitWritesOneSystemLogLineAndKeepsTheProxyActive) {
    leaveProxyChanged();
    createModel(false);
    simmac({"fail-next", "-setautoproxyurl", "2"});
    StandardErrorCapture capture(home.path() / "stderr.txt");

    model->restoreOnQuit();

    const std::string logged = capture.finish();
    // The single logged line starts with this prefix and carries the error text after it; counting
    // newlines checks that it is exactly one line.
    const std::string prefix =
        "com.quietharbor.QuibxHelper [helper] error: Restoring the system proxy failed: ";
    EXPECT_EQ(logged.rfind(prefix, 0), 0u) << logged;
    EXPECT_GT(logged.size(), prefix.size() + 1) << "the error follows";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_TRUE(model->systemProxyActive.get());
    EXPECT_TRUE(fs::exists(locations.restoreFile));
    EXPECT_TRUE(fs::exists(locations.autostartEntry)) << "the watchdog stays for the next login";
}

} // namespace
} // namespace quibex::testing
