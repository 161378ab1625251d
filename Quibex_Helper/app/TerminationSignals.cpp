/*
 * Puts one Asio signal_set on the signal executor for the mask's signals and delivers the first
 * signal to onSignal on the main executor. The handler holds the state only weakly, so a handler
 * that runs after the object is gone does nothing. The handled flag limits onSignal to one call.
 */
#include "app/TerminationSignals.hpp"

#include "system/host/TerminationSignalMask.hpp"

#include <asio/bind_executor.hpp>

namespace quibex {

struct TerminationSignals::State {
    explicit State(asio::any_io_executor executor) : signals(executor) {
        for (int number : TerminationSignalMask::signals())
            signals.add(number);
    }
    asio::signal_set signals;
    bool handled = false;
};

void TerminationSignals::blockUntilHandled() {
    TerminationSignalMask::block();
}

TerminationSignals::TerminationSignals(asio::any_io_executor signalExecutor,
                                       asio::any_io_executor mainExecutor, std::function<void(int)> onSignal)
    : m_state(std::make_shared<State>(signalExecutor)) {
    std::weak_ptr<State> weak = m_state;
    m_state->signals.async_wait(asio::bind_executor(
        mainExecutor, [weak, onSignal = std::move(onSignal)](const std::error_code& error, int number) {
            auto state = weak.lock();
            // An error includes the abort caused by the destructor's cancel, so an object being
            // torn down never calls onSignal.
            if (error || !state || state->handled)
                return;
            state->handled = true;
            onSignal(number);
        }));
    // Asio's handler is in place: let pending and future signals reach it.
    TerminationSignalMask::unblock();
}

TerminationSignals::~TerminationSignals() {
    std::error_code ignored;
    m_state->signals.cancel(ignored);
}

} // namespace quibex
