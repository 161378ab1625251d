/*
 * Turns each configuration from Quibex into an apply pass that points the system proxy at the PAC
 * address or puts it back, then installs the certificate on booted Simulators and reports the
 * targets. receive stores the configuration and calls startPass, which spawns requestApply or only
 * sets applyAgain; requestApply repeats apply while applyAgain is set, and isApplying keeps passes
 * from overlapping. Every change to the machine is a LoggedAction run through runLogged, and its
 * ProxyOutcome feeds the change notes. The pass keeps configuration, proxySetting, appliedPAC,
 * systemProxyActive, installedOn and installing in HelperState, and targets() reads them back to
 * build the report.
 */
#include "model/Routing.hpp"

#include "model/ActionCautions.hpp"
#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/ProxyChangeNotes.hpp"
#include "system/Machine.hpp"
#include "system/ProxyAddressFile.hpp"
#include "system/formats/MachineTexts.hpp"

#include <QuibxInterceptorKit/InterceptorConnection.hpp>

namespace quibex {
namespace {

using ProxySetting = HelperState::ProxySetting;

// Puts ", " only between items: {"a", "b", "c"} gives "a, b, c", and an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += items[i];
    }
    return text;
}

// Goes between a Simulator's name and runtime in its target row.
const std::string middleDot = " \u00B7 ";

// Becomes the proxy setting's problem after a failed routeThrough, and so the detail of the
// system-proxy row; the sentence below does the same after a failed putBack.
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

Routing::Routing(ModelContext& context)
    : m_context(context),
      m_proxyAddressFile(std::make_unique<ProxyAddressFile>(context.machine().locations().proxyAddressFile)) {}

Routing::~Routing() = default;

// False until a configuration has arrived, so a pass before then takes the put-back branch.
bool Routing::isOn() const {
    const auto& configuration = m_context.state().configuration.get();
    return configuration && configuration->enabled;
}

void Routing::receive(InterceptorConfiguration next) {
    HelperState& state = m_context.state();
    // Compared before it is stored, so the configuration (hundreds of hosts) is never copied.
    const std::optional<InterceptorConfiguration>& current = state.configuration.get();
    // A first configuration always counts as a change and is noted; a change of proxy host or port
    // alone is not noted, but it is still remembered and a pass still starts.
    const bool routingChanged = !current || current->enabled != next.enabled || current->hosts != next.hosts;
    state.configuration.set(std::move(next));
    const InterceptorConfiguration& stored = *state.configuration.get();
    // Done for every configuration, whether or not routing changed.
    m_proxyAddressFile->remember(stored.proxyHost, stored.proxyPort);
    if (routingChanged) {
        if (stored.enabled)
            m_context.note("Quibex asked to route " + joined(stored.hosts));
        else
            m_context.note("Quibex turned routing off", "Mocking or live interception is off in Quibex.");
    }
    // The pass runs as a task of its own, so the conversation goes on reading meanwhile: a burst of
    // configurations lands in one more pass with the latest one, and the end of the conversation
    // (routing off) is seen at once instead of after every queued configuration has been applied.
    // A pass reads the configuration when it starts, so while one is running it only has to go
    // again, and while one is waiting to start there is nothing to add.
    startPass();
}

// A running pass is asked to go again; a spawned pass that has not started yet needs nothing,
// since it reads the latest configuration when it starts.
void Routing::startPass() {
    MainThread::check("Routing::startPass");
    HelperState& state = m_context.state();
    if (state.isApplying.get()) {
        state.applyAgain.set(true);
    } else if (!m_passPending) {
        m_passPending = true;
        m_context.spawn(requestApply(), "apply");
    }
}

asio::awaitable<void> Routing::requestApply() {
    MainThread::check("Routing::requestApply");
    HelperState& state = m_context.state();
    // Cleared first, so a startPass from here on can spawn another task instead of relying on this
    // one.
    m_passPending = false;
    // Another caller, such as a TrustActions receive awaiting requestApply, may already be
    // looping; this request then only marks the extra pass and returns at once.
    if (state.isApplying.get()) {
        state.applyAgain.set(true);
        co_return;
    }
    state.isApplying.set(true);
    // Cleared before the first pass, because that pass already reads the latest configuration and
    // covers any request made before it.
    state.applyAgain.set(false);
    // Three requests during one pass set applyAgain three times but still give just one more pass.
    for (;;) {
        co_await apply();
        if (!state.applyAgain.get())
            break;
        state.applyAgain.set(false);
    }
    state.isApplying.set(false);
}

asio::awaitable<void> Routing::apply() {
    HelperState& state = m_context.state();
    state.lastError.set(std::nullopt);
    // Routing off, or no configuration yet: the proxy is put back and Simulators are left alone.
    if (!isOn()) {
        co_await putBack();
        co_await reportTargets();
        co_return;
    }
    // Copied, since receive can replace the configuration while this pass awaits.
    const std::string pac = state.configuration.get()->pacURL;
    const MachineTexts& texts = m_context.texts();
    if (const std::optional<std::string> unavailable = m_context.machine().proxyUnavailable()) {
        // Nothing to change here: said once, not a failed entry on every pass.
        if (!m_noProxySettingNoted) {
            m_noProxySettingNoted = true;
            m_context.note(*unavailable);
        }
    } else if (!Machine::canRouteTo(pac)) {
        // Never a proxy pointed at an empty or foreign kind of address; said once per address.
        if (m_refusedPAC != pac) {
            m_refusedPAC = pac;
            m_context.note("Quibex sent a PAC address the helper won't use",
                           "\u201C" + pac + "\u201D is not an http or https address on " + texts.thisMachine +
                               ", so " + texts.thisMachine + "'s proxy setting stays as it is.");
        }
    } else if (!(state.proxySetting->state == ProxySetting::State::routing && state.appliedPAC.get() == pac)) {
        co_await routeThrough(pac);
    }
    // Reached from all three branches, so certificates still go on Simulators while the system
    // proxy stays as it is.
    co_await installOnSimulators();
    co_await reportTargets();
}

asio::awaitable<void> Routing::routeThrough(const std::string& pac) {
    HelperState& state = m_context.state();
    const MachineTexts& texts = m_context.texts();
    // The action's work fills the outcome; both it and this coroutine hold the pointer, so it
    // lives until read below.
    auto outcome = std::make_shared<Machine::ProxyOutcome>();
    LoggedAction action{texts.proxyOnTitle + joined(state.configuration.get()->hosts), texts.proxyOnDetail,
                        ActionCautions::routeProxy(),
                        [target = m_context.options().machine, pac, outcome] {
                            // The watchdog first, a damaged record aside, then the change.
                            *outcome = target->routeTo(pac);
                        }};
    const bool routed = co_await m_context.runLogged(std::move(action));
    noteSetAside(m_context, outcome->setAside);
    // Read from the machine rather than from `routed`, so a failed route that still left a record
    // counts as active and a later putBack runs.
    state.systemProxyActive.set(m_context.machine().proxyChangeRecorded());
    // Set only on success, so the next pass tries the same PAC again after a failure.
    state.appliedPAC.set(routed ? std::optional<std::string>(pac) : std::nullopt);
    state.proxySetting.set(routed ? ProxySetting{ProxySetting::State::routing, std::nullopt}
                                  : ProxySetting{ProxySetting::State::notPointedAfterFailure,
                                                 routingFailedSentence(texts)});
}

asio::awaitable<void> Routing::putBack() {
    HelperState& state = m_context.state();
    // Nothing recorded as changed means nothing to put back; the row only returns to its default.
    if (!state.systemProxyActive.get()) {
        state.proxySetting.set(ProxySetting{});
        co_return;
    }
    auto outcome = std::make_shared<Machine::ProxyOutcome>();
    LoggedAction action{m_context.texts().proxyOffTitle, std::nullopt, ActionCautions::restoreProxy(),
                        [target = m_context.options().machine, outcome] { *outcome = target->putBackProxy(); }};
    const bool putBack = co_await m_context.runLogged(std::move(action));
    noteSetAside(m_context, outcome->setAside);
    noteUsersSettingKept(m_context, outcome->usersSettingKept);
    state.systemProxyActive.set(m_context.machine().proxyChangeRecorded());
    // appliedPAC is kept while a record remains, so the put-back is tried again later.
    if (!state.systemProxyActive.get())
        state.appliedPAC.set(std::nullopt);
    state.proxySetting.set(putBack ? ProxySetting{}
                                   : ProxySetting{ProxySetting::State::stillPointedAfterFailure,
                                                  putBackFailedSentence(m_context.texts())});
}

asio::awaitable<void> Routing::installOnSimulators() {
    MainThread::check("Routing::installOnSimulators");
    HelperState& state = m_context.state();
    if (!state.certificatePath.get())
        co_return;
    const std::string path = *state.certificatePath.get();
    // Copied, since SimulatorWatch can replace the list while the installs are awaited.
    const std::vector<Simulators::Device> devices = state.simulators.get();
    for (const Simulators::Device& device : devices) {
        // installing keeps the apply pass and SimulatorWatch, both of which call this, from
        // installing on the same device at once.
        if (state.installedOn->count(device.udid) != 0 || state.installing->count(device.udid) != 0)
            continue;
        state.installing.modify([&](std::set<std::string>& set) { set.insert(device.udid); });
        LoggedAction action{"Installing Quibex's certificate on " + device.name,
                            "Adds it to this Simulator's trusted roots so its apps accept mocked HTTPS "
                            "responses. Erasing the Simulator removes it.",
                            ActionCautions::installOnSimulator(),
                            [target = m_context.options().machine, device, path] {
                                target->addRootCertificate(device, path);
                            }};
        const bool installed = co_await m_context.runLogged(std::move(action));
        // Removed whether or not the install worked, so a failed device is tried again on the next
        // call.
        state.installing.modify([&](std::set<std::string>& set) { set.erase(device.udid); });
        if (installed)
            state.installedOn.modify([&](std::set<std::string>& set) { set.insert(device.udid); });
    }
}

// One row per booted Simulator, then the system-proxy row last.
std::vector<InterceptorTarget> Routing::targets() const {
    const HelperState& state = m_context.state();
    const MachineTexts& texts = m_context.texts();
    std::vector<InterceptorTarget> list;
    const bool routing = isOn();
    for (const Simulators::Device& device : state.simulators.get()) {
        const bool installed = state.installedOn->count(device.udid) != 0;
        list.push_back(InterceptorTarget{
            device.udid, device.name + middleDot + device.runtime, InterceptorTarget::Kind::simulator,
            routing && installed ? InterceptorTarget::State::active : InterceptorTarget::State::inactive,
            installed ? "Certificate installed" : "Certificate not installed yet"});
    }
    // The detail is the proxy setting's problem if it has one, else the unavailable text, else the
    // trust detail.
    std::string systemDetail = state.keychainTrusted.get() ? texts.trustedDetail : texts.notTrustedDetail;
    if (std::optional<std::string> unavailable = m_context.machine().proxyUnavailable())
        systemDetail = std::move(*unavailable);
    const ProxySetting& setting = state.proxySetting.get();
    list.push_back(InterceptorTarget{
        "system-proxy", texts.systemTargetName, InterceptorTarget::Kind::system,
        setting.state == ProxySetting::State::routing ? InterceptorTarget::State::active
                                                      : InterceptorTarget::State::inactive,
        setting.problem ? *setting.problem : std::move(systemDetail)});
    return list;
}

asio::awaitable<void> Routing::reportTargets() {
    MainThread::check("Routing::reportTargets");
    HelperState& state = m_context.state();
    // Nothing is sent while not connected.
    if (!state.connection->is<HelperState::Connection::Connected>())
        co_return;
    std::vector<InterceptorTarget> list = targets();
    if (auto current = state.socket.get()) {
        try {
            InterceptorMessage report{InterceptorMessage::Targets{std::move(list)}};
            auto sending = current->send(std::move(report));
            co_await std::move(sending);
        } catch (const std::exception&) {
            // The next report sends the full list again.
        }
    }
}

} // namespace quibex
