/*
 * Lays out a temporary HOME for runs of the built helper and answers what a test checks in it:
 * where the helper's files should be, what the simulated Mac's command history recorded, and which
 * of its tools still run. The constructor and the environment setters shape what later runs
 * inherit, so they come before startHelper, runHelper or runWithHelpersEnvironment. Tool processes
 * are found by scanning /proc, and the destructor waits on the simulated Mac's state lock before
 * the HOME is removed.
 */
#include "harness/HelperHome.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

// Both the started helper and the bounded runs get these, so a desktop entry's command line sees
// the same two variables as the helper.
std::map<std::string, std::string> helperEnvironment() {
    // The window needs no display; the system log goes where the test can read it.
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"QUIBEX_SYSTEM_LOG", "stderr"}};
}

} // namespace

fs::path helperExecutable() {
    return fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "QuibexHelper";
}

// m_mac already exists here because m_home is declared before it, so helperFolder() had a HOME
// path when m_mac was built.
HelperHome::HelperHome() {
    // Whatever the test's own environment says, the helper finds its tools in the bundle and the simulated
    // Mac's state in its own folder here (naming that folder is what selects the simulated Mac).
    m_home.unsetEnvironment("QUIBEX_HELPER_TOOL_ROOT");
    m_home.setEnvironment("QUIBEX_SIMULATED_MAC", m_mac.stateFolder().string());
    m_home.unsetEnvironment("QUIBEX_HELPER_BUNDLE");
    m_home.setEnvironment("QUIBEX_HELPER_LINK_DIR", (m_home.path() / "bin").string());
}

HelperHome::~HelperHome() {
    // Every tool holds the state folder's lock while it reads and writes the machine.
    const fs::path lock = m_mac.stateFolder() / "state.lock";
    // Without a lock file there is nothing to wait for.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Winning the exclusive lock shows no tool holds it, and closing the descriptor releases it at
    // once; after 10 s of 20 ms retries, removal goes ahead regardless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
}

fs::path HelperHome::helperFolder() const {
    return path() / ".local" / "share" / "Quibex Helper";
}
fs::path HelperHome::restoreFile() const {
    return helperFolder() / "system-proxy-restore.json";
}
fs::path HelperHome::pidFile() const {
    return helperFolder() / "helper.pid";
}
fs::path HelperHome::lockFile() const {
    return helperFolder() / "helper.lock";
}
fs::path HelperHome::showSocket() const {
    return helperFolder() / "helper.socket";
}
fs::path HelperHome::certificateFile() const {
    return helperFolder() / "quibex-ca.pem";
}
fs::path HelperHome::settingsFile() const {
    return path() / ".config" / "Quibex Helper" / "settings.json";
}

// The error_code overloads turn a missing autostart folder into an empty list; the order is the
// directory's, which is unspecified.
std::vector<fs::path> HelperHome::autostartEntries() const {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(path() / ".config" / "autostart", error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".desktop")
            entries.push_back(it->path());
    return entries;
}

// Replaces the whole file, dropping whatever the helper stored. A fresh HOME has no config folder,
// hence create_directories, and chmod sets 0644 whatever the umask left.
void HelperHome::setCorePort(std::uint16_t port) const {
    fs::create_directories(settingsFile().parent_path());
    writeFile(settingsFile(), nlohmann::json{{"core-port", port}}.dump());
    ::chmod(settingsFile().c_str(), 0644);
}

nlohmann::json HelperHome::settings() const {
    std::error_code error;
    if (!fs::exists(settingsFile(), error))
        return nlohmann::json::object();
    // With exceptions off, bad JSON yields a discarded value that fails is_object, and valid
    // non-objects such as [1] also come back as {}.
    auto parsed = nlohmann::json::parse(readFile(settingsFile()), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

std::size_t HelperHome::proxyChangeCount() const {
    const nlohmann::json history = mac().value("history", nlohmann::json::array());
    return static_cast<std::size_t>(
        std::count_if(history.begin(), history.end(), [](const nlohmann::json& entry) {
            // A missing "failed" counts as failed and a missing "tool" as another tool, so only
            // plain successes count; "arguments" must exist, since at() throws on a missing key.
            if (entry.value("tool", "") != "networksetup" || entry.value("failed", true))
                return false;
            const std::string option =
                entry.at("arguments").empty() ? "" : entry.at("arguments")[0].get<std::string>();
            return option == "-setautoproxyurl" || option == "-setautoproxystate";
        }));
}

// Each branch clears the other desktop's marker, so moving this HOME from KDE to GNOME leaves no
// stale KDE_FULL_SESSION, and moving back leaves no stale DESKTOP_SESSION.
void HelperHome::useLinuxDesktop(bool kde) {
    m_home.unsetEnvironment("QUIBEX_SIMULATED_MAC");
    m_home.unsetEnvironment("QUIBEX_HELPER_TOOL_ROOT");
    m_home.unsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
    m_home.setEnvironment("GSETTINGS_BACKEND", "keyfile");
    if (kde) {
        m_home.setEnvironment("XDG_CURRENT_DESKTOP", "KDE");
        m_home.setEnvironment("KDE_FULL_SESSION", "true");
        m_home.unsetEnvironment("DESKTOP_SESSION");
    } else {
        m_home.setEnvironment("XDG_CURRENT_DESKTOP", "GNOME");
        m_home.setEnvironment("DESKTOP_SESSION", "gnome");
        m_home.unsetEnvironment("KDE_FULL_SESSION");
    }
}

void HelperHome::setEnvironment(const std::string& name, const std::string& value) {
    m_home.setEnvironment(name, value);
}

std::size_t HelperHome::setCount() const {
    const nlohmann::json history = mac().value("history", nlohmann::json::array());
    return static_cast<std::size_t>(
        std::count_if(history.begin(), history.end(), [](const nlohmann::json& entry) {
            // Narrower than proxyChangeCount, because -setautoproxystate toggles are left out.
            // Comparing the first argument as JSON lets a non-string simply not match.
            return entry.value("tool", "") == "networksetup" && !entry.value("failed", true) &&
                   !entry.at("arguments").empty() && entry.at("arguments")[0] == "-setautoproxyurl";
        }));
}

namespace {

// A file of /proc/<pid> with its NUL separators, empty when it can't be read.
std::string procFile(const fs::path& process, const char* name) {
    try {
        return readFile(process / name);
    } catch (const std::exception&) {
        return {};
    }
}

// Matches whole entries only: in "A=1\0HOME=/h\0", "HOME=/h" matches the second entry but "HOME=/"
// matches none. The trailing NUL ends the loop without an empty extra entry.
bool hasEntry(const std::string& nulSeparated, const std::string& entry) {
    std::size_t start = 0;
    while (start < nulSeparated.size()) {
        std::size_t end = nulSeparated.find('\0', start);
        if (end == std::string::npos)
            end = nulSeparated.size();
        if (nulSeparated.compare(start, end - start, entry) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::vector<pid_t> HelperHome::toolProcesses() const {
    std::vector<pid_t> found;
    const std::string tools = SimulatedMacControl::toolRoot().string();
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = procFile(it->path(), "stat");
        // The state letter sits two past the last ')', since the name in parentheses may hold
        // spaces or ')'. In "812 (sh) S 1" the ')' is at 7 and index 9 holds S. Zombies have
        // exited and are skipped, and an unreadable stat is empty and fails here.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z')
            continue;
        // A process gone since the listing reads as empty files and drops out; requiring this
        // exact HOME leaves out tools started for other tests' HOMEs.
        if (procFile(it->path(), "cmdline").find(tools) == std::string::npos)
            continue;
        if (!hasEntry(procFile(it->path(), "environ"), "HOME=" + path().string()))
            continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

bool HelperHome::toolRunning(const std::string& text, bool asAdministrator) const {
    for (pid_t pid : toolProcesses()) {
        const fs::path process = fs::path("/proc") / std::to_string(pid);
        if (procFile(process, "cmdline").find(text) == std::string::npos)
            continue;
        if (asAdministrator &&
            !hasEntry(procFile(process, "environ"), "QUIBEX_SIMULATED_MAC_ADMINISTRATOR=1"))
            continue;
        return true;
    }
    return false;
}

std::unique_ptr<ChildProcess> HelperHome::startHelper(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{helperExecutable().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(std::move(argv), helperEnvironment());
}

ProgramResult HelperHome::runHelper(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{helperExecutable().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Same argv as startHelper, but run to its end under the 30 s bound below.
    return runWithHelpersEnvironment(std::move(argv));
}

ProgramResult HelperHome::runWithHelpersEnvironment(std::vector<std::string> argv) const {
    return runProgram(std::move(argv), std::chrono::seconds(30), helperEnvironment());
}

} // namespace quibex::testing
