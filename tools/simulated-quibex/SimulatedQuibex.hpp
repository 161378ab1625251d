#pragma once

#include "Command.hpp"
#include "Console.hpp"
#include "PairingTokens.hpp"
#include "StateFolder.hpp"

#include <QuibxInterceptorKit/InterceptorConnection.hpp>
#include <QuibxInterceptorKit/InterceptorInfo.hpp>
#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <QuibxInterceptorKit/InterceptorServer.hpp>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

// The Quibex app's side of the interceptor conversation, as the real app holds it: it asks the user
// to allow a new interceptor, issues pairing tokens, welcomes known tokens at once, sends its root
// certificate and routing configurations, and prints every message it receives or sends as one
// line (tokens never appear). Several interceptors may be connected at once; commands apply to all.
//
// Threads: all state lives on `strand`; every public coroutine must be awaited on it (co_spawn onto
// strand()). Network work runs on the kit's event loop and resumes here.
class SimulatedQuibex : public std::enable_shared_from_this<SimulatedQuibex> {
public:
    struct Settings {
        std::string coreVersion = "2.4.0 (simulated)";
        std::string proxyHost = "127.0.0.1";
        std::int64_t proxyPort = 9999;
        std::string pacURL = "http://127.0.0.1:9999/proxy.pac";
        // Welcome new interceptors without asking.
        bool autoAllow = false;
        // Told the hosts routed from now on (none while routing is off), from the strand.
        std::function<void(const std::vector<std::string>&)> routedHostsChanged;
        // How long a hang-up waits for the last frames to leave.
        std::chrono::milliseconds hangUpGrace{250};
    };

    using Strand = asio::strand<asio::any_io_executor>;

    static std::shared_ptr<SimulatedQuibex> create(Settings settings, StateFolder folder,
                                                   std::string certificatePem, Console& console,
                                                   Strand strand);

    const Strand& strand() const { return m_strand; }

    // Starts listening on 127.0.0.1:port (0: any free port); returns the bound port. Throws
    // std::system_error when the port cannot be bound.
    asio::awaitable<std::uint16_t> listen(std::uint16_t port);

    // Carries out one command other than wait-for, sleep and quit (those belong to the command
    // sequence). Never throws: failures are printed.
    asio::awaitable<void> execute(Command command);

    // How many messages of this wire type have arrived since start.
    std::uint64_t receivedCount(const std::string& type) const;

    // Waits until more than `seen` messages of `type` have arrived (true) or `deadline` passes (false).
    asio::awaitable<bool> waitForMessage(std::string type, std::uint64_t seen,
                                         std::chrono::steady_clock::time_point deadline);

    // Stops listening and hangs up every connection. Idempotent.
    asio::awaitable<void> shutdown();

private:
    struct Peer {
        enum class State { connected, awaitingApproval, welcomed, rejected };
        int number = 0;
        std::shared_ptr<InterceptorConnection> connection;
        std::string address;
        State state = State::connected;
        std::optional<InterceptorInfo> interceptor;
        // The protocol version agreed from its hello.
        std::int64_t version = 0;
        // The pairing token it was welcomed with: a secret, never printed.
        std::optional<std::string> token;
        std::optional<InterceptorMessage::Targets> targets;
        bool hangingUp = false;
    };

    SimulatedQuibex(Settings settings, StateFolder folder, std::string certificatePem, Console& console,
                    Strand strand);

    static asio::awaitable<void> accept(std::weak_ptr<SimulatedQuibex> weak,
                                        std::shared_ptr<InterceptorConnection> connection);
    asio::awaitable<void> serve(std::shared_ptr<InterceptorConnection> connection);
    asio::awaitable<void> handle(std::shared_ptr<Peer> peer, InterceptorMessage message);
    asio::awaitable<void> handleHello(std::shared_ptr<Peer> peer, InterceptorMessage::Hello hello);

    asio::awaitable<void> allow();
    asio::awaitable<void> deny(std::vector<std::string> arguments);
    asio::awaitable<void> sendConfiguration(InterceptorConfiguration configuration);
    InterceptorConfiguration routing(const Command& command) const;
    void printStatus() const;

    asio::awaitable<void> welcome(std::shared_ptr<Peer> peer, std::string token);
    asio::awaitable<void> send(std::shared_ptr<Peer> peer, InterceptorMessage message);
    asio::awaitable<void> sendToPaired(InterceptorMessage message);
    asio::awaitable<void> hangUp(std::vector<std::shared_ptr<Peer>> peers);

    std::vector<std::shared_ptr<Peer>> peersIn(Peer::State state) const;
    void note(const Peer& peer, const std::string& text) const;

    Settings m_settings;
    StateFolder m_folder;
    std::string m_certificatePem;
    Console& m_console;
    Strand m_strand;

    PairingTokens m_tokens;
    std::unique_ptr<InterceptorServer> m_server;
    std::uint16_t m_port = 0;
    bool m_shutDown = false;

    int m_nextPeerNumber = 1;
    std::vector<std::shared_ptr<Peer>> m_peers;
    // The routing the app last asked for; a newly welcomed interceptor gets it when it is on.
    std::optional<InterceptorConfiguration> m_configuration;

    std::map<std::string, std::uint64_t> m_received;
    std::vector<std::shared_ptr<asio::steady_timer>> m_messageWaiters;
};

} // namespace quibex
