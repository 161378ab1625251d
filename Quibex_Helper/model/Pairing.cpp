#include "model/Pairing.hpp"

#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "model/PeerOwnership.hpp"
#include "model/Routing.hpp"
#include "model/TrustActions.hpp"
#include "model/Uuid.hpp"
#include "system/Machine.hpp"
#include "system/formats/MachineTexts.hpp"
#include "system/host/BundleInfo.hpp"
#include "system/host/Settings.hpp"

#include <QuibxInterceptorKit/InterceptorClient.hpp>
#include <QuibxInterceptorKit/InterceptorConnection.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace quibex {
namespace {

using Connection = HelperState::Connection;

constexpr std::int64_t highestPort = 65535;

std::optional<std::int64_t> storedCorePort(const Locations& locations) {
    return Settings(locations.settingsFile).integer("core-port");
}

// One stretch of the conversation on the main thread: as many messages as the kit holds for it, or a
// few milliseconds from the first, whichever ends first. The count keeps a turn short however the
// clock runs (a machine busy elsewhere); the time keeps it short when single messages are slow.
class ConversationTurn {
public:
    static constexpr std::size_t messages = InterceptorConnection::inboundLimit;
    static constexpr std::chrono::milliseconds length{4};

    // A message is about to be handled; the first of a turn starts its clock.
    void begin() {
        if (m_taken == 0)
            m_start = std::chrono::steady_clock::now();
    }
    // The message has been handled; true when the turn is over.
    bool handled() { return ++m_taken >= messages || std::chrono::steady_clock::now() - m_start >= length; }
    void restart() { m_taken = 0; }

private:
    std::size_t m_taken = 0;
    std::chrono::steady_clock::time_point m_start;
};

// Continues as new work on the main executor, behind whatever is waiting there: on Qt's event loop
// after the other event sources have been served once.
asio::awaitable<void> letOtherWorkRun() {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

} // namespace

// Missing, zero, negative and above the highest TCP port all give the default.
std::int64_t Pairing::configuredPort(const Locations& locations) {
    std::optional<std::int64_t> stored = storedCorePort(locations);
    if (!stored || *stored < 1 || *stored > highestPort)
        return InterceptorAPI::defaultPort;
    return *stored;
}

Pairing::Pairing(ModelContext& context, Routing& routing, TrustActions& trust)
    : corePort(configuredPort(context.machine().locations())), m_context(context), m_routing(routing),
      m_trust(trust), m_settings(std::make_unique<Settings>(context.machine().locations().settingsFile)),
      m_bundleVersion(BundleInfo::shortVersion(BundleInfo::file(context.machine().locations().bundleDir))) {}

Pairing::~Pairing() = default;

void Pairing::noteIgnoredPort() {
    // A number no port can have is more likely a mistake than a wish for the default: say so once.
    if (auto stored = storedCorePort(m_context.machine().locations()); stored && *stored > highestPort)
        m_context.note("Ignored the port " + std::to_string(*stored) + " in the settings",
                       "Ports go up to " + std::to_string(highestPort) +
                           ", so the helper looks for Quibex on port " + std::to_string(corePort) + ".");
}

std::string Pairing::interceptorID() {
    MainThread::check("Pairing::interceptorID");
    if (m_interceptorID)
        return *m_interceptorID;
    if (auto stored = m_settings->text("interceptorID")) {
        m_interceptorID = *stored;
    } else {
        m_interceptorID = Uuid::random().toString();
        m_settings->setText("interceptorID", *m_interceptorID);
    }
    return *m_interceptorID;
}

std::optional<std::string> Pairing::pairingToken() {
    return m_settings->text("pairingToken." + std::to_string(corePort));
}

asio::awaitable<void> Pairing::run() {
    MainThread::check("Pairing::run");
    HelperState& state = m_context.state();
    bool quiet = false;
    for (;;) {
        while (state.connection->is<Connection::Declined>())
            co_await m_context.sleep(m_context.timings().declinedPoll);

        if (!quiet)
            m_context.note(m_context.texts().lookingFor + std::to_string(corePort) + ")");

        std::shared_ptr<InterceptorConnection> current;
        // Absent once a peer of this user is reached; `explained` false when the failure leaves the
        // last reason standing.
        std::optional<ConnectProblem> problem;
        bool explained = true;
        try {
            std::string host = m_context.options().host;
            auto connecting = InterceptorClient::connect(std::move(host), static_cast<std::uint16_t>(corePort),
                                                         m_context.timings().connectTimeout,
                                                         m_context.timings().upgradeTimeout);
            current = co_await std::move(connecting);
        } catch (const std::exception&) {
            problem = ConnectProblem::fromConnectError(std::current_exception());
            explained = problem.has_value();
            current.reset();
        }

        if (current && !peerBelongsToThisUser(*current)) {
            // Something of another user listens on the port: it gets no hello and no token.
            problem = ConnectProblem{ConnectProblem::Kind::anotherUser, std::nullopt};
            current->disconnect();
            current.reset();
        }
        if (explained)
            reportConnectProblem(problem);

        if (current) {
            auto conversation = converse(std::move(current));
            co_await std::move(conversation);
        }

        // The end of the attempt, in this order.
        const bool wasConnected = state.connection->is<Connection::Connected>();
        if (wasConnected)
            m_context.note("Lost the connection to Quibex");
        if (m_routing.isOn()) {
            state.configuration.modify([](std::optional<InterceptorConfiguration>& value) { value->enabled = false; });
            co_await m_routing.requestApply();
        }
        if (state.connection->is<Connection::Connected>() || state.connection->is<Connection::AwaitingApproval>())
            state.connection.set(Connection::searching());
        co_await m_context.sleep(m_context.timings().reconnectDelay);
        quiet = !wasConnected;
    }
}

asio::awaitable<void> Pairing::converse(std::shared_ptr<InterceptorConnection> current) {
    m_context.state().socket.assign(current);
    try {
        InterceptorMessage::Hello hello;
        hello.versions = InterceptorAPI::supportedVersions;
        hello.interceptor =
            InterceptorInfo{interceptorID(), "Quibex Helper", InterceptorInfo::Kind::helper, m_bundleVersion};
        hello.token = pairingToken();
        InterceptorMessage message{std::move(hello)};
        auto sending = current->send(std::move(message));
        co_await std::move(sending);
    } catch (const std::exception&) {
        co_return;
    }
    // Messages that are already waiting are taken without a pass through the event loop, so a peer
    // that keeps the queue full would hold the main thread for as long as it sends: the window, the
    // show-request socket and the timers get a turn between stretches of messages. Order and every
    // message are kept; meanwhile the kit stops reading once its queue is full.
    ConversationTurn turn;
    while (auto message = co_await current->nextMessage()) {
        turn.begin();
        auto handling = handle(std::move(*message));
        co_await std::move(handling);
        // Counted whether or not the queue ran empty meanwhile: a peer that sends just as fast as the
        // messages are handled refills it before the next is awaited.
        if (turn.handled()) {
            co_await letOtherWorkRun();
            turn.restart();
        }
    }
}

asio::awaitable<void> Pairing::handle(InterceptorMessage message) {
    MainThread::check("Pairing::handle");
    HelperState& state = m_context.state();
    if (std::holds_alternative<InterceptorMessage::AwaitingApproval>(message.value)) {
        state.connection.set(Connection::awaitingApproval());
        m_context.note("Found Quibex. Waiting for you to click Allow in Quibex.");
    } else if (auto* welcome = std::get_if<InterceptorMessage::Welcome>(&message.value)) {
        m_settings->setText("pairingToken." + std::to_string(corePort), welcome->token);
        state.connection.set(Connection::connected(welcome->version, welcome->coreVersion));
        m_context.note("Connected to Quibex " + welcome->coreVersion);
        if (auto current = state.socket.get()) {
            try {
                InterceptorMessage request{InterceptorMessage::CertificateRequest{}};
                auto sending = current->send(std::move(request));
                co_await std::move(sending);
            } catch (const std::exception&) {
                // The end of the stream ends the conversation.
            }
        }
        co_await m_routing.reportTargets();
    } else if (auto* rejected = std::get_if<InterceptorMessage::Rejected>(&message.value)) {
        if (rejected->reason == InterceptorMessage::Rejection::unsupportedVersion) {
            state.connection.set(Connection::incompatible(rejected->message));
        } else {
            m_settings->remove("pairingToken." + std::to_string(corePort));
            state.connection.set(Connection::declined(rejected->message));
        }
        m_context.note("Quibex declined the connection", rejected->message);
    } else if (auto* certificate = std::get_if<InterceptorMessage::Certificate>(&message.value)) {
        std::string pem = certificate->pem;
        auto receiving = m_trust.receive(std::move(pem));
        co_await std::move(receiving);
    } else if (auto* configuration = std::get_if<InterceptorMessage::Configuration>(&message.value)) {
        m_routing.receive(std::move(configuration->configuration));
    }
    // hello, targets and certificateRequest are the interceptor's own messages: nothing to do.
}

void Pairing::reportConnectProblem(std::optional<ConnectProblem> problem) {
    HelperState& state = m_context.state();
    if (state.connectProblem.get() == problem)
        return;
    state.connectProblem.set(problem);
    if (problem)
        m_context.note(problem->text(corePort), problem->detail());
}

bool Pairing::peerBelongsToThisUser(const InterceptorConnection& current) const {
    auto local = current.localEndpoint();
    auto remote = current.remoteEndpoint();
    if (!local || !remote)
        return true;
    return PeerOwnership::belongsToCurrentUser(*local, *remote);
}

} // namespace quibex

