// The built helper on a Linux desktop: the desktop's own proxy setting (GNOME through gsettings, KDE
// through kioslaverc), read back by libproxy's `proxy` command, with an independent Python peer as
// the Quibex app and a real HTTP server for the PAC file. Whatever way routing ends (routing off, a
// termination signal, a forced kill followed by the watchdog run or the next start), the user's own
// setting comes back exactly.

#include "harness/HelperProcessFixture.hpp"
#include "support/LibproxyQuery.hpp"
#include "support/PacServer.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quibex::testing {
namespace {

using nlohmann::json;

enum class Ending { routingOff, sigterm, killThenWatchdogRun, killThenNextStart };

struct DesktopCase {
    const char* name;
    DesktopFlavour flavour;
    Ending ending;
};

void PrintTo(const DesktopCase& desktopCase, std::ostream* out) {
    *out << desktopCase.name;
}

// The helper as the Linux desktop of this HOME, with the desktop's tools and what a user sees of them.
class DesktopProcessTest : public HelperProcessTest {
protected:
    // Before any thread starts: the helper is started as the Linux desktop of this HOME.
    explicit DesktopProcessTest(DesktopFlavour flavour) : m_flavour(flavour) {
        home.useLinuxDesktop(flavour == DesktopFlavour::kde);
    }

    DesktopFlavour flavour() const { return m_flavour; }

    std::string tool(const std::vector<std::string>& argv) {
        return runDesktopTool(flavour(), home.path(), argv);
    }

    // The user's own setting: a manual proxy for everything but one host.
    void arrangeManualProxy() {
        if (flavour() == DesktopFlavour::gnome) {
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "host", "corp-proxy.internal"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "ignore-hosts",
                  "['elsewhere.example.org']"});
            tool({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "manual"});
        } else {
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"httpProxy", "http://corp-proxy.internal 3128"},
                     {"NoProxyFor", "elsewhere.example.org"},
                     {"ProxyType", "1"}})
                tool({"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                      key, value});
        }
    }

    // What the user's programs see: libproxy's answers for a routed and an unrouted host, and the
    // stored mode and address.
    std::vector<std::string> observed() {
        std::vector<std::string> seen{
            libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"),
            libproxyAnswer(flavour(), home.path(), "http://elsewhere.example.org/")};
        if (flavour() == DesktopFlavour::gnome) {
            seen.push_back(tool({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}));
            seen.push_back(tool({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "autoconfig-url"}));
        } else {
            for (const char* key : {"ProxyType", "Proxy Config Script"})
                seen.push_back(tool({"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group",
                                     "Proxy Settings", "--key", key}));
        }
        return seen;
    }

    // A targets report after the first `after` whose system target `accepts`.
    void waitUntilReported(const std::function<bool(const json&)>& accepts, std::size_t after = 0) {
        auto report = waitForTargets(
            [&](const json& message) {
                auto system = targetWithId(message, "system-proxy");
                return system && accepts(*system);
            },
            after);
        ASSERT_TRUE(report) << "no such targets report; helper's standard error:\n" << helper->errorText();
        EXPECT_EQ(1u, report->at("targets").size()) << report->dump();
    }

    // Starts the peer and the helper, routes api.example.com through `pac` and waits until the desktop
    // answers with it and the system target is reported active.
    void routeThrough(const PacServer& pac, int port) {
        startPeer({"--approve", token});
        startHelper();
        ASSERT_NO_FATAL_FAILURE(waitUntilReported(
            [](const json& system) { return system.value("name", "") == "This computer (system proxy)"; }));
        peer->send(configurationMessage(true, pac.url(), {"api.example.com"}));
        const std::string expected = "http://127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(within([&] {
            return libproxyAnswer(flavour(), home.path(), "http://api.example.com/users") == expected;
        })) << helper->errorText();
        ASSERT_NO_FATAL_FAILURE(
            waitUntilReported([](const json& system) { return system.value("state", "") == "active"; }));
    }

private:
    DesktopFlavour m_flavour;
};

class DesktopHelperTest : public DesktopProcessTest, public ::testing::WithParamInterface<DesktopCase> {
protected:
    DesktopHelperTest() : DesktopProcessTest(GetParam().flavour) {}
};

TEST_P(DesktopHelperTest, RoutesThroughTheDesktopsSettingAndAlwaysPutsTheUsersOwnBack) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    ASSERT_EQ("http://corp-proxy.internal:3128", before[0]);
    ASSERT_EQ("direct://", before[1]);

    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18090));
    startPeer({"--approve", token});
    startHelper();
    ASSERT_NO_FATAL_FAILURE(waitUntilReported(
        [](const json& system) { return system.value("name", "") == "This computer (system proxy)"; }));
    peer->send(configurationMessage(true, pac.url(), {"api.example.com"}));
    ASSERT_TRUE(within([&] {
        return libproxyAnswer(flavour(), home.path(), "http://api.example.com/users") ==
               "http://127.0.0.1:18090";
    })) << helper->errorText();
    EXPECT_EQ("direct://", libproxyAnswer(flavour(), home.path(), "http://elsewhere.example.org/"));
    ASSERT_NO_FATAL_FAILURE(
        waitUntilReported([](const json& system) { return system.value("state", "") == "active"; }));
    ASSERT_TRUE(std::filesystem::exists(home.restoreFile()));

    switch (GetParam().ending) {
    case Ending::routingOff: {
        const std::size_t reported = targetsCount();
        peer->send(configurationMessage(false, pac.url(), {"api.example.com"}));
        ASSERT_NO_FATAL_FAILURE(waitUntilReported(
            [](const json& system) { return system.value("state", "") == "inactive"; }, reported));
        break;
    }
    case Ending::sigterm:
        EXPECT_EQ(0, stopHelper(SIGTERM));
        break;
    case Ending::killThenWatchdogRun:
    case Ending::killThenNextStart:
        helper->signal(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
        EXPECT_EQ("http://127.0.0.1:18090",
                  libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"))
            << "a forced kill leaves the change behind";
        if (GetParam().ending == Ending::killThenWatchdogRun) {
            EXPECT_EQ(0, home.runHelper({"--restore-if-orphaned"}).status);
        } else {
            peer.reset();
            startHelper();
            ASSERT_TRUE(within([&] { return !std::filesystem::exists(home.restoreFile()); }))
                << helper->errorText();
        }
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(home.restoreFile()));
    EXPECT_EQ(before, observed());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopHelperTest,
    ::testing::Values(
        DesktopCase{"GnomeRoutingOff", DesktopFlavour::gnome, Ending::routingOff},
        DesktopCase{"GnomeSigterm", DesktopFlavour::gnome, Ending::sigterm},
        DesktopCase{"GnomeKillThenWatchdogRun", DesktopFlavour::gnome, Ending::killThenWatchdogRun},
        DesktopCase{"GnomeKillThenNextStart", DesktopFlavour::gnome, Ending::killThenNextStart},
        DesktopCase{"KdeSigterm", DesktopFlavour::kde, Ending::sigterm},
        DesktopCase{"KdeKillThenWatchdogRun", DesktopFlavour::kde, Ending::killThenWatchdogRun}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

// A user who changes the setting while it is routed keeps that choice, and what still holds the
// helper's address goes back; the recovery run says so in the system log.
class DesktopUsersChoiceTest : public DesktopProcessTest {
protected:
    DesktopUsersChoiceTest() : DesktopProcessTest(DesktopFlavour::gnome) {}
};

TEST_F(DesktopUsersChoiceTest, AfterAForcedKillTheRecoveryRunKeepsTheUsersLaterManualProxy) {
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18091));
    ASSERT_NO_FATAL_FAILURE(routeThrough(pac, 18091));
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    arrangeManualProxy();
    const std::vector<std::string> chosen = observed();
    ASSERT_EQ("http://corp-proxy.internal:3128", chosen[0]);

    const ProgramResult run = home.runHelper({"--restore-if-orphaned"});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.error.find("The proxy setting was changed since the helper's change; "
                                                "keeping it and deleting the record."))
        << run.error;
    EXPECT_FALSE(std::filesystem::exists(home.restoreFile()));
    // The user chose the mode; the address still held what the helper wrote, so it goes back.
    std::vector<std::string> kept = chosen;
    kept.back() = "''";
    EXPECT_EQ(kept, observed());
}

// The arguments of a desktop entry's Exec line, read as a session reads them: the string value's
// escapes first, then the Exec key's quoting, then "%%" as "%".
std::vector<std::string> execArguments(const std::string& entryText) {
    const auto start = entryText.find("\nExec=");
    if (start == std::string::npos)
        throw std::runtime_error("no Exec line in:\n" + entryText);
    const auto end = entryText.find('\n', start + 1);
    const std::string raw = entryText.substr(start + 6, end - start - 6);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            value += raw[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, inArgument = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += value[++i];
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            current += '%';
            ++i;
        } else if (c == ' ' && !quoted) {
            if (inArgument)
                arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

// A helper started from a terminal with its own XDG_DATA_HOME keeps its record there; the login
// agent runs in the session's environment, without that variable, and still finds it.
class DesktopAgentFolderTest : public DesktopProcessTest {
protected:
    DesktopAgentFolderTest() : DesktopProcessTest(DesktopFlavour::gnome) {
        home.setEnvironment("XDG_DATA_HOME", dataHome.string());
    }
    const std::filesystem::path dataHome = home.path() / "terminal's data";
    const std::filesystem::path restoreFile = dataHome / "Quibex Helper" / "system-proxy-restore.json";
};

TEST_F(DesktopAgentFolderTest, TheLoginAgentRunWithoutTheTerminalsDataHomeFindsAndPutsBackTheRecord) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18094));
    ASSERT_NO_FATAL_FAILURE(routeThrough(pac, 18094));
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    ASSERT_TRUE(std::filesystem::exists(restoreFile));
    ASSERT_FALSE(std::filesystem::exists(home.restoreFile()));
    const std::vector<std::filesystem::path> entries = home.autostartEntries();
    ASSERT_EQ(1u, entries.size());
    const std::vector<std::string> exec = execArguments(readFile(entries.front()));
    ASSERT_FALSE(exec.empty());
    EXPECT_EQ(helperExecutable().string(), exec.front());

    std::vector<std::string> sessionRun{"/usr/bin/env", "-u", "XDG_DATA_HOME"};
    // An entry without the folder, as earlier releases wrote it, looks where the environment says.
    std::vector<std::string> earlierEntry = sessionRun;
    earlierEntry.insert(earlierEntry.end(), {exec.front(), "--restore-if-orphaned"});
    EXPECT_EQ(0, home.runWithHelpersEnvironment(earlierEntry).status);
    EXPECT_TRUE(std::filesystem::exists(restoreFile));
    EXPECT_EQ("http://127.0.0.1:18094",
              libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"));

    sessionRun.insert(sessionRun.end(), exec.begin(), exec.end());
    const ProgramResult run = home.runWithHelpersEnvironment(sessionRun);
    EXPECT_EQ(0, run.status) << run.error;
    EXPECT_FALSE(std::filesystem::exists(restoreFile)) << run.error;
    EXPECT_EQ(before, observed());
    EXPECT_TRUE(home.autostartEntries().empty()) << "the agent unregisters itself once nothing is left";
}

// What a sandboxed Firefox can leave at its profiles.ini (a FIFO nobody writes to) and a link to a
// device that never ends at the user's own: neither holds the start-up restore, the certificate that
// makes the helper look for profiles, nor quitting.
TEST_F(DesktopAgentFolderTest, ProfilesIniFilesThatNeverEndHoldNeitherTheStartUpRestoreNorQuitting) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18095));
    ASSERT_NO_FATAL_FAILURE(routeThrough(pac, 18095));
    helper->signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, helper->waitForExit(patience));
    ASSERT_TRUE(std::filesystem::exists(restoreFile));

    const std::filesystem::path snap = home.path() / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
    const std::filesystem::path own = home.path() / ".mozilla" / "firefox";
    std::filesystem::create_directories(snap);
    std::filesystem::create_directories(own);
    ASSERT_EQ(0, ::mkfifo((snap / "profiles.ini").c_str(), 0600));
    std::filesystem::create_symlink("/dev/zero", own / "profiles.ini");

    peer.reset();
    startPeer({"--approve", token});
    startHelper();
    ASSERT_TRUE(within([&] { return !std::filesystem::exists(restoreFile); })) << helper->errorText();
    EXPECT_EQ(before, observed());
    ASSERT_NO_FATAL_FAILURE(waitUntilReported(
        [](const json& system) { return system.value("name", "") == "This computer (system proxy)"; }));
    // The certificate makes the helper look for profiles again; its report follows that look.
    const std::size_t reported = targetsCount();
    peer->send(certificateMessage(testRootPem));
    ASSERT_NO_FATAL_FAILURE(waitUntilReported([](const json&) { return true; }, reported));
    EXPECT_TRUE(std::filesystem::exists(dataHome / "Quibex Helper" / "quibex-ca.pem"));
    EXPECT_EQ(0, stopHelper(SIGTERM)) << helper->errorText();
}

// A program standing in for a desktop tool that stops answering (kwriteconfig5 on a full disk): it runs
// the real tool until the file `hang` exists in HOME, then never ends, ignoring SIGTERM.
void writeHangingTool(const std::filesystem::path& folder, const std::string& name, const std::string& real) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / name;
    writeFile(script, "#!/bin/sh\n"
                      "if [ -e \"$HOME/hang\" ]; then trap '' TERM; while :; do sleep 1; done; fi\n"
                      "exec " +
                          real + " \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// A session bus that accepts connections and never says a word: listening, never accepting.
class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& path)
        : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (m_socket < 0 || text.size() >= sizeof address.sun_path)
            throw std::runtime_error("no socket for the silent bus");
        std::copy(text.begin(), text.end(), address.sun_path);
        if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 128) != 0)
            throw std::runtime_error("the silent bus can't listen at " + text);
        m_address = "unix:path=" + text;
    }
    ~SilentBus() { ::close(m_socket); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    const std::string& address() const { return m_address; }

private:
    int m_socket;
    std::string m_address;
};

// Quitting is bounded whatever a desktop tool does, and what could not be put back waits for the next
// run: SIGTERM ends the helper in seconds, not after the two-minute command limit.
class DesktopQuitTest : public DesktopProcessTest {
protected:
    DesktopQuitTest() : DesktopProcessTest(DesktopFlavour::kde) {
        const char* path = std::getenv("PATH");
        writeHangingTool(home.path() / "bin", "kwriteconfig5", "/usr/bin/kwriteconfig5");
        home.setEnvironment("PATH", (home.path() / "bin").string() + ":" +
                                        (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // SIGTERM, and how long the helper took to end; fails the test when it did not end at all.
    std::chrono::steady_clock::duration terminate() {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<int> status = stopHelper(SIGTERM);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(0, status) << helper->errorText();
        return took;
    }
};

TEST_F(DesktopQuitTest, AHangingKwriteconfigAtQuitEndsTheHelperInSecondsAndTheNextRunRestores) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18092));
    ASSERT_NO_FATAL_FAILURE(routeThrough(pac, 18092));

    writeFile(home.path() / "hang", "");
    EXPECT_LT(terminate(), std::chrono::seconds(10));
    EXPECT_TRUE(std::filesystem::exists(home.restoreFile())) << "the record stays for the next run";
    EXPECT_EQ("http://127.0.0.1:18092",
              libproxyAnswer(flavour(), home.path(), "http://api.example.com/users"));

    std::filesystem::remove(home.path() / "hang");
    EXPECT_EQ(0, home.runHelper({"--restore-if-orphaned"}).status);
    EXPECT_FALSE(std::filesystem::exists(home.restoreFile()));
    EXPECT_EQ(before, observed());
}

class SilentBusQuitTest : public DesktopQuitTest {
protected:
    SilentBusQuitTest() { home.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address()); }
    SilentBus bus{home.path() / "bus"};
};

TEST_F(SilentBusQuitTest, ASessionBusThatNeverAnswersHoldsNeitherRoutingNorQuitting) {
    arrangeManualProxy();
    const std::vector<std::string> before = observed();
    PacServer pac(home.path() / "pac", pacRouting("api.example.com", 18093));
    ASSERT_NO_FATAL_FAILURE(routeThrough(pac, 18093));

    EXPECT_LT(terminate(), std::chrono::seconds(10));
    EXPECT_FALSE(std::filesystem::exists(home.restoreFile()));
    EXPECT_EQ(before, observed());
}

} // namespace
} // namespace quibex::testing
