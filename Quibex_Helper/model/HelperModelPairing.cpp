// Finding the Quibex app, pairing with it, and the conversation's life.

#include "model/HelperModel.hpp"
#include "model/MainThread.hpp"
#include "model/PeerOwnership.hpp"
#include "system/Machine.hpp"
#include "system/host/Settings.hpp"
#include "system/host/SystemLog.hpp"

#include <QuibxInterceptorKit/InterceptorClient.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace quibex {
namespace {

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

} // namespace

asio::awaitable<void> HelperModel::letOtherWorkRun() {
    // Continues as new work on the main executor, behind whatever is waiting there: on Qt's event
    // loop after the other event sources have been served once.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

asio::awaitable<void> HelperModel::runConnectionLoop() {
    MainThread::check("HelperModel::runConnectionLoop");
    bool quiet = false;
    for (;;) {
        while (connection->is<Connection::Declined>())
            co_await sleep(m_options.timings.declinedPoll);

        if (!quiet)
            note(texts().lookingFor + std::to_string(corePort) + ")");

        std::shared_ptr<InterceptorConnection> current;
        // Absent once a peer of this user is reached; `explained` false when the failure leaves the
        // last reason standing.
        std::optional<ConnectProblem> problem;
        bool explained = true;
        try {
            std::string host = m_options.host;
            auto connecting = InterceptorClient::connect(
                std::move(host), static_cast<std::uint16_t>(corePort), m_options.timings.connectTimeout,
                m_options.timings.upgradeTimeout);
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
            socket.assign(current);
            bool helloSent = true;
            try {
                InterceptorMessage::Hello hello;
                hello.versions = InterceptorAPI::supportedVersions;
                hello.interceptor = InterceptorInfo{interceptorID(), "Quibex Helper",
                                                    InterceptorInfo::Kind::helper, m_bundleVersion};
                hello.token = pairingToken();
                InterceptorMessage message{std::move(hello)};
                auto sending = current->send(std::move(message));
                co_await std::move(sending);
            } catch (const std::exception&) {
                helloSent = false;
            }
            if (helloSent) {
                // Messages that are already waiting are taken without a pass through the event loop,
                // so a peer that keeps the queue full would hold the main thread for as long as it
                // sends: the window, the show-request socket and the timers get a turn between
                // stretches of messages. Order and every message are kept; meanwhile the kit stops
                // reading once its queue is full.
                ConversationTurn turn;
                while (auto message = co_await current->nextMessage()) {
                    turn.begin();
                    auto handling = handleMessage(std::move(*message));
                    co_await std::move(handling);
                    // Counted whether or not the queue ran empty meanwhile: a peer that sends just
                    // as fast as the messages are handled refills it before the next is awaited.
                    if (turn.handled()) {
                        co_await letOtherWorkRun();
                        turn.restart();
                    }
                }
            }
        }

        // The end of the attempt, in this order.
        const bool wasConnected = connection->is<Connection::Connected>();
        if (wasConnected)
            note("Lost the connection to Quibex");
        if (configuration.get() && configuration.get()->enabled) {
            configuration.modify(
                [](std::optional<InterceptorConfiguration>& value) { value->enabled = false; });
            co_await requestApply();
        }
        if (connection->is<Connection::Connected>() || connection->is<Connection::AwaitingApproval>())
            connection.set(Connection::searching());
        co_await sleep(m_options.timings.reconnectDelay);
        quiet = !wasConnected;
    }
}

asio::awaitable<void> HelperModel::handleMessage(InterceptorMessage message) {
    MainThread::check("HelperModel::handleMessage");
    if (std::holds_alternative<InterceptorMessage::AwaitingApproval>(message.value)) {
        connection.set(Connection::awaitingApproval());
        note("Found Quibex. Waiting for you to click Allow in Quibex.");
    } else if (auto* welcome = std::get_if<InterceptorMessage::Welcome>(&message.value)) {
        m_settings->setText("pairingToken." + std::to_string(corePort), welcome->token);
        connection.set(Connection::connected(welcome->version, welcome->coreVersion));
        note("Connected to Quibex " + welcome->coreVersion);
        if (auto current = socket.get()) {
            try {
                InterceptorMessage request{InterceptorMessage::CertificateRequest{}};
                auto sending = current->send(std::move(request));
                co_await std::move(sending);
            } catch (const std::exception&) {
                // The end of the stream ends the conversation.
            }
        }
        co_await reportTargets();
    } else if (auto* rejected = std::get_if<InterceptorMessage::Rejected>(&message.value)) {
        if (rejected->reason == InterceptorMessage::Rejection::unsupportedVersion) {
            connection.set(Connection::incompatible(rejected->message));
        } else {
            m_settings->remove("pairingToken." + std::to_string(corePort));
            connection.set(Connection::declined(rejected->message));
        }
        note("Quibex declined the connection", rejected->message);
    } else if (auto* certificate = std::get_if<InterceptorMessage::Certificate>(&message.value)) {
        std::string pem = certificate->pem;
        auto handling = handleCertificate(std::move(pem));
        co_await std::move(handling);
    } else if (auto* configurationMessage = std::get_if<InterceptorMessage::Configuration>(&message.value)) {
        InterceptorConfiguration next = std::move(configurationMessage->configuration);
        auto handling = handleConfiguration(std::move(next));
        co_await std::move(handling);
    }
    // hello, targets and certificateRequest are the interceptor's own messages: nothing to do.
}

void HelperModel::reportConnectProblem(std::optional<ConnectProblem> problem) {
    if (connectProblem.get() == problem)
        return;
    connectProblem.set(problem);
    if (problem)
        note(problem->text(corePort), problem->detail());
}

bool HelperModel::peerBelongsToThisUser(const InterceptorConnection& current) const {
    auto local = current.localEndpoint();
    auto remote = current.remoteEndpoint();
    if (!local || !remote)
        return true;
    return PeerOwnership::belongsToCurrentUser(*local, *remote);
}

} // namespace quibex
