#pragma once
// The helper's model, as the window sees it: the observable state (HelperState) and the user's
// actions. It owns the parts that do the work, each in a file of its own and sharing one ModelContext:
// Pairing (the conversation with Quibex), Routing (the apply pass and the targets report),
// SimulatorWatch, TrustActions and ToolActions (the user's buttons) and ProxyPutBack (leftovers at
// start, the restore at quit).
// Confined to the main thread: every field read and write and every operation runs there (asserted).
// Its coroutines run on the main executor given at creation (Qt's event loop in the application, an
// io_context on the test thread in tests); blocking work runs on the background executor. Destroying
// the model ends its coroutines: none runs again, and none is left waiting on the protocol kit, so
// the main executor's loop may go right after the model.

#include "model/HelperState.hpp"
#include "system/formats/MachineTexts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quibex {

class Machine;
class ModelContext;
class Pairing;
class ProxyPutBack;
class Routing;
class SimulatorWatch;
class ToolActions;
class TrustActions;
struct ModelOptions;
struct ModelTimings;

class HelperModel : public HelperState {
public:
    using Options = ModelOptions;
    using Timings = ModelTimings;

    explicit HelperModel(Options options);
    ~HelperModel();
    HelperModel(const HelperModel&) = delete;
    HelperModel& operator=(const HelperModel&) = delete;

    // The port Quibex is looked for on.
    const std::int64_t corePort;

    // The user's actions: each starts a logged action in a task of the model's and returns at once.
    void trustCertificate();
    void untrustCertificate();
    void installCommandLineTool();
    void uninstallCommandLineTool();
    // Runs the failed change of the proxy setting again (the proxy row's Try Again): the apply pass
    // routes or puts back, as the configuration asks. Returns at once.
    void retryProxyChange();
    // Puts the proxy setting back, synchronously, at quit (ProxyPutBack::restoreOnQuit).
    void restoreOnQuit();

    Machine& machine() const;
    // The words that name the machine, for the window.
    const MachineTexts& texts() const;
    // The sentence saying this machine has no proxy setting the helper can change, if it has none.
    std::optional<std::string> proxyUnavailable() const;

    // The parts, for a caller that drives one of them itself (with startTasks off, as the tests do).
    ModelContext& context() { return *m_context; }
    Pairing& pairing() { return *m_pairing; }
    Routing& routing() { return *m_routing; }
    SimulatorWatch& simulatorWatch() { return *m_simulatorWatch; }
    TrustActions& trust() { return *m_trust; }
    ToolActions& tool() { return *m_tool; }

private:
    HelperModel(Options options, std::nullptr_t);

    std::unique_ptr<ModelContext> m_context;
    std::unique_ptr<Routing> m_routing;
    std::unique_ptr<TrustActions> m_trust;
    std::unique_ptr<ToolActions> m_tool;
    std::unique_ptr<SimulatorWatch> m_simulatorWatch;
    std::unique_ptr<ProxyPutBack> m_putBack;
    std::unique_ptr<Pairing> m_pairing;
};

} // namespace quibex
