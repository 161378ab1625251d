#pragma once

#include <asio.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace quibex::test {

// An io_context served by a thread of its own, standing for the app's main thread in tests whose
// own thread has to block (on a raw peer, say) while coroutines make progress.
class MainThread {
public:
    MainThread() : m_thread([this] { m_context.run(); }) {}
    ~MainThread() {
        m_work.reset();
        m_context.stop();
        m_thread.join();
    }
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    std::thread::id id() const { return m_thread.get_id(); }
    asio::io_context& context() { return m_context; }

    template <class T> std::future<T> spawn(asio::awaitable<T> operation) {
        return asio::co_spawn(m_context, std::move(operation), asio::use_future);
    }

    template <class T>
    T run(asio::awaitable<T> operation,
          std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
        auto future = spawn(std::move(operation));
        return wait(future, limit);
    }

    // The future's value, or its error rethrown; throws std::runtime_error after `limit`.
    template <class T>
    static T wait(std::future<T>& future,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
        if (future.wait_for(limit) != std::future_status::ready) {
            throw std::runtime_error("the operation did not finish in time");
        }
        return future.get();
    }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_context);
    std::thread m_thread;
};

} // namespace quibex::test
