#include "model/ProxyPutBack.hpp"

#include "model/ActionCautions.hpp"
#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/ProxyChangeNotes.hpp"
#include "system/Machine.hpp"
#include "system/Shell.hpp"
#include "system/host/ChangeLock.hpp"
#include "system/host/ProcessRunner.hpp"
#include "system/host/SystemLog.hpp"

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

ProxyPutBack::ProxyPutBack(ModelContext& context) : m_context(context) {}

ProxyPutBack::~ProxyPutBack() = default;

asio::awaitable<void> ProxyPutBack::restoreLeftovers() {
    MainThread::check("ProxyPutBack::restoreLeftovers");
    if (!m_context.machine().proxyChangeRecorded())
        co_return;
    auto outcome = std::make_shared<Machine::ProxyOutcome>();
    LoggedAction action{"Putting back proxy settings left over from a previous run", std::nullopt,
                        ActionCautions::restoreProxy(), [target = m_context.options().machine, outcome] {
                            // The helper runs on, so the watchdog is left as it is: routing off and quitting
                            // unregister it.
                            *outcome = target->putBackProxy(Machine::RestoreAgentAfterwards::keepRegistered);
                        }};
    const bool putBack = co_await m_context.runLogged(std::move(action));
    noteSetAside(m_context, outcome->setAside);
    noteUsersSettingKept(m_context, outcome->usersSettingKept);
    HelperState& state = m_context.state();
    state.systemProxyActive.set(m_context.machine().proxyChangeRecorded());
    if (!putBack)
        state.proxySetting.set(
            HelperState::ProxySetting{HelperState::ProxySetting::State::stillPointedAfterFailure,
                                      "Couldn\u2019t put back the proxy setting a previous run left, so it may "
                                      "still point at Quibex. Try Again, or read why in the activity log."});
}

void ProxyPutBack::restoreOnQuit() {
    MainThread::check("ProxyPutBack::restoreOnQuit");
    Machine& machine = m_context.machine();
    try {
        if (!m_quitLock) {
            try {
                m_quitLock = takeLockForQuit(machine.locations().changeLockFile, m_context.timings().quitWait);
            } catch (const std::system_error&) {
                // No lock file (the helper's folder can't be written): then there is no restore file either.
            }
        }
        // Quitting is bounded whatever a tool does: each command gets a short limit, and a restore
        // that can't finish keeps its record for the next start or the login agent.
        const Shell::LimitScope bounded(m_context.timings().quitCommandLimit);
        noteUsersSettingKept(m_context, machine.putBackProxy().usersSettingKept);
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Level::error, "helper",
                         std::string("Restoring the system proxy failed: ") + error.what());
    }
    m_context.state().systemProxyActive.set(machine.proxyChangeRecorded());
}

} // namespace quibex
