/*
 * Runs the peer: the constructor starts the server on the shared event loop and blocks until its
 * port is known, the connection handler records each connection and each message in a shared State
 * under its mutex, and the test-thread accessors copy out of that State under the same mutex. The
 * handler reaches State only through a weak pointer, so it stops recording once the peer has gone.
 */
#include "InProcessPeer.hpp"

#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace quibex::testing {

InProcessPeer::InProcessPeer() : m_state(std::make_shared<State>()) {
    std::weak_ptr<State> weak = m_state;
    m_server = std::make_unique<InterceptorServer>(
        [weak](std::shared_ptr<InterceptorConnection> connection) -> asio::awaitable<void> {
            // A connection that arrives after the peer is gone is not recorded; the loop below
            // then ends at its first message.
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->connections.push_back(connection);
            }
            while (auto message = co_await connection->nextMessage()) {
                auto state = weak.lock();
                if (!state)
                    break;
                std::lock_guard lock(state->mutex);
                state->received.push_back(std::move(*message));
            }
        });
    // Port 0 lets the system choose; get() blocks the constructing thread until start ends and
    // rethrows anything it threw.
    m_port = asio::co_spawn(EventLoopGroup::shared().executor(), m_server->start(0), asio::use_future).get();
}

InProcessPeer::~InProcessPeer() {
    // The server is stopped and waited for before the recorded connections are closed under the
    // mutex.
    asio::co_spawn(EventLoopGroup::shared().executor(), m_server->stop(), asio::use_future).get();
    std::lock_guard lock(m_state->mutex);
    for (auto& connection : m_state->connections)
        connection->close();
}

std::vector<InterceptorMessage> InProcessPeer::received() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

std::vector<std::vector<InterceptorTarget>> InProcessPeer::targetReports() const {
    std::vector<std::vector<InterceptorTarget>> reports;
    // Filters a copy taken by received(), so the mutex is not held while searching.
    for (const auto& message : received())
        if (auto* targets = std::get_if<InterceptorMessage::Targets>(&message.value))
            reports.push_back(targets->targets);
    return reports;
}

std::size_t InProcessPeer::connections() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->connections.size();
}

void InProcessPeer::send(InterceptorMessage message) {
    std::shared_ptr<InterceptorConnection> connection;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->connections.empty())
            throw std::runtime_error("no connection to send on");
        // The connection is copied out under the lock and the send runs without it, so the handler
        // can keep appending while the test thread waits on the future.
        connection = m_state->connections.back();
    }
    asio::co_spawn(EventLoopGroup::shared().executor(), connection->send(std::move(message)),
                   asio::use_future)
        .get();
}

} // namespace quibex::testing
