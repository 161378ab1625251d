#pragma once
// The termination signals (TerminationSignalMask: SIGTERM, SIGINT and SIGHUP on Linux) end the helper
// in order: the proxy setting is put back, then the process exits with status 0. The signals are
// blocked from the very start of main (every thread inherits that), so one that arrives during start-up
// waits; once the handlers are installed the main thread unblocks them and handles whatever is pending.

#include <asio/any_io_executor.hpp>
#include <asio/signal_set.hpp>
#include <functional>
#include <memory>

namespace quibex {

class TerminationSignals {
public:
    // Call first thing in main, before any thread exists.
    static void blockUntilHandled();

    // Waits for the signals on `signalExecutor` (an io_context's) and runs `onSignal` on `mainExecutor`,
    // once, however many signals arrive. Must be called on the main thread.
    TerminationSignals(asio::any_io_executor signalExecutor, asio::any_io_executor mainExecutor,
                       std::function<void(int)> onSignal);
    ~TerminationSignals();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quibex
