#pragma once

#include "QuibxInterceptorKit/AsyncLatch.hpp"
#include "QuibxInterceptorKit/AsyncQueue.hpp"
#include "QuibxInterceptorKit/InterceptorServer.hpp"
#include "support/RawSocket.hpp"
#include "support/RunCoroutine.hpp"

#include <atomic>
#include <memory>

namespace quibex::test {

// An InterceptorServer on an ephemeral port whose onConnection hands each connection to the test
// and keeps it until release() (or the fixture ends).
class HeldServer {
public:
    explicit HeldServer(asio::io_context& main)
        : m_main(main),
          m_server([connections = m_connections, released = m_released, active = m_active, peak = m_peak](
                       std::shared_ptr<InterceptorConnection> connection) -> asio::awaitable<void> {
              const int now = ++*active;
              int seen = peak->load();
              while (now > seen && !peak->compare_exchange_weak(seen, now)) {
              }
              connections->push(connection);
              co_await released->wait();
              --*active;
          }) {
        port = runCoroutine(m_main, m_server.start(0));
    }

    ~HeldServer() {
        m_released->open();
        try {
            runCoroutine(m_main, m_server.stop());
        } catch (...) {
        }
    }

    std::shared_ptr<InterceptorConnection> nextConnection() {
        auto connection = runCoroutine(m_main, m_connections->pop());
        if (!connection) {
            throw std::runtime_error("no connection");
        }
        return *connection;
    }

    void release() { m_released->open(); }
    InterceptorServer& server() { return m_server; }
    // The largest number of onConnection calls that ran at the same time.
    int peakConcurrency() const { return m_peak->load(); }

    std::uint16_t port = 0;

private:
    asio::io_context& m_main;
    std::shared_ptr<AsyncQueue<std::shared_ptr<InterceptorConnection>>> m_connections =
        std::make_shared<AsyncQueue<std::shared_ptr<InterceptorConnection>>>();
    std::shared_ptr<AsyncLatch> m_released = std::make_shared<AsyncLatch>();
    std::shared_ptr<std::atomic<int>> m_active = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> m_peak = std::make_shared<std::atomic<int>>(0);
    InterceptorServer m_server;
};

// A raw client that has completed the upgrade on `port`; throws unless the answer is a 101.
RawSocket upgradedRawClient(std::uint16_t port);

} // namespace quibex::test
