#pragma once
// Pairing with the Quibex app and the conversation's life: finding it on its port, the hello with the
// pairing token, the answers that pair or decline, and handing what Quibex sends to routing and trust.
// Main thread only.

#include "model/ConnectProblem.hpp"

#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quibex {

class InterceptorConnection;
struct Locations;
class ModelContext;
class Routing;
class Settings;
class TrustActions;

class Pairing {
public:
    Pairing(ModelContext& context, Routing& routing, TrustActions& trust);
    ~Pairing();
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    // The port Quibex listens on: the settings' core-port when it is a TCP port, else the default.
    static std::int64_t configuredPort(const Locations& locations);
    const std::int64_t corePort;
    // Notes, once, a stored port no port can have.
    void noteIgnoredPort();

    // This helper's lasting identity, made and stored on first use.
    std::string interceptorID();
    // The token Quibex gave for this port, if any.
    std::optional<std::string> pairingToken();

    // Looks for Quibex, talks with it while the conversation lasts, and looks again; for as long as
    // the model lives.
    asio::awaitable<void> run();
    // One message from Quibex.
    asio::awaitable<void> handle(InterceptorMessage message);

private:
    // Sets connectProblem and notes a problem that differs from the last one.
    void reportConnectProblem(std::optional<ConnectProblem> problem);
    bool peerBelongsToThisUser(const InterceptorConnection& connection) const;
    asio::awaitable<void> converse(std::shared_ptr<InterceptorConnection> current);

    ModelContext& m_context;
    Routing& m_routing;
    TrustActions& m_trust;
    std::unique_ptr<Settings> m_settings;
    // The bundle's short version string, read once; sent in every hello.
    const std::string m_bundleVersion;
    std::optional<std::string> m_interceptorID;
};

} // namespace quibex
