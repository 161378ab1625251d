// Turning the routing configuration into changes on this computer and in the Simulators, and
// reporting what came of it.

#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "system/Machine.hpp"
#include "system/ProxyAddressFile.hpp"

#include <algorithm>

namespace quibex {
namespace {

// Joins with ", " and adds no separator at either end. For example, {"a.com", "b.com"} gives
// "a.com, b.com", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += items[i];
    }
    return text;
}

// Separates a Simulator's name from its runtime, both in target labels and in boot notes.
const std::string middleDot = " \u00B7 ";

// Stored as proxySetting.problem when routing fails. targets() shows it in place of the system
// entry's usual detail.
std::string routingFailedSentence(const MachineTexts& texts) {
    return "Couldn\u2019t point " + texts.thisMachine +
           "\u2019s proxy setting at Quibex. Try Again, or read why in the "
           "activity log.";
}

std::string putBackFailedSentence(const MachineTexts& texts) {
    return "Couldn\u2019t put " + texts.thisMachine +
           "\u2019s proxy setting back, so it may still point at Quibex. "
           "Try Again, or read why in the activity log.";
}

} // namespace

// False until a first configuration has arrived.
bool HelperModel::routingIsOn() const {
    return configuration.get() && configuration.get()->enabled;
}

asio::awaitable<void> HelperModel::handleConfiguration(InterceptorConfiguration next) {
    // Compared before it is stored, so the configuration (hundreds of hosts) is never copied.
    const std::optional<InterceptorConfiguration>& current = configuration.get();
    // True for the first configuration and whenever `enabled` or the host list differs. A change
    // only to the proxy host, port or PAC address adds no note but still schedules a pass below.
    const bool routingChanged = !current || current->enabled != next.enabled || current->hosts != next.hosts;
    configuration.set(std::move(next));
    const InterceptorConfiguration& stored = *configuration.get();
    // The proxy address is remembered on every configuration, whether or not routing changed.
    m_proxyAddressFile->remember(stored.proxyHost, stored.proxyPort);
    if (routingChanged) {
        if (stored.enabled)
            note("Quibex asked to route " + joined(stored.hosts));
        else
            note("Quibex turned routing off", "Mocking or live interception is off in Quibex.");
    }
    // The pass runs as a task of its own, so the conversation goes on reading meanwhile: a burst of
    // configurations lands in one more pass with the latest one, and the end of the conversation
    // (routing off) is seen at once instead of after every queued configuration has been applied.
    // A pass reads the configuration when it starts, so while one is running it only has to go
    // again, and while one is waiting to start there is nothing to add.
    retryProxyChange();
    co_return;
}

// Runs apply passes until no more are asked for. A call made while a pass runs only sets
// applyAgain, and the running loop then makes exactly one more pass. For example, three
// configurations arriving during one pass give one extra pass, which reads the latest
// configuration.
asio::awaitable<void> HelperModel::requestApply() {
    MainThread::check("HelperModel::requestApply");
    // Cleared first so that retryProxyChange can spawn a new request once this one has started.
    m_applyPending = false;
    if (isApplying.get()) {
        applyAgain.set(true);
        co_return;
    }
    isApplying.set(true);
    applyAgain.set(false);
    for (;;) {
        co_await apply();
        if (!applyAgain.get())
            break;
        applyAgain.set(false);
    }
    isApplying.set(false);
}

// With routing on, one of three guarded branches may change the proxy, and then Simulators are
// installed and targets reported in every case. With routing off, the proxy is put back only if a
// change is recorded.
asio::awaitable<void> HelperModel::apply() {
    MainThread::check("HelperModel::apply");
    lastError.set(std::nullopt);
    if (routingIsOn()) {
        const std::string pac = configuration.get()->pacURL;
        // Noted only while m_noProxySettingNoted is still false; this branch sets it.
        if (const std::optional<std::string> unavailable = machine().proxyUnavailable()) {
            // Nothing to change here: said once, not a failed entry on every pass.
            if (!m_noProxySettingNoted) {
                m_noProxySettingNoted = true;
                note(*unavailable);
            }
        } else if (!Machine::canRouteTo(pac)) {
            // Never a proxy pointed at an empty or foreign kind of address; said once per address.
            if (m_refusedPAC != pac) {
                m_refusedPAC = pac;
                note("Quibex sent a PAC address the helper won't use",
                     "\u201C" + pac + "\u201D is not an http or https address on " + texts().thisMachine +
                         ", so " + texts().thisMachine + "'s proxy setting stays as it is.");
            }
        } else if (!(proxySetting->state == ProxySetting::State::routing && appliedPAC.get() == pac)) {
            // Shared between the action's lambda, which fills it, and this coroutine, which reads
            // it once runLogged is done.
            auto outcome = std::make_shared<Machine::ProxyOutcome>();
            LoggedAction action{texts().proxyOnTitle + joined(configuration.get()->hosts),
                                texts().proxyOnDetail, ActionCautions::routeProxy(),
                                [target = m_options.machine, pac, outcome] {
                                    // The watchdog first, a damaged record aside, then the change.
                                    *outcome = target->routeTo(pac);
                                }};
            const bool routed = co_await runLogged(std::move(action));
            noteSetAside(outcome->setAside);
            // Read back from the machine's record rather than taken from `routed`.
            systemProxyActive.set(machine().proxyChangeRecorded());
            // Cleared on failure, so the next pass tries the change again.
            appliedPAC.set(routed ? std::optional<std::string>(pac) : std::nullopt);
            proxySetting.set(routed ? ProxySetting{ProxySetting::State::routing, std::nullopt}
                                    : ProxySetting{ProxySetting::State::notPointedAfterFailure,
                                                   routingFailedSentence(texts())});
        }
        co_await installOnSimulators();
        co_await reportTargets();
    } else {
        // Only a recorded change is put back. Otherwise the setting is simply shown as not
        // routing.
        if (systemProxyActive.get()) {
            auto outcome = std::make_shared<Machine::ProxyOutcome>();
            LoggedAction action{texts().proxyOffTitle, std::nullopt, ActionCautions::restoreProxy(),
                                [target = m_options.machine, outcome] { *outcome = target->putBackProxy(); }};
            const bool putBack = co_await runLogged(std::move(action));
            noteSetAside(outcome->setAside);
            noteUsersSettingKept(outcome->usersSettingKept);
            systemProxyActive.set(machine().proxyChangeRecorded());
            // appliedPAC is dropped only once the record is gone. A routed state is still required
            // before a change is skipped, so a failed put-back never blocks re-routing.
            if (!systemProxyActive.get())
                appliedPAC.set(std::nullopt);
            proxySetting.set(putBack ? ProxySetting{}
                                     : ProxySetting{ProxySetting::State::stillPointedAfterFailure,
                                                    putBackFailedSentence(texts())});
        } else {
            proxySetting.set(ProxySetting{});
        }
        co_await reportTargets();
    }
}

// While a pass runs, asks for one more. Otherwise it spawns requestApply at most once until that
// request starts and clears m_applyPending.
void HelperModel::retryProxyChange() {
    MainThread::check("HelperModel::retryProxyChange");
    if (isApplying.get()) {
        applyAgain.set(true);
    } else if (!m_applyPending) {
        m_applyPending = true;
        spawn(requestApply(), "apply");
    }
}

// Installs the certificate on each booted Simulator that neither has it nor is getting it. Marking
// a udid in `installing` across the await keeps overlapping passes, from apply and
// refreshSimulators, from installing twice. A failed install leaves the udid out of installedOn,
// so the next pass retries it.
asio::awaitable<void> HelperModel::installOnSimulators() {
    MainThread::check("HelperModel::installOnSimulators");
    if (!certificatePath.get())
        co_return;
    const std::string path = *certificatePath.get();
    // A copy, so changes to the Simulator list during the awaits below don't disturb the loop.
    const std::vector<Simulators::Device> devices = simulators.get();
    for (const Simulators::Device& device : devices) {
        if (installedOn->count(device.udid) != 0 || installing->count(device.udid) != 0)
            continue;
        installing.modify([&](std::set<std::string>& set) { set.insert(device.udid); });
        LoggedAction action{"Installing Quibex's certificate on " + device.name,
                            "Adds it to this Simulator's trusted roots so its apps accept mocked HTTPS "
                            "responses. Erasing the Simulator removes it.",
                            ActionCautions::installOnSimulator(), [target = m_options.machine, device, path] {
                                target->addRootCertificate(device, path);
                            }};
        const bool installed = co_await runLogged(std::move(action));
        installing.modify([&](std::set<std::string>& set) { set.erase(device.udid); });
        if (installed)
            installedOn.modify([&](std::set<std::string>& set) { set.insert(device.udid); });
    }
}

// One entry per booted Simulator, followed by the system-proxy entry. A Simulator is active only
// when routing is on and its certificate is installed.
std::vector<InterceptorTarget> HelperModel::targets() const {
    std::vector<InterceptorTarget> list;
    const bool routing = routingIsOn();
    for (const Simulators::Device& device : simulators.get()) {
        const bool installed = installedOn->count(device.udid) != 0;
        list.push_back(InterceptorTarget{
            device.udid, device.name + middleDot + device.runtime, InterceptorTarget::Kind::simulator,
            routing && installed ? InterceptorTarget::State::active : InterceptorTarget::State::inactive,
            installed ? "Certificate installed" : "Certificate not installed yet"});
    }
    // The system detail is a stored failure sentence if there is one, otherwise the
    // unavailable-proxy reason, otherwise the trusted or not-trusted words.
    std::string systemDetail = keychainTrusted.get() ? texts().trustedDetail : texts().notTrustedDetail;
    if (std::optional<std::string> unavailable = machine().proxyUnavailable())
        systemDetail = std::move(*unavailable);
    list.push_back(InterceptorTarget{
        "system-proxy", texts().systemTargetName, InterceptorTarget::Kind::system,
        proxySetting->state == ProxySetting::State::routing ? InterceptorTarget::State::active
                                                            : InterceptorTarget::State::inactive,
        proxySetting->problem ? *proxySetting->problem : std::move(systemDetail)});
    return list;
}

// Sends the full target list, but only while connected and a socket exists.
asio::awaitable<void> HelperModel::reportTargets() {
    MainThread::check("HelperModel::reportTargets");
    if (!connection->is<Connection::Connected>())
        co_return;
    std::vector<InterceptorTarget> list = targets();
    if (auto current = socket.get()) {
        try {
            InterceptorMessage report{InterceptorMessage::Targets{std::move(list)}};
            auto sending = current->send(std::move(report));
            co_await std::move(sending);
        } catch (const std::exception&) {
            // The next report sends the full list again.
        }
    }
}

// A failed or timed-out listing counts as no booted Simulators, so every previous device is noted
// as shut down. For example, previous {A, B} and next {B, C} note C as booted and A as shut down,
// and drop A's udid from installedOn.
asio::awaitable<void> HelperModel::refreshSimulators() {
    MainThread::check("HelperModel::refreshSimulators");
    // The listing runs in the background with a time limit, so a hung xcrun holds neither the main
    // thread nor the watch.
    std::vector<Simulators::Device> next;
    try {
        asio::any_io_executor background = m_options.backgroundExecutor;
        std::shared_ptr<Machine> target = m_options.machine;
        auto listing =
            runInBackground(std::move(background), [target] { return target->bootedSimulators(); });
        next = co_await std::move(listing);
    } catch (const std::exception&) {
        next.clear();
    }
    const std::vector<Simulators::Device> previous = simulators.get();
    // Compares whole devices, so a change in name or runtime also counts as a change.
    if (next == previous)
        co_return;
    auto contains = [](const std::vector<Simulators::Device>& list, const Simulators::Device& device) {
        return std::find(list.begin(), list.end(), device) != list.end();
    };
    for (const Simulators::Device& device : next)
        if (!contains(previous, device))
            note("Simulator booted: " + device.name + middleDot + device.runtime);
    for (const Simulators::Device& device : previous)
        if (!contains(next, device))
            note("Simulator shut down: " + device.name);
    simulators.set(next);
    // Removes udids no longer booted, so a Simulator that boots again gets the certificate
    // installed once more.
    installedOn.modify([&](std::set<std::string>& set) {
        std::erase_if(set, [&](const std::string& udid) {
            return std::none_of(next.begin(), next.end(),
                                [&](const Simulators::Device& device) { return device.udid == udid; });
        });
    });
    if (routingIsOn())
        co_await installOnSimulators();
    co_await reportTargets();
}

// Returns at once when the machine has no Simulators. Otherwise it polls forever, waiting
// simulatorPoll after each refresh finishes.
asio::awaitable<void> HelperModel::watchSimulators() {
    if (!machine().hasSimulators())
        co_return;
    for (;;) {
        co_await refreshSimulators();
        co_await sleep(m_options.timings.simulatorPoll);
    }
}

} // namespace quibex
