#pragma once
// Routing: turning the configuration Quibex sends into changes on this computer and in the Simulators
// (the apply pass), and telling Quibex what came of it (the targets report). Passes never overlap: a
// request while one runs makes it go once more with the latest configuration. Main thread only.

#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

class ModelContext;
class ProxyAddressFile;

class Routing {
public:
    explicit Routing(ModelContext& context);
    ~Routing();
    Routing(const Routing&) = delete;
    Routing& operator=(const Routing&) = delete;

    // A configuration from Quibex: stored, noted when routing changes, and applied in a pass of its own.
    void receive(InterceptorConfiguration next);
    // Runs the apply pass now, or once more after the one running; returns when no pass is left to run
    // for this request.
    asio::awaitable<void> requestApply();
    // Starts a pass as a task of its own (the proxy row's Try Again), or asks the running one to go
    // again. Returns at once.
    void startPass();

    // Installs the certificate on every booted Simulator that lacks it.
    asio::awaitable<void> installOnSimulators();
    // Sends the targets to Quibex while connected; a failed send waits for the next report.
    asio::awaitable<void> reportTargets();
    // Whether the configuration asks for routing.
    bool isOn() const;

private:
    std::vector<InterceptorTarget> targets() const;
    asio::awaitable<void> apply();
    asio::awaitable<void> routeThrough(const std::string& pac);
    asio::awaitable<void> putBack();

    ModelContext& m_context;
    std::unique_ptr<ProxyAddressFile> m_proxyAddressFile;
    bool m_noProxySettingNoted = false;
    std::optional<std::string> m_refusedPAC;
    // A pass has been spawned and has not started yet.
    bool m_passPending = false;
};

} // namespace quibex
