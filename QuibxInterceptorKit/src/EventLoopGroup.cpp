#include "QuibxInterceptorKit/EventLoopGroup.hpp"

#include "QuibxInterceptorKit/WebSocketError.hpp"
#include "SecureRandom.hpp"

#include <asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <unistd.h>

namespace quibex {
namespace {

pid_t ownerProcess = 0;

// Sets up every static the loop's handlers use — the error categories they compare or print, and
// the random source that masks frames (whose library registers its own clean-up at exit) — before
// the exit handler below is registered, so that each is torn down only after that handler has
// stopped the loop.
void setUpStaticsOfTheLoop() {
    (void)makeMaskingKey();
    (void)std::system_category();
    (void)std::generic_category();
    (void)asio::error::get_system_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::error::get_misc_category();
    (void)webSocketErrorCategory();
}

} // namespace

EventLoopGroup& EventLoopGroup::shared() {
    // Never destroyed: connections may still be winding down on the loop while the process exits.
    // The loop itself is stopped at exit, before the statics its handlers use are destroyed.
    static EventLoopGroup* const group = new EventLoopGroup();
    return *group;
}

EventLoopGroup::EventLoopGroup() : m_work(asio::make_work_guard(m_context)) {
    setUpStaticsOfTheLoop();
    m_thread = std::thread([this] {
        for (;;) {
            try {
                m_context.run();
                return;
            } catch (const std::exception& error) {
                // Every kit task catches its own errors; anything reaching here is a defect, but the
                // loop must keep serving the other connections.
                std::fprintf(stderr, "quibex: event loop task failed: %s\n", error.what());
            }
        }
    });
    ownerProcess = ::getpid();
    std::atexit([] { shared().stopAtExit(); });
}

void EventLoopGroup::stopAtExit() {
    // A forked child has no loop thread to wait for; exit() called from a handler can't wait for
    // its own thread. Either way the loop is left as it is.
    if (::getpid() != ownerProcess || m_thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    m_context.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

asio::any_io_executor EventLoopGroup::executor() {
    return m_context.get_executor();
}

asio::any_io_executor EventLoopGroup::makeStrand() {
    return asio::make_strand(m_context);
}

bool EventLoopGroup::runningInThisThread() const {
    return m_context.get_executor().running_in_this_thread();
}

} // namespace quibex
