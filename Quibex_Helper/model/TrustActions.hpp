#pragma once
// Quibex's root certificate: saving the one Quibex sends, reading where it is trusted, and the user's
// Trust and Untrust. Main thread only.

#include <asio/awaitable.hpp>
#include <string>

namespace quibex {

class ModelContext;
class Routing;

class TrustActions {
public:
    TrustActions(ModelContext& context, Routing& routing);

    // The certificate Quibex sent: saved (noted when it changed, which makes every Simulator need it
    // again), then the trust read and a pass run.
    asio::awaitable<void> receive(std::string pem);
    // Reads where the certificate is trusted (when there is one) into keychainTrusted and
    // trustMissingFrom, and the trust row's words into trustTexts, on the background executor; what
    // can't be read leaves them as they were.
    asio::awaitable<void> refresh();
    // The user's actions: logged actions that never fail; nothing without a certificate.
    asio::awaitable<void> trust();
    asio::awaitable<void> untrust();

private:
    ModelContext& m_context;
    Routing& m_routing;
};

} // namespace quibex
