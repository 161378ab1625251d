#include "app/TerminationSignals.hpp"

#include <asio/bind_executor.hpp>
#include <csignal>
#include <pthread.h>

namespace quibex {
namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

struct TerminationSignals::State {
    explicit State(asio::any_io_executor executor) : signals(executor, SIGTERM, SIGINT, SIGHUP) {}
    asio::signal_set signals;
    bool handled = false;
};

void TerminationSignals::blockUntilHandled() {
    sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(asio::any_io_executor signalExecutor,
                                       asio::any_io_executor mainExecutor, std::function<void(int)> onSignal)
    : m_state(std::make_shared<State>(signalExecutor)) {
    std::weak_ptr<State> weak = m_state;
    m_state->signals.async_wait(asio::bind_executor(
        mainExecutor, [weak, onSignal = std::move(onSignal)](const std::error_code& error, int number) {
            auto state = weak.lock();
            if (error || !state || state->handled)
                return;
            state->handled = true;
            onSignal(number);
        }));
    // Asio's handler is in place: let pending and future signals reach it.
    sigset_t set = terminationSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals() {
    std::error_code ignored;
    m_state->signals.cancel(ignored);
}

} // namespace quibex
