/*
 * Polls which Simulators are booted and keeps HelperState in step with them. Each refresh lists
 * devices in the background, notes every device that came or went, drops installedOn entries for
 * devices no longer booted, then has Routing install the certificate while routing is on and
 * report the targets.
 */
#include "model/SimulatorWatch.hpp"

#include "model/BackgroundWork.hpp"
#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/Routing.hpp"
#include "system/Machine.hpp"

#include <algorithm>

namespace quibex {

SimulatorWatch::SimulatorWatch(ModelContext& context, Routing& routing) : m_context(context), m_routing(routing) {}

asio::awaitable<void> SimulatorWatch::run() {
    // Without Simulators, run ends at once and nothing is ever polled.
    if (!m_context.machine().hasSimulators())
        co_return;
    for (;;) {
        co_await refresh();
        co_await m_context.sleep(m_context.timings().simulatorPoll);
    }
}

asio::awaitable<void> SimulatorWatch::refresh() {
    MainThread::check("SimulatorWatch::refresh");
    HelperState& state = m_context.state();
    std::vector<Simulators::Device> next;
    try {
        asio::any_io_executor background = m_context.options().backgroundExecutor;
        std::shared_ptr<Machine> target = m_context.options().machine;
        // The listing runs on the background executor; only its result comes back to the main
        // thread.
        auto listing = runInBackground(std::move(background), [target] { return target->bootedSimulators(); });
        next = co_await std::move(listing);
    } catch (const std::exception&) {
        // A failed listing counts as none booted, so every known device is noted as shut down.
        next.clear();
    }
    const std::vector<Simulators::Device> previous = state.simulators.get();
    // An unchanged list means no notes, no install and no report.
    if (next == previous)
        co_return;
    // Compares whole devices, so a device whose name or runtime changes is noted both as shut down
    // and as booted.
    auto contains = [](const std::vector<Simulators::Device>& list, const Simulators::Device& device) {
        return std::find(list.begin(), list.end(), device) != list.end();
    };
    for (const Simulators::Device& device : next)
        if (!contains(previous, device))
            m_context.note("Simulator booted: " + device.name + " \u00B7 " + device.runtime);
    for (const Simulators::Device& device : previous)
        if (!contains(next, device))
            m_context.note("Simulator shut down: " + device.name);
    state.simulators.set(next);
    // Entries are dropped by udid, so a Simulator that boots again gets the certificate again.
    state.installedOn.modify([&](std::set<std::string>& set) {
        std::erase_if(set, [&](const std::string& udid) {
            return std::none_of(next.begin(), next.end(),
                                [&](const Simulators::Device& device) { return device.udid == udid; });
        });
    });
    // Installing waits for routing, but Quibex hears about every change of the list.
    if (m_routing.isOn())
        co_await m_routing.installOnSimulators();
    co_await m_routing.reportTargets();
}

} // namespace quibex
