/*
 * Plays the Quibex app's side of the interceptor protocol. Each connection from InterceptorServer
 * is moved onto the app's strand and kept as a Peer in m_peers, so conversations and the terminal
 * commands run by execute share peers, tokens, routing and counters without locks. After its hello
 * a peer moves from connected to awaiting approval, welcomed or rejected, and deny can later
 * reject a welcomed peer. Certificates and configurations go only to welcomed peers.
 * waitForMessage lets scripts block until a message type arrives, woken by serve cancelling the
 * waiters' timers.
 */
#include "SimulatedQuibex.hpp"

#include "MessageSummary.hpp"

#include <QuibxInterceptorKit/InterceptorAPI.hpp>
#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

namespace quibex {

namespace {

using Rejection = InterceptorMessage::Rejection;

// Names must match exactly. An unknown word gives nullopt, and deny then keeps it as message text.
std::optional<Rejection> rejectionNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, Rejection> reasons[] = {
        {"pairingRequired", Rejection::pairingRequired},
        {"badPairingCode", Rejection::badPairingCode},
        {"unsupportedVersion", Rejection::unsupportedVersion},
        {"denied", Rejection::denied}};
    for (const auto& [text, reason] : reasons) {
        if (text == name) {
            return reason;
        }
    }
    return std::nullopt;
}

std::string endpointText(const std::optional<asio::ip::tcp::endpoint>& endpoint) {
    if (!endpoint) {
        return "an unknown address";
    }
    return endpoint->address().to_string() + ":" + std::to_string(endpoint->port());
}

// GCC 12 mishandles braced temporaries inside coroutines (it rejects initializer lists and destroys
// aggregate temporaries in a co_await argument twice), so coroutines build their arguments as named
// locals first.
template <class T> std::vector<T> only(T item) {
    std::vector<T> items;
    items.push_back(std::move(item));
    return items;
}

// The separator goes only between words: {"a", "b"} with " " gives "a b", and an empty list gives
// an empty text.
std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : std::string(separator)) + word;
    }
    return text;
}

} // namespace

std::shared_ptr<SimulatedQuibex> SimulatedQuibex::create(Settings settings, StateFolder folder,
                                                         std::string certificatePem, Console& console,
                                                         Strand strand) {
    // The constructor is private and the object is always made inside a shared_ptr, so
    // weak_from_this in listen works.
    return std::shared_ptr<SimulatedQuibex>(new SimulatedQuibex(
        std::move(settings), std::move(folder), std::move(certificatePem), console, std::move(strand)));
}

SimulatedQuibex::SimulatedQuibex(Settings settings, StateFolder folder, std::string certificatePem,
                                 Console& console, Strand strand)
    : m_settings(std::move(settings)), m_folder(folder), m_certificatePem(std::move(certificatePem)),
      m_console(console), m_strand(std::move(strand)), m_tokens(std::move(folder)) {}

asio::awaitable<std::uint16_t> SimulatedQuibex::listen(std::uint16_t port) {
    // The handler captures only a weak pointer, so the server this object owns does not keep the
    // object alive.
    m_server = std::make_unique<InterceptorServer>(
        [weak = weak_from_this()](std::shared_ptr<InterceptorConnection> connection) {
            return accept(weak, std::move(connection));
        });
    m_port = co_await m_server->start(port);
    co_return m_port;
}

asio::awaitable<void> SimulatedQuibex::accept(std::weak_ptr<SimulatedQuibex> weak,
                                              std::shared_ptr<InterceptorConnection> connection) {
    // Once the app is destroyed, a new connection gets no conversation.
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The conversation runs on the app's strand, so it shares state with the commands without locks.
    co_await asio::co_spawn(self->m_strand, self->serve(std::move(connection)), asio::use_awaitable);
}

asio::awaitable<void> SimulatedQuibex::serve(std::shared_ptr<InterceptorConnection> connection) {
    auto peer = std::make_shared<Peer>();
    // Numbers count up and are never reused, so a terminal line stays traceable to one connection.
    peer->number = m_nextPeerNumber++;
    peer->connection = connection;
    peer->address = endpointText(connection->remoteEndpoint());
    m_peers.push_back(peer);
    note(*peer, "connected from " + peer->address);
    // A connection that arrives after shutdown is still listed and noted, then hung up before any
    // message is read.
    if (m_shutDown) {
        auto peers = only(peer);
        co_await hangUp(std::move(peers));
    }

    try {
        while (auto message = co_await connection->nextMessage()) {
            note(*peer, "<- " + MessageSummary::describe(*message));
            // Counting happens before handling, so a waiter sees the message even when handling
            // throws.
            ++m_received[std::string(message->type())];
            // Every waiter is woken whatever the type; each rechecks its own count and waits again
            // if it is still behind.
            for (const auto& waiter : m_messageWaiters) {
                waiter->cancel();
            }
            // Messages are handled one at a time; the next one is not read until this handling has
            // finished.
            co_await handle(peer, std::move(*message));
        }
    } catch (const std::exception& error) {
        note(*peer, std::string("connection failed: ") + error.what());
    }

    std::erase(m_peers, peer);
    note(*peer, "disconnected");
}

asio::awaitable<void> SimulatedQuibex::handle(std::shared_ptr<Peer> peer, InterceptorMessage message) {
    if (auto* hello = std::get_if<InterceptorMessage::Hello>(&message.value)) {
        co_await handleHello(peer, std::move(*hello));
    } else if (std::holds_alternative<InterceptorMessage::CertificateRequest>(message.value)) {
        // A certificate request before pairing gets no answer, only a console note.
        if (peer->state == Peer::State::welcomed) {
            InterceptorMessage certificate = InterceptorMessage::Certificate{m_certificatePem};
            co_await send(peer, std::move(certificate));
        } else {
            note(*peer, "   not paired yet, so no certificate");
        }
    } else if (auto* targets = std::get_if<InterceptorMessage::Targets>(&message.value)) {
        // The latest targets replace the earlier ones; status prints them.
        peer->targets = std::move(*targets);
    } else {
        note(*peer, "   (a message only the Quibex app sends; ignored)");
    }
}

asio::awaitable<void> SimulatedQuibex::handleHello(std::shared_ptr<Peer> peer,
                                                   InterceptorMessage::Hello hello) {
    peer->interceptor = hello.interceptor;
    const std::string& name = hello.interceptor.name;

    // Without a version in common the peer is rejected and hung up. Otherwise the agreed version
    // is kept for the welcome.
    const auto version = InterceptorAPI::negotiate(hello.versions, InterceptorAPI::supportedVersions);
    if (!version) {
        peer->state = Peer::State::rejected;
        InterceptorMessage rejected = InterceptorMessage::Rejected{
            Rejection::unsupportedVersion, "This version of Quibex speaks interceptor protocol version " +
                                               std::to_string(InterceptorAPI::version) + " only. Update " +
                                               name + "."};
        co_await send(peer, std::move(rejected));
        auto peers = only(peer);
        co_await hangUp(std::move(peers));
        co_return;
    }
    peer->version = *version;
    // A known token is welcomed with that same token, and nothing new is issued. An unknown token
    // is treated like none.
    if (hello.token && m_tokens.contains(*hello.token)) {
        note(*peer, "   paired before: welcomed at once");
        co_await welcome(peer, *hello.token);
        co_return;
    }
    if (hello.token) {
        note(*peer, "   its token was not issued here, so it is treated as new");
    }
    // With autoAllow a fresh token is issued at once. Otherwise the peer waits until an allow or
    // deny command.
    if (m_settings.autoAllow) {
        std::string token = m_tokens.issue(hello.interceptor.id);
        co_await welcome(peer, std::move(token));
        co_return;
    }
    peer->state = Peer::State::awaitingApproval;
    InterceptorMessage awaiting =
        InterceptorMessage::AwaitingApproval{"Allow " + name + " in Quibex to continue."};
    co_await send(peer, std::move(awaiting));
    // The name comes from the peer, so it is made printable before going to the terminal.
    note(*peer, "   " + MessageSummary::printable(name) + " asks to connect: type allow or deny");
}

asio::awaitable<void> SimulatedQuibex::execute(Command command) {
    try {
        // Any exception from a command, such as a failed token-file write, becomes one error line
        // instead of leaving this coroutine.
        switch (command.verb) {
        case Command::Verb::allow:
            co_await allow();
            break;
        case Command::Verb::deny:
            co_await deny(std::move(command.arguments));
            break;
        case Command::Verb::route:
        case Command::Verb::unroute: {
            InterceptorConfiguration configuration = routing(command);
            co_await sendConfiguration(std::move(configuration));
            break;
        }
        case Command::Verb::certificate: {
            InterceptorMessage certificate = InterceptorMessage::Certificate{m_certificatePem};
            co_await sendToPaired(std::move(certificate));
            break;
        }
        case Command::Verb::close:
            if (m_peers.empty()) {
                m_console.line("No interceptor is connected.");
            }
            // hangUp takes its vector by value, so it works on a copy while m_peers changes during
            // the grace wait.
            co_await hangUp(m_peers);
            break;
        case Command::Verb::status:
            printStatus();
            break;
        case Command::Verb::help:
            m_console.line(Command::help());
            break;
        case Command::Verb::say:
            m_console.line(command.text);
            break;
        // These verbs have no effect here.
        case Command::Verb::quit:
        case Command::Verb::waitFor:
        case Command::Verb::sleep:
            break;
        }
    } catch (const std::exception& error) {
        m_console.error(std::string("The command failed: ") + error.what());
    }
}

asio::awaitable<void> SimulatedQuibex::allow() {
    // Every waiting peer is approved, each with its own new token.
    const auto waiting = peersIn(Peer::State::awaitingApproval);
    if (waiting.empty()) {
        m_console.line("Nobody is waiting for approval.");
    }
    for (const auto& peer : waiting) {
        std::string token = m_tokens.issue(peer->interceptor ? peer->interceptor->id : std::string());
        co_await welcome(peer, std::move(token));
    }
}

asio::awaitable<void> SimulatedQuibex::deny(std::vector<std::string> arguments) {
    Rejection reason = Rejection::denied;
    // A first argument counts as the reason only if it names one. "deny badPairingCode Wrong code"
    // sends badPairingCode with "Wrong code". "deny go away" sends denied with "go away".
    if (!arguments.empty()) {
        if (auto named = rejectionNamed(arguments.front())) {
            reason = *named;
            arguments.erase(arguments.begin());
        }
    }
    // Those waiting for an answer first; with nobody waiting, the paired ones lose their pairing.
    auto peers = peersIn(Peer::State::awaitingApproval);
    if (peers.empty()) {
        peers = peersIn(Peer::State::welcomed);
    }
    if (peers.empty()) {
        m_console.line("No interceptor is connected.");
        co_return;
    }
    for (const auto& peer : peers) {
        // Revoking the token means a reconnect with it is no longer welcomed at once.
        if (peer->token) {
            m_tokens.revoke(*peer->token);
            note(*peer, "   its pairing token is revoked");
            peer->token.reset();
        }
        peer->state = Peer::State::rejected;
        const std::string name = peer->interceptor ? peer->interceptor->name : std::string("the interceptor");
        std::string message =
            arguments.empty() ? "You denied " + name + " in Quibex." : joined(arguments, " ");
        InterceptorMessage rejected = InterceptorMessage::Rejected{reason, std::move(message)};
        co_await send(peer, std::move(rejected));
    }
    // The interceptor does not hang up after a rejection; the app ends the conversation.
    co_await hangUp(peers);
}

asio::awaitable<void> SimulatedQuibex::sendConfiguration(InterceptorConfiguration configuration) {
    // The configuration is stored so later welcomes and a following unroute can reuse it. The
    // callback gets the hosts only while routing is on and an empty list when it is off.
    m_configuration = configuration;
    if (m_settings.routedHostsChanged)
        m_settings.routedHostsChanged(configuration.enabled ? configuration.hosts : std::vector<std::string>());
    // Without paired peers the configuration still goes through sendToPaired, which skips its own
    // notice for configurations, so this line is the only notice.
    if (peersIn(Peer::State::welcomed).empty()) {
        m_console.line(
            "No paired interceptor is connected; the next one welcomed gets this routing if it is on.");
    }
    InterceptorMessage message = InterceptorMessage::Configuration{std::move(configuration)};
    co_await sendToPaired(std::move(message));
}

InterceptorConfiguration SimulatedQuibex::routing(const Command& command) const {
    if (command.verb == Command::Verb::route) {
        // route takes the command's arguments as the full host list, which may be empty.
        return InterceptorConfiguration{true, m_settings.proxyHost, m_settings.proxyPort, m_settings.pacURL,
                                        command.arguments};
    }
    // Routing off keeps the hosts of the last routing.
    return InterceptorConfiguration{false, m_settings.proxyHost, m_settings.proxyPort, m_settings.pacURL,
                                    m_configuration ? m_configuration->hosts : std::vector<std::string>()};
}

void SimulatedQuibex::printStatus() const {
    m_console.line("Listening on 127.0.0.1:" + std::to_string(m_port) + "; state folder " +
                   m_folder.path().string());
    if (!m_configuration) {
        m_console.line("Routing: not configured yet");
    } else {
        const std::string summary =
            MessageSummary::describe(InterceptorMessage::Configuration{*m_configuration});
        m_console.line("Last sent " + summary);
    }
    m_console.line("Pairing tokens issued: " + std::to_string(m_tokens.size()));
    if (m_peers.empty()) {
        m_console.line("No interceptor is connected.");
    }
    for (const auto& peer : m_peers) {
        // The texts are indexed by Peer::State's value, so their order must follow the enum's.
        static constexpr std::string_view states[] = {"connected, no hello yet", "awaiting approval",
                                                      "paired", "rejected"};
        std::string line =
            "from " + peer->address + ": " + std::string(states[static_cast<int>(peer->state)]);
        if (peer->interceptor) {
            // Name and version come from the peer and are made printable.
            line = MessageSummary::printable(peer->interceptor->name + " " + peer->interceptor->version) +
                   " " + line;
        }
        note(*peer, line);
        if (peer->targets) {
            note(*peer, "   last " + MessageSummary::describe(*peer->targets));
        }
    }
}

asio::awaitable<void> SimulatedQuibex::welcome(std::shared_ptr<Peer> peer, std::string token) {
    // The state and token are set before the awaited send, so commands that run on the strand
    // meanwhile already see the peer as paired.
    peer->state = Peer::State::welcomed;
    peer->token = token;
    InterceptorMessage welcome =
        InterceptorMessage::Welcome{peer->version, m_settings.coreVersion, std::move(token)};
    co_await send(peer, std::move(welcome));
    // A routing sent while nobody was paired reaches each peer welcomed later, but only while it
    // is enabled.
    if (m_configuration && m_configuration->enabled) {
        InterceptorMessage configuration = InterceptorMessage::Configuration{*m_configuration};
        co_await send(peer, std::move(configuration));
    }
}

asio::awaitable<void> SimulatedQuibex::send(std::shared_ptr<Peer> peer, InterceptorMessage message) {
    note(*peer, "-> " + MessageSummary::describe(message));
    // Only std::system_error is caught and noted; any other exception propagates to the caller.
    try {
        co_await peer->connection->send(std::move(message));
    } catch (const std::system_error&) {
        note(*peer, "   (not sent: the connection is closed)");
    }
}

asio::awaitable<void> SimulatedQuibex::sendToPaired(InterceptorMessage message) {
    const auto paired = peersIn(Peer::State::welcomed);
    if (paired.empty() && !std::holds_alternative<InterceptorMessage::Configuration>(message.value)) {
        m_console.line("No paired interceptor is connected.");
    }
    for (const auto& peer : paired) {
        // send takes its message by value, so each peer gets its own copy.
        co_await send(peer, message);
    }
}

asio::awaitable<void> SimulatedQuibex::hangUp(std::vector<std::shared_ptr<Peer>> peers) {
    // Peers already hanging up are dropped, so a second call does not disconnect them again. With
    // none left it returns without waiting the grace time.
    std::erase_if(peers, [](const auto& peer) { return peer->hangingUp; });
    if (peers.empty()) {
        co_return;
    }
    for (const auto& peer : peers) {
        peer->hangingUp = true;
        note(*peer, "closing the connection");
        // Refuses further sends; the kit writes what was already accepted, then drops the connection.
        peer->connection->disconnect();
    }
    // Time for those last frames to leave before the app goes on, which may be to quit.
    asio::steady_timer grace(m_strand, m_settings.hangUpGrace);
    // as_tuple keeps a cancelled wait from throwing.
    co_await grace.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

std::uint64_t SimulatedQuibex::receivedCount(const std::string& type) const {
    auto found = m_received.find(type);
    return found == m_received.end() ? 0 : found->second;
}

asio::awaitable<bool> SimulatedQuibex::waitForMessage(std::string type, std::uint64_t seen,
                                                      std::chrono::steady_clock::time_point deadline) {
    // seen is the count the caller read earlier, and the wait ends once the count passes it. With
    // seen 2, a third message of that type makes the count 3 and returns true. The timer runs to
    // the deadline unless serve cancels it on an incoming message, and the loop then rechecks.
    while (receivedCount(type) <= seen) {
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return false;
        }
        // The timer is shared so serve can cancel it through m_messageWaiters while this coroutine
        // waits.
        auto timer = std::make_shared<asio::steady_timer>(m_strand, deadline);
        m_messageWaiters.push_back(timer);
        co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        std::erase(m_messageWaiters, timer);
    }
    co_return true;
}

asio::awaitable<void> SimulatedQuibex::shutdown() {
    // A second call returns at once.
    if (m_shutDown) {
        co_return;
    }
    m_shutDown = true;
    if (m_server) {
        try {
            // The listener stops before the hang-up, and a connection arriving later is hung up by
            // serve's m_shutDown check.
            co_await m_server->stop();
        } catch (const std::exception& error) {
            m_console.error(std::string("Stopping the listener failed: ") + error.what());
        }
    }
    co_await hangUp(m_peers);
}

// Returns copies of the shared pointers, so callers can await while m_peers changes.
std::vector<std::shared_ptr<SimulatedQuibex::Peer>> SimulatedQuibex::peersIn(Peer::State state) const {
    std::vector<std::shared_ptr<Peer>> result;
    std::copy_if(m_peers.begin(), m_peers.end(), std::back_inserter(result),
                 [state](const auto& peer) { return peer->state == state; });
    return result;
}

void SimulatedQuibex::note(const Peer& peer, const std::string& text) const {
    m_console.line("[" + std::to_string(peer.number) + "] " + text);
}

} // namespace quibex
