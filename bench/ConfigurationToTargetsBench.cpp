// From a `configuration` message arriving at the helper model to its `targets` report leaving it,
// against the simulated Mac in a temporary HOME.
//
//   ConfigurationToTargetsBench [--passes=N] [Google Benchmark flags]
//
// The Quibex app's side is a real InterceptorServer in this process, on the kit's event loop: it
// answers hello with welcome, then the benchmark sends configurations with routing on and times
// each one from the send until the targets message arrives (stamped on the kit's thread). The
// model runs as in the product: its main executor is this thread's io_context, its blocking work
// goes to a background pool, its two long-running tasks run with the product's timings (so the
// Simulator watch lists Simulators every 3 seconds, blocking the main thread meanwhile, as it does
// in the helper).
//   ConfigurationToTargets/newPACEachPass  hosts and PAC address alternate, so every pass turns the
//                                          proxy on again (route and networksetup, each a process);
//   ConfigurationToTargets/samePAC         only the hosts alternate: a note and a report, the proxy
//                                          is left alone.
// Reported: p50_ms and p99_ms over N passes (default 100), after 3 passes of warm-up. Beside them,
// the helper's own share of a pass: its wall time as this thread sees it minus the CPU time of the
// child processes reaped meanwhile (the simulated Mac's tools, each a Python start-up, would otherwise
// swamp what the helper itself costs): own_p50_ms and own_p99_ms; children_p50_ms, the children's
// part; and cpu_p50_ms, the CPU time of this whole process (the model, the kit's threads and the
// in-process peer) per pass, the figure to read on a loaded machine.

#include "CountFlag.hpp"
#include "LatencySamples.hpp"
#include "app/MachineChoice.hpp"
#include "model/ActivityLog.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "model/MainThread.hpp"
#include "system/host/Paths.hpp"
#include "system/host/Settings.hpp"

#include <QuibxInterceptorKit/EventLoopGroup.hpp>
#include <QuibxInterceptorKit/InterceptorServer.hpp>
#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quibex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t warmUpPasses = 3;
std::size_t measuredPasses = 100;
bool anyFailed = false;

Clock::duration cpuTime(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& value) {
        return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

// One pass as the benchmark thread sees it.
struct PassTimes {
    Clock::duration latency;  // from the send to the targets report's arrival at the peer
    Clock::duration wall;     // from the send until this thread has seen the report
    Clock::duration children; // CPU time of the child processes reaped meanwhile (RUSAGE_CHILDREN)
    Clock::duration cpu;      // CPU time of this process meanwhile (RUSAGE_SELF)
};

template <class T> T runOnKitLoop(asio::awaitable<T> operation) {
    return asio::co_spawn(EventLoopGroup::shared().executor(), std::move(operation), asio::use_future).get();
}

// HOME and the XDG folders in a fresh temporary folder, with the simulated Mac and the link folder
// inside it; removed at the end of the run.
class BenchHome {
public:
    BenchHome() {
        std::string pattern = (fs::temp_directory_path() / "quibex-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        m_root = pattern;
        const std::string bundle = QUIBEX_BENCH_BUNDLE_DIR;
        const std::vector<std::pair<const char*, std::string>> variables{
            {"HOME", m_root.string()},
            {"XDG_DATA_HOME", (m_root / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (m_root / ".config").string()},
            {"QUIBEX_SYSTEM_LOG", "stderr"},
            {"QUIBEX_HELPER_BUNDLE", bundle},
            {"QUIBEX_HELPER_TOOL_ROOT", bundle + "/Contents/Resources/SimulatedMac"},
            {"QUIBEX_SIMULATED_MAC", (m_root / "simulated-mac").string()},
            {"QUIBEX_HELPER_LINK_DIR", (m_root / "bin").string()},
        };
        for (const auto& [name, value] : variables)
            ::setenv(name, value.c_str(), 1);
        fs::create_directories(m_root / "bin");
    }
    ~BenchHome() { remove(); }
    void remove() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

private:
    fs::path m_root;
};

// What the Quibex app's side has received, each message with the moment it arrived.
struct PeerRecord {
    struct Arrival {
        InterceptorMessage message;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Arrival> arrivals;
    std::shared_ptr<InterceptorConnection> connection;
    // Woken on each arrival, so the waiting thread sleeps instead of polling (and its polling does
    // not count as the helper's CPU time).
    std::optional<asio::io_context::executor_type> wake;
};

asio::awaitable<void> pairAndRecord(std::shared_ptr<PeerRecord> record,
                                    std::shared_ptr<InterceptorConnection> connection) {
    {
        std::lock_guard lock(record->mutex);
        record->connection = connection;
    }
    for (;;) {
        auto receiving = connection->nextMessage();
        std::optional<InterceptorMessage> message = co_await std::move(receiving);
        const Clock::time_point arrived = Clock::now();
        if (!message)
            co_return;
        const bool isHello = std::holds_alternative<InterceptorMessage::Hello>(message->value);
        {
            std::lock_guard lock(record->mutex);
            record->arrivals.push_back({std::move(*message), arrived});
            if (record->wake)
                asio::post(*record->wake, [] {});
        }
        if (isHello) {
            InterceptorMessage welcome{InterceptorMessage::Welcome{1, "bench", "bench-token"}};
            auto sending = connection->send(std::move(welcome));
            try {
                co_await std::move(sending);
            } catch (const std::system_error&) {
                co_return;
            }
        }
    }
}

// The Quibex app's end: pairs every helper that says hello and records what it sends.
class PairingPeer {
public:
    PairingPeer()
        : m_record(std::make_shared<PeerRecord>()),
          m_server([record = m_record](std::shared_ptr<InterceptorConnection> connection) {
              return pairAndRecord(record, std::move(connection));
          }) {
        port = runOnKitLoop(m_server.start(0));
    }

    void wakeOnArrival(asio::io_context::executor_type executor) {
        std::lock_guard lock(m_record->mutex);
        m_record->wake = executor;
    }

    std::size_t arrivalCount() {
        std::lock_guard lock(m_record->mutex);
        return m_record->arrivals.size();
    }

    // The first targets report at or after position `from`, with its arrival time.
    std::optional<PeerRecord::Arrival> targetsFrom(std::size_t from) {
        std::lock_guard lock(m_record->mutex);
        for (std::size_t i = from; i < m_record->arrivals.size(); ++i)
            if (std::holds_alternative<InterceptorMessage::Targets>(m_record->arrivals[i].message.value))
                return m_record->arrivals[i];
        return std::nullopt;
    }

    // Sends on the current connection from the kit's loop; returns once the frame is accepted.
    void send(InterceptorMessage message) {
        std::shared_ptr<InterceptorConnection> connection;
        {
            std::lock_guard lock(m_record->mutex);
            connection = m_record->connection;
        }
        if (!connection)
            throw std::runtime_error("the helper is not connected");
        runOnKitLoop(connection->send(std::move(message)));
    }

    std::uint16_t port = 0;

private:
    std::shared_ptr<PeerRecord> m_record;
    InterceptorServer m_server;
};

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The helper model on this thread, paired with the peer. Built once and kept for the whole run:
// the model's tasks never end, so it is not torn down before the process exits.
class Rig {
public:
    Rig() {
        MainThread::bindToCurrentThread();
        peer.wakeOnArrival(mainContext.get_executor());
        Settings(Paths::settingsFile()).setInteger("core-port", peer.port);
        HelperModel::Options options{mainContext.get_executor(), background.executor()};
        options.machine = makeMachineFromEnvironment();
        model = std::make_unique<HelperModel>(std::move(options));

        pumpUntil(
            [&] {
                return model->connection->is<HelperModel::Connection::Connected>() && peer.targetsFrom(0);
            },
            std::chrono::seconds(30), "pairing");
        // Let the first Simulator listing and its report pass before anything is timed.
        std::size_t seen = peer.arrivalCount();
        Clock::time_point quietSince = Clock::now();
        pumpUntil(
            [&] {
                if (peer.arrivalCount() != seen) {
                    seen = peer.arrivalCount();
                    quietSince = Clock::now();
                }
                return !model->simulators->empty() &&
                       Clock::now() - quietSince > std::chrono::milliseconds(500);
            },
            std::chrono::seconds(30), "settling");
    }

    void pumpUntil(const std::function<bool()>& done, Clock::duration limit, const char* what) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline)
                throw std::runtime_error(std::string("timed out waiting for ") + what);
            // Sleeps until the model or the peer has something for this thread (the peer wakes it),
            // looking at the clock at least every 50 ms for the conditions that wait on time.
            mainContext.run_one_for(std::chrono::milliseconds(50));
        }
    }

    // One configuration in, its targets report out; returns the time between the two, and what the
    // children and the process spent meanwhile.
    PassTimes pass(const InterceptorConfiguration& configuration) {
        const std::size_t before = peer.arrivalCount();
        InterceptorMessage message{InterceptorMessage::Configuration{configuration}};
        const Clock::duration childrenBefore = cpuTime(RUSAGE_CHILDREN);
        const Clock::duration cpuBefore = cpuTime(RUSAGE_SELF);
        const Clock::time_point sent = Clock::now();
        peer.send(std::move(message));
        std::optional<PeerRecord::Arrival> report;
        pumpUntil([&] { return (report = peer.targetsFrom(before)).has_value(); }, std::chrono::seconds(30),
                  "the targets report");
        const PassTimes times{report->at - sent, Clock::now() - sent,
                              cpuTime(RUSAGE_CHILDREN) - childrenBefore, cpuTime(RUSAGE_SELF) - cpuBefore};

        const auto& targets = std::get<InterceptorMessage::Targets>(report->message.value).targets;
        if (targets.empty() || targets.back().id != "system-proxy" ||
            targets.back().state != InterceptorTarget::State::active)
            throw std::runtime_error("the report does not show the proxy active");
        if (model->lastError.get())
            throw std::runtime_error("the pass failed: " + *model->lastError.get());
        return times;
    }

    // The newest proxy action, to check that a pass did (or did not) touch the proxy.
    std::optional<ActivityLog::Entry> newestProxyAction() const {
        const auto& entries = model->activity.entries();
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            if (entry->title.starts_with("Pointing this Mac's proxy at Quibex for "))
                return *entry;
        return std::nullopt;
    }

    BenchHome home;
    asio::io_context mainContext{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{mainContext.get_executor()};
    BackgroundPool background;
    PairingPeer peer;
    std::unique_ptr<HelperModel> model;
};

Rig* rig = nullptr;

const std::vector<std::string> hostsA{"api.example.com", "auth.example.com"};
const std::vector<std::string> hostsB{"api.example.com", "cdn.example.net", "images.example.org"};

void configurationToTargets(benchmark::State& state, bool newPACEachPass) {
    try {
        if (rig == nullptr)
            rig = new Rig(); // deliberately never destroyed; see Rig
        std::size_t passNumber = 0;
        bench::LatencySamples samples;
        bench::LatencySamples ownShares;
        bench::LatencySamples childrenTimes;
        bench::LatencySamples cpuTimes;
        const auto runPass = [&](bool measured) {
            const bool odd = passNumber++ % 2 == 1;
            InterceptorConfiguration configuration{true, "127.0.0.1", 9090,
                                                   newPACEachPass && odd ? "http://127.0.0.1:9090/b.pac"
                                                                         : "http://127.0.0.1:9090/a.pac",
                                                   odd ? hostsB : hostsA};
            const std::optional<ActivityLog::Entry> previousAction = rig->newestProxyAction();
            const PassTimes times = rig->pass(configuration);
            const std::optional<ActivityLog::Entry> action = rig->newestProxyAction();
            const bool applied = action && (!previousAction || action->id != previousAction->id);
            if (applied != newPACEachPass && measured)
                throw std::runtime_error(newPACEachPass ? "a pass left the proxy alone"
                                                        : "a pass changed the proxy");
            if (applied &&
                (action->title != "Pointing this Mac's proxy at Quibex for " + joined(configuration.hosts) ||
                 action->state != ActivityLog::Entry::State::done()))
                throw std::runtime_error("the proxy action did not end done: " + action->title);
            if (measured) {
                samples.add(times.latency);
                ownShares.add(times.wall - times.children);
                childrenTimes.add(times.children);
                cpuTimes.add(times.cpu);
                state.SetIterationTime(std::chrono::duration<double>(times.latency).count());
            }
        };
        for (std::size_t i = 0; i < warmUpPasses; ++i)
            runPass(false);
        for (auto _ : state)
            runPass(true);
        state.counters["p50_ms"] = samples.percentileMicroseconds(0.50) / 1000.0;
        state.counters["p99_ms"] = samples.percentileMicroseconds(0.99) / 1000.0;
        state.counters["own_p50_ms"] = ownShares.percentileMicroseconds(0.50) / 1000.0;
        state.counters["own_p99_ms"] = ownShares.percentileMicroseconds(0.99) / 1000.0;
        state.counters["children_p50_ms"] = childrenTimes.percentileMicroseconds(0.50) / 1000.0;
        state.counters["cpu_p50_ms"] = cpuTimes.percentileMicroseconds(0.50) / 1000.0;
        state.counters["passes"] = static_cast<double>(samples.size());
    } catch (const std::exception& error) {
        anyFailed = true;
        state.SkipWithError(error.what());
    }
}

} // namespace
} // namespace quibex

int main(int argc, char** argv) {
    std::vector<char*> passedOn;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto flag = quibex::bench::readCountFlag(argument, "--passes=", quibex::measuredPasses);
        if (flag == quibex::bench::CountFlag::invalid)
            return 2;
        if (flag == quibex::bench::CountFlag::read)
            continue;
        passedOn.push_back(argv[i]);
    }
    int count = static_cast<int>(passedOn.size());
    passedOn.push_back(nullptr);
    benchmark::Initialize(&count, passedOn.data());
    if (benchmark::ReportUnrecognizedArguments(count, passedOn.data()))
        return 1;

    for (const bool newPACEachPass : {true, false}) {
        benchmark::RegisterBenchmark(newPACEachPass ? "ConfigurationToTargets/newPACEachPass"
                                                    : "ConfigurationToTargets/samePAC",
                                     quibex::configurationToTargets, newPACEachPass)
            ->UseManualTime()
            ->Iterations(static_cast<benchmark::IterationCount>(quibex::measuredPasses))
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The model's tasks are still suspended: leave without running destructors, HOME removed first.
    if (quibex::rig != nullptr)
        quibex::rig->home.remove();
    std::fflush(nullptr);
    ::_exit(quibex::anyFailed ? 1 : 0);
}
