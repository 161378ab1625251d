/*
 * Builds the model's parts over one ModelContext, starts the start-up and Simulator tasks when the
 * options ask for them, and hands each user action to the matching part as a named task on that
 * context. Destruction closes the tasks before the socket is disconnected.
 */
#include "model/HelperModel.hpp"

#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/Pairing.hpp"
#include "model/ProxyPutBack.hpp"
#include "model/Routing.hpp"
#include "model/SimulatorWatch.hpp"
#include "model/ToolActions.hpp"
#include "model/TrustActions.hpp"
#include "system/CommandLineTool.hpp"
#include "system/Machine.hpp"

#include <QuibxInterceptorKit/InterceptorConnection.hpp>
#include <stdexcept>

namespace quibex {
namespace {

// Throws before any part exists when no machine is given, and otherwise fills in the certificate
// trust from the machine when the caller left it empty.
HelperModel::Options completed(HelperModel::Options options) {
    if (!options.machine)
        throw std::invalid_argument("HelperModel needs the machine it changes");
    if (!options.certificateTrust)
        options.certificateTrust = options.machine->certificateTrust();
    return options;
}

// Leftovers put back, the trust read, then the conversation.
asio::awaitable<void> startUp(ProxyPutBack& putBack, TrustActions& trust, Pairing& pairing) {
    // Each step awaits the one before: the trust is read only after leftover proxy settings are
    // put back, and the conversation starts only after both.
    co_await putBack.restoreLeftovers();
    co_await trust.refresh();
    co_await pairing.run();
}

} // namespace

// Delegates so completed runs before any member initializer; corePort reads options.machine, which
// must be set by then.
HelperModel::HelperModel(Options options) : HelperModel(completed(std::move(options)), nullptr) {}

// Members initialize in their declaration order, which this list follows: each part takes
// references to the context and to parts made before it, so reordering the header's fields would
// hand a part one not yet built.
HelperModel::HelperModel(Options options, std::nullptr_t)
    : corePort(Pairing::configuredPort(options.machine->locations())),
      m_context(std::make_unique<ModelContext>(std::move(options), *this)),
      m_routing(std::make_unique<Routing>(*m_context)),
      m_trust(std::make_unique<TrustActions>(*m_context, *m_routing)),
      m_tool(std::make_unique<ToolActions>(*m_context)),
      m_simulatorWatch(std::make_unique<SimulatorWatch>(*m_context, *m_routing)),
      m_putBack(std::make_unique<ProxyPutBack>(*m_context)),
      m_pairing(std::make_unique<Pairing>(*m_context, *m_routing, *m_trust)) {
    MainThread::check("HelperModel::HelperModel");
    commandLineTool.set(CommandLineTool::status(machine().locations()));
    systemProxyActive.set(machine().proxyChangeRecorded());
    // Looking for where the certificate goes reads folders other programs fill: never on this thread,
    // and only once the start-up restore has run (startUp).
    trustTexts.set(m_context->options().certificateTrust->textsBeforeLooking());
    m_context->note("Quibex Helper started");
    m_pairing->noteIgnoredPort();
    // With startTasks off nothing runs on its own, and the caller drives the parts through the
    // accessors.
    if (m_context->options().startTasks) {
        m_context->spawn(startUp(*m_putBack, *m_trust, *m_pairing), "start-up");
        m_context->spawn(m_simulatorWatch->run(), "Simulator watch");
    }
}

HelperModel::~HelperModel() {
    // The tasks end first, so none of them resumes into a model half taken apart; then the
    // conversation, which nobody reads any more.
    m_context->closeTasks();
    // Only a socket that is set is disconnected.
    if (const auto& current = socket.get())
        current->disconnect();
}

void HelperModel::trustCertificate() {
    MainThread::check("HelperModel::trustCertificate");
    m_context->spawn(m_trust->trust(), "trust");
}

void HelperModel::untrustCertificate() {
    MainThread::check("HelperModel::untrustCertificate");
    m_context->spawn(m_trust->untrust(), "untrust");
}

void HelperModel::installCommandLineTool() {
    MainThread::check("HelperModel::installCommandLineTool");
    m_context->spawn(m_tool->install(), "tool install");
}

void HelperModel::uninstallCommandLineTool() {
    MainThread::check("HelperModel::uninstallCommandLineTool");
    m_context->spawn(m_tool->uninstall(), "tool uninstall");
}

void HelperModel::retryProxyChange() {
    m_routing->startPass();
}

void HelperModel::restoreOnQuit() {
    m_putBack->restoreOnQuit();
}

Machine& HelperModel::machine() const {
    return m_context->machine();
}

const MachineTexts& HelperModel::texts() const {
    return m_context->texts();
}

std::optional<std::string> HelperModel::proxyUnavailable() const {
    return m_context->machine().proxyUnavailable();
}

} // namespace quibex
