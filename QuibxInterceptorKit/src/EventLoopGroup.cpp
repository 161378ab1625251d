#include "QuibxInterceptorKit/EventLoopGroup.hpp"

#include <cstdio>
#include <exception>

namespace quibex {

EventLoopGroup& EventLoopGroup::shared() {
    // Never destroyed: connections may still be winding down on the loop while the process exits,
    // and tearing the loop down under them would race with static destructors.
    static EventLoopGroup* const group = new EventLoopGroup();
    return *group;
}

EventLoopGroup::EventLoopGroup() : m_work(asio::make_work_guard(m_context)) {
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
    m_thread.detach();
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
