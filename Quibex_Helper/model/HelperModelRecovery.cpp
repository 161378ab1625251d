// Putting the proxy setting back: a leftover from an earlier run at start, and ours at quit.

#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/Shell.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/host/SystemLog.hpp"

#include <memory>

namespace quibex {
namespace {

// The quit path's hold on the change lock: the change in progress may finish within `wait`; after
// that its commands are ended (ProcessStop) until the lock is free, which takes a moment for the
// commands of this process. Only another process's change can keep it longer: Busy then.
std::unique_ptr<ChangeLock> takeLockForQuit(const std::filesystem::path& lockFile,
                                            std::chrono::milliseconds wait) {
    try {
        return std::make_unique<ChangeLock>(lockFile, wait);
    } catch (const ChangeLock::Busy&) {
    }
    ProcessStop stop;
    return std::make_unique<ChangeLock>(lockFile, std::chrono::seconds(10));
}

} // namespace

asio::awaitable<void> HelperModel::restoreLeftovers() {
    MainThread::check("HelperModel::restoreLeftovers");
    if (!machine().proxyChangeRecorded())
        co_return;
    auto outcome = std::make_shared<Machine::ProxyOutcome>();
    LoggedAction action{"Putting back proxy settings left over from a previous run", std::nullopt,
                        ActionCautions::restoreProxy(), [target = m_options.machine, outcome] {
                            // The helper runs on, so the watchdog is left as it is: routing off and quitting
                            // unregister it.
                            *outcome = target->putBackProxy(Machine::RestoreAgentAfterwards::keepRegistered);
                        }};
    const bool putBack = co_await runLogged(std::move(action));
    noteSetAside(outcome->setAside);
    noteUsersSettingKept(outcome->usersSettingKept);
    systemProxyActive.set(machine().proxyChangeRecorded());
    if (!putBack)
        proxySetting.set(
            ProxySetting{ProxySetting::State::stillPointedAfterFailure,
                         "Couldn\u2019t put back the proxy setting a previous run left, so it may "
                         "still point at Quibex. Try Again, or read why in the activity log."});
}

void HelperModel::restoreOnQuit() {
    MainThread::check("HelperModel::restoreOnQuit");
    try {
        if (!m_quitLock) {
            try {
                m_quitLock =
                    takeLockForQuit(machine().locations().changeLockFile, m_options.timings.quitWait);
            } catch (const std::system_error&) {
                // No lock file (the helper's folder can't be written): then there is no restore file either.
            }
        }
        // Quitting is bounded whatever a tool does: each command gets a short limit, and a restore
        // that can't finish keeps its record for the next start or the login agent.
        const Shell::LimitScope bounded(m_options.timings.quitCommandLimit);
        noteUsersSettingKept(machine().putBackProxy().usersSettingKept);
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Level::error, "helper",
                         std::string("Restoring the system proxy failed: ") + error.what());
    }
    systemProxyActive.set(machine().proxyChangeRecorded());
}

} // namespace quibex
