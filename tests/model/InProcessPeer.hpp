#pragma once
// The Quibex app's end of a conversation, in the test's own process: a real InterceptorServer on
// 127.0.0.1 (a port the system chooses) whose connections run on the kit's event loop. Whatever the
// helper sends is kept in a thread-safe list the test thread reads; the test sends through send(),
// which waits until the frame has been accepted.

#include <QuibxInterceptorKit/InterceptorConnection.hpp>
#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <QuibxInterceptorKit/InterceptorServer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quibex::testing {

class InProcessPeer {
public:
    InProcessPeer();
    ~InProcessPeer();

    std::uint16_t port() const { return m_port; }
    std::vector<InterceptorMessage> received() const;
    // The `targets` messages received so far, in order.
    std::vector<std::vector<InterceptorTarget>> targetReports() const;
    std::size_t connections() const;
    // Sends on the newest connection; throws what the send throws.
    void send(InterceptorMessage message);

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<InterceptorMessage> received;
        std::vector<std::shared_ptr<InterceptorConnection>> connections;
    };
    std::shared_ptr<State> m_state;
    std::unique_ptr<InterceptorServer> m_server;
    std::uint16_t m_port = 0;
};

} // namespace quibex::testing
