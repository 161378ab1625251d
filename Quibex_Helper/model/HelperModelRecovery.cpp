// Putting the proxy setting back: a leftover from an earlier run at start, and ours at quit.

#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "system/platform/SystemLog.hpp"

namespace quibex {

asio::awaitable<void> HelperModel::restoreLeftovers() {
    MainThread::check("HelperModel::restoreLeftovers");
    if (!machine().hasSavedSettings())
        co_return;
    std::vector<Caution> cautions{Caution::macSetting};
    std::string title = "Putting back proxy settings left over from a previous run";
    std::shared_ptr<Machine> target = m_options.machine;
    std::function<void()> work = [target] { target->restoreProxy(); };
    auto step = runLogged(std::move(title), std::nullopt, std::move(cautions), std::move(work));
    co_await std::move(step);
    systemProxyActive.set(machine().hasSavedSettings());
}

void HelperModel::restoreOnQuit() {
    MainThread::check("HelperModel::restoreOnQuit");
    try {
        machine().restoreProxy();
        machine().unregisterRestoreAgent();
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Level::error, "helper",
                         std::string("Restoring the system proxy failed: ") + error.what());
    }
    systemProxyActive.set(machine().hasSavedSettings());
}

} // namespace quibex
