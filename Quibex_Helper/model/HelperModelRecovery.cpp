// Putting the proxy setting back: a leftover from an earlier run at start, and ours at quit.

#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/platform/ChangeLock.hpp"
#include "system/platform/ProcessRunner.hpp"
#include "system/platform/SystemLog.hpp"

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
    if (!machine().hasSavedSettings())
        co_return;
    auto damaged = std::make_shared<std::optional<std::filesystem::path>>();
    LoggedAction action{"Putting back proxy settings left over from a previous run",
                        std::nullopt,
                        {Caution::macSetting},
                        [target = m_options.machine, damaged] {
                            *damaged = target->setAsideDamagedRecord();
                            target->restoreProxy();
                        }};
    co_await runLogged(std::move(action));
    noteSetAside(*damaged);
    systemProxyActive.set(machine().hasSavedSettings());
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
        machine().restoreProxy();
        machine().unregisterRestoreAgent();
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Level::error, "helper",
                         std::string("Restoring the system proxy failed: ") + error.what());
    }
    systemProxyActive.set(machine().hasSavedSettings());
}

} // namespace quibex
