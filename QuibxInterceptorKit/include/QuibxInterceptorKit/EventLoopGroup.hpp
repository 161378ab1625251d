#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

namespace quibex {

// The process-wide event loop that carries all of the kit's network input and output: one
// io_context served by one background thread, started on first use and kept for the life of the
// process. Coroutines that await the kit's operations from other executors resume on their own.
// At exit the loop stops and its thread is joined before static destruction begins, so no handler
// runs against destroyed statics; what is still pending on the loop then is abandoned.
class EventLoopGroup {
public:
    static EventLoopGroup& shared();

    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    asio::any_io_executor executor();
    // A new strand on the loop. The kit's connections need none: one thread runs the loop, so its
    // own executor already runs one handler at a time.
    asio::any_io_executor makeStrand();
    // True on the loop's own thread.
    bool runningInThisThread() const;

private:
    EventLoopGroup();
    void stopAtExit();

    mutable asio::io_context m_context{1};
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread; // joined at exit
};

} // namespace quibex
