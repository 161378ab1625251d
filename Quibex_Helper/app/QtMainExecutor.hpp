#pragma once
// An Asio executor that runs work on the Qt main thread by posting into Qt's event loop. Coroutines
// spawned on it resume on the main thread after awaiting timers, sockets or work on other executors.

#include <QMetaObject>
#include <QObject>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <memory>
#include <utility>

namespace quibex {

// Owns the QObject the work is posted to; must outlive every executor made from it.
class QtMainContext : public asio::execution_context {
public:
    QtMainContext() : m_receiver(std::make_unique<QObject>()) {}
    QObject* receiver() const { return m_receiver.get(); }

private:
    std::unique_ptr<QObject> m_receiver;
};

class QtMainExecutor {
public:
    explicit QtMainExecutor(QtMainContext& context) noexcept : m_context(&context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *m_context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    QtMainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function> void execute(Function&& function) const {
        // Qt copies the functor it queues; Asio's handlers are move-only, so they travel behind a pointer.
        auto shared = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
        QMetaObject::invokeMethod(
            m_context->receiver(), [shared] { (*shared)(); }, Qt::QueuedConnection);
    }

    bool operator==(const QtMainExecutor& other) const noexcept { return m_context == other.m_context; }
    bool operator!=(const QtMainExecutor& other) const noexcept { return m_context != other.m_context; }

private:
    QtMainContext* m_context;
};

static_assert(asio::execution::is_executor_v<QtMainExecutor>);

} // namespace quibex
