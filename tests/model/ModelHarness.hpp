#pragma once
// The fixture the model's tests share: a temporary HOME with a simulated Mac of its own, a link folder,
// an io_context run on the test thread as the main executor, a background pool, and the model.
// Operations a test starts run as the model's own tasks, so they end with the model.
//
// Lifetimes, in the order things go: the model (its tasks end with it, none left waiting on the
// protocol kit), the background pool (joined; work still running completes into the io_context's
// queue), the temporary HOME, then the io_context, which destroys what is queued.

#include "InProcessPeer.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelContext.hpp"
#include "model/ModelOptions.hpp"
#include "model/Pairing.hpp"
#include "model/ProxyPutBack.hpp"
#include "model/Routing.hpp"
#include "model/SimulatorWatch.hpp"
#include "model/ToolActions.hpp"
#include "model/TrustActions.hpp"
#include "support/SimulatedMacControl.hpp"
#include "support/TemporaryHome.hpp"
#include "system/CommandLineTool.hpp"
#include "system/Machine.hpp"
#include "system/host/Settings.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {

class ModelHarness : public ::testing::Test {
protected:
    ModelHarness();
    ~ModelHarness() override;

    static HelperModel::Timings fastTimings();

    // Writes the "core-port" setting the next model reads.
    void setCorePort(std::int64_t port);
    HelperModel& createModel(bool startTasks, HelperModel::Timings timings = fastTimings());

    // Runs the main loop until the condition holds; false when it did not within the limit.
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs the main loop for a while (for checks that something does not happen).
    void runFor(std::chrono::milliseconds duration);
    // Runs one model operation to its end on the main loop, and the apply pass it started; fails the
    // test if they do not end.
    void await(asio::awaitable<void> operation, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Starts an operation on the main loop, as a task of the model, without waiting; the flag turns true
    // when it ends.
    std::shared_ptr<bool> spawn(asio::awaitable<void> operation);

    // Creates a model without its long-running tasks and hands it a connection to `peer`, as if it had
    // just been welcomed.
    void createConnectedModel(const InProcessPeer& peer);

    // Sends a marker through the model's own connection and waits until the peer has it: everything the
    // model sent before has then arrived too, because one connection keeps the order.
    void waitForDelivery(const InProcessPeer& peer);
    // The last targets report once everything sent so far has arrived.
    std::vector<InterceptorTarget> lastReport(const InProcessPeer& peer);

    // The simulated Mac's control command; its output. Throws (failing the test) on a non-zero status.
    std::string simmac(const std::vector<std::string>& arguments) { return simulatedMac.run(arguments); }
    nlohmann::json machine() { return simulatedMac.machine(); }
    nlohmann::json service(const std::string& name = "Wi-Fi") { return simulatedMac.service(name); }
    std::size_t historyLength();

    // The log as titles, and lookups in it.
    std::vector<std::string> titles() const;
    std::size_t countTitles(const std::string& prefix) const;
    std::optional<std::size_t> indexOf(const std::string& prefix) const;
    const ActivityLog::Entry& entryTitled(const std::string& prefix) const;

    // A self-signed CA certificate in PEM, made with openssl once per test program.
    static const std::string& certificatePem();

    // Declared first, so it goes last.
    std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    TemporaryHome home;
    // Where this HOME's simulated Mac keeps and finds things, given to the model's machine (the
    // environment names none of the simulated Mac's places).
    Locations locations;
    // When set before the model is created: where it trusts the certificate (else the simulated Mac's).
    std::shared_ptr<CertificateTrust> certificateTrust;
    SimulatedMacControl simulatedMac{home.path() / "simulated-mac"};
    std::filesystem::path linkDirectory;
    std::unique_ptr<HelperModel> model;
    // The machine the next model changes; none: the simulated Mac at `locations`.
    std::shared_ptr<Machine> machineForModel;
    // Started with the first model, so a fixture may still set up the environment of the programs the
    // model runs before any thread exists.
    std::optional<BackgroundPool> background;
};

} // namespace quibex::testing
