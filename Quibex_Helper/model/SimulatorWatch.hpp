#pragma once
// The Simulator watch: which Simulators are booted, noted as they come and go, with the certificate
// installed on new ones while routing is on and Quibex told. Main thread only.

#include <asio/awaitable.hpp>

namespace quibex {

class ModelContext;
class Routing;

class SimulatorWatch {
public:
    SimulatorWatch(ModelContext& context, Routing& routing);

    // Looks every ModelTimings::simulatorPoll, for as long as the model lives; ends at once on a
    // machine without Simulators.
    asio::awaitable<void> run();
    // One look: the listing runs in the background with a time limit, so a hung xcrun holds neither
    // the main thread nor the watch; a listing that fails counts as none booted.
    asio::awaitable<void> refresh();

private:
    ModelContext& m_context;
    Routing& m_routing;
};

} // namespace quibex
