// The protocol kit on the loopback interface: an InterceptorClient talks to an InterceptorServer in
// the same process whose onConnection sends every message back, and the cost of writing and reading
// one message on its own.
//
//   KitEchoBench [--round-trips=N] [--print-message] [Google Benchmark flags]
//
// Echo benchmarks report msgs_per_s (round trips per second: one message out, the same message
// back, both sides decoding and re-encoding it) and the p50_us / p99_us round-trip latency.
//   KitEcho/onKitLoop      the client's loop runs on the kit's event-loop thread, beside the server;
//   KitEcho/fromMainThread the client's loop runs on a thread of its own (as the helper's main
//                          thread does), so every send and every reply crosses threads.
// --round-trips=N times exactly N round trips per echo benchmark, once; otherwise Google Benchmark
// repeats batches of 1000. --print-message prints the echoed message's JSON text and exits.
//
// Two more modes put the server and the client in processes of their own, so that the server's
// CPU time and allocations can be told apart (kit-echo-compare/run.sh runs Node's ws the same way):
//   KitEchoBench --serve --warm-up=W --echoes=N
//       prints {"port":P}, echoes every message of every connection (decoding and re-encoding it),
//       and once W + N messages have been echoed prints the server's CPU time and C++ allocations per
//       echo over the last N as one JSON line; it exits when standard input closes.
//   KitEchoBench --client=PORT --warm-up=W --echoes=N --in-flight=K
//       keeps K messages in flight (1: one round trip after the other) and prints echoes per second
//       over the last N, with the p50 and p99 round-trip time when K is 1, as one JSON line.

#include "CountFlag.hpp"
#include "LatencySamples.hpp"
#include "QuibxInterceptorKit/EventLoopGroup.hpp"
#include "QuibxInterceptorKit/InterceptorClient.hpp"
#include "QuibxInterceptorKit/InterceptorServer.hpp"

#include <asio.hpp>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

// Every C++ allocation of the process, counted for the server mode's allocations per echo. Not
// inlined: the compiler would otherwise take free() of what operator new returned for a mismatch.
std::atomic<std::uint64_t> allocationCount{0};

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace quibex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t warmUpRoundTrips = 1000;
constexpr std::size_t batchRoundTrips = 1000;
// Set by --round-trips; 0 lets Google Benchmark choose the number of batches.
std::size_t fixedRoundTrips = 0;

// A routing configuration of about 200 bytes of JSON, the size the Quibex app sends for a few hosts.
InterceptorMessage echoedMessage() {
    InterceptorConfiguration configuration{true,
                                           "127.0.0.1",
                                           9090,
                                           "http://127.0.0.1:9090/quibex.pac",
                                           {"api.example.com", "auth.example.com", "cdn.example.net"}};
    return InterceptorMessage{InterceptorMessage::Configuration{std::move(configuration)}};
}

// Sends every message back; `echoed` (when given) runs after each one has been sent.
asio::awaitable<void> echoEverything(std::shared_ptr<InterceptorConnection> connection,
                                     std::function<void()> echoed = {}) {
    for (;;) {
        auto receiving = connection->nextMessage();
        std::optional<InterceptorMessage> message = co_await std::move(receiving);
        if (!message)
            co_return;
        auto sending = connection->send(std::move(*message));
        try {
            co_await std::move(sending);
        } catch (const std::system_error&) {
            co_return; // the client went away
        }
        if (echoed)
            echoed();
    }
}

template <class T> T runOnKitLoop(asio::awaitable<T> operation) {
    return asio::co_spawn(EventLoopGroup::shared().executor(), std::move(operation), asio::use_future).get();
}

// A connected client and the echoing server behind it.
class EchoPair {
public:
    EchoPair()
        : m_server([](std::shared_ptr<InterceptorConnection> connection) {
              return echoEverything(std::move(connection));
          }) {
        const std::uint16_t port = runOnKitLoop(m_server.start(0));
        client = runOnKitLoop(InterceptorClient::connect("127.0.0.1", port));
    }
    ~EchoPair() {
        client->disconnect();
        try {
            runOnKitLoop(m_server.stop());
        } catch (const std::exception&) {
        }
    }
    EchoPair(const EchoPair&) = delete;
    EchoPair& operator=(const EchoPair&) = delete;

    std::shared_ptr<InterceptorConnection> client;

private:
    InterceptorServer m_server;
};

// Sends `message` and waits for its echo, `rounds` times; records each round trip in `samples`.
asio::awaitable<void> echoRounds(std::shared_ptr<InterceptorConnection> client, InterceptorMessage message,
                                 std::size_t rounds, bench::LatencySamples* samples) {
    for (std::size_t round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        InterceptorMessage outgoing = message;
        auto sending = client->send(std::move(outgoing));
        co_await std::move(sending);
        auto receiving = client->nextMessage();
        std::optional<InterceptorMessage> reply = co_await std::move(receiving);
        const Clock::time_point end = Clock::now();
        if (!reply)
            throw std::runtime_error("the echo connection ended");
        if (samples != nullptr)
            samples->add(end - start);
    }
}

// Runs the echo loop on the calling thread's own io_context, the way the helper's main thread
// awaits the kit.
void runFromThisThread(asio::io_context& context, asio::awaitable<void> operation) {
    auto guard = asio::make_work_guard(context);
    std::future<void> done = asio::co_spawn(context, std::move(operation), asio::use_future);
    context.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        context.run_one();
    done.get();
}

void echoBenchmark(benchmark::State& state, bool fromMainThread) {
    try {
        EchoPair pair;
        const InterceptorMessage message = echoedMessage();
        asio::io_context mainContext(1);
        const auto run = [&](std::size_t rounds, bench::LatencySamples* samples) {
            auto echo = echoRounds(pair.client, message, rounds, samples);
            if (fromMainThread)
                runFromThisThread(mainContext, std::move(echo));
            else
                runOnKitLoop(std::move(echo));
        };
        run(warmUpRoundTrips, nullptr);

        const std::size_t perIteration = fixedRoundTrips != 0 ? fixedRoundTrips : batchRoundTrips;
        bench::LatencySamples samples;
        for (auto _ : state)
            run(perIteration, &samples);

        const auto total = static_cast<double>(samples.size());
        state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()));
        state.counters["msgs_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
        state.counters["p50_us"] = samples.percentileMicroseconds(0.50);
        state.counters["p99_us"] = samples.percentileMicroseconds(0.99);
        state.counters["round_trips"] = total;
        state.counters["message_bytes"] = static_cast<double>(message.jsonString().size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void writeMessage(benchmark::State& state) {
    const InterceptorMessage message = echoedMessage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = message.jsonString();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void readMessage(benchmark::State& state) {
    const InterceptorMessage expected = echoedMessage();
    const std::string text = expected.jsonString();
    for (auto _ : state) {
        InterceptorMessage message = InterceptorMessage::fromJsonString(text);
        benchmark::DoNotOptimize(message);
    }
    if (InterceptorMessage::fromJsonString(text) != expected)
        state.SkipWithError("the message did not read back equal");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The process's CPU time (user and system) in microseconds.
double processCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

struct ProcessOptions {
    std::size_t warmUp = 1000;
    std::size_t echoes = 0;
    std::size_t inFlight = 1;
    std::size_t clientPort = 0;
    bool serve = false;
};

// The server of --serve: echoes everything and measures itself over echoes W+1 … W+N.
int serve(const ProcessOptions& options) {
    struct Meter {
        std::atomic<std::size_t> echoed{0};
        double cpuAtStart = 0;
        std::uint64_t allocationsAtStart = 0;
    };
    auto meter = std::make_shared<Meter>();
    const std::size_t warmUp = options.warmUp;
    const std::size_t echoes = options.echoes;
    InterceptorServer server([meter, warmUp, echoes](std::shared_ptr<InterceptorConnection> connection) {
        return echoEverything(std::move(connection), [meter, warmUp, echoes] {
            const std::size_t count = ++meter->echoed;
            if (count == warmUp) {
                meter->cpuAtStart = processCpuMicroseconds();
                meter->allocationsAtStart = allocationCount.load();
            } else if (count == warmUp + echoes) {
                const double cpu = processCpuMicroseconds() - meter->cpuAtStart;
                const auto allocations =
                    static_cast<double>(allocationCount.load() - meter->allocationsAtStart);
                std::printf("{\"server_cpu_us_per_echo\":%.3f,\"allocations_per_echo\":%.2f}\n",
                            cpu / static_cast<double>(echoes), allocations / static_cast<double>(echoes));
                std::fflush(stdout);
            }
        });
    });
    const std::uint16_t port = runOnKitLoop(server.start(0));
    std::printf("{\"port\":%u}\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// The client of --client: K messages in flight until W + N echoes have come back.
int drive(const ProcessOptions& options) {
    auto client =
        runOnKitLoop(InterceptorClient::connect("127.0.0.1", static_cast<std::uint16_t>(options.clientPort)));
    const InterceptorMessage message = echoedMessage();
    const std::size_t total = options.warmUp + options.echoes;
    bench::LatencySamples samples;
    Clock::time_point timedStart;
    Clock::time_point end;
    auto run = [&]() -> asio::awaitable<void> {
        std::deque<Clock::time_point> sentAt;
        std::size_t sent = 0;
        std::size_t received = 0;
        while (sent < total && sent - received < options.inFlight) {
            sentAt.push_back(Clock::now());
            InterceptorMessage outgoing = message;
            auto sending = client->send(std::move(outgoing));
            co_await std::move(sending);
            ++sent;
        }
        while (received < total) {
            auto receiving = client->nextMessage();
            std::optional<InterceptorMessage> reply = co_await std::move(receiving);
            const Clock::time_point now = Clock::now();
            if (!reply)
                throw std::runtime_error("the echo connection ended");
            if (received >= options.warmUp && options.inFlight == 1)
                samples.add(now - sentAt.front());
            sentAt.pop_front();
            ++received;
            if (received == options.warmUp)
                timedStart = now;
            end = now;
            if (sent < total) {
                sentAt.push_back(Clock::now());
                InterceptorMessage outgoing = message;
                auto sending = client->send(std::move(outgoing));
                co_await std::move(sending);
                ++sent;
            }
        }
    };
    runOnKitLoop(run());
    client->disconnect();
    const double seconds = std::chrono::duration<double>(end - timedStart).count();
    std::printf("{\"echoes\":%zu,\"in_flight\":%zu,\"echoes_per_s\":%.1f", options.echoes, options.inFlight,
                static_cast<double>(options.echoes) / seconds);
    if (options.inFlight == 1)
        std::printf(",\"p50_us\":%.2f,\"p99_us\":%.2f", samples.percentileMicroseconds(0.50),
                    samples.percentileMicroseconds(0.99));
    std::printf("}\n");
    return 0;
}

void registerBenchmarks() {
    for (const bool fromMainThread : {false, true}) {
        auto* echo = benchmark::RegisterBenchmark(
            fromMainThread ? "KitEcho/fromMainThread" : "KitEcho/onKitLoop", echoBenchmark, fromMainThread);
        echo->UseRealTime()->Unit(benchmark::kMillisecond);
        if (fixedRoundTrips != 0)
            echo->Iterations(1);
    }
    benchmark::RegisterBenchmark("Message/writeJsonString", writeMessage);
    benchmark::RegisterBenchmark("Message/readFromJsonString", readMessage);
}

} // namespace
} // namespace quibex

int main(int argc, char** argv) {
    std::vector<char*> passedOn;
    quibex::ProcessOptions process;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        bool read = false;
        for (const auto& [name, count] :
             {std::pair<std::string_view, std::size_t*>{"--round-trips=", &quibex::fixedRoundTrips},
              {"--warm-up=", &process.warmUp},
              {"--echoes=", &process.echoes},
              {"--in-flight=", &process.inFlight},
              {"--client=", &process.clientPort}}) {
            const auto flag = quibex::bench::readCountFlag(argument, name, *count);
            if (flag == quibex::bench::CountFlag::invalid)
                return 2;
            read = read || flag == quibex::bench::CountFlag::read;
        }
        if (read)
            continue;
        if (argument == "--serve") {
            process.serve = true;
            continue;
        }
        if (argument == "--print-message") {
            std::printf("%s\n", quibex::echoedMessage().jsonString().c_str());
            return 0;
        }
        passedOn.push_back(argv[i]);
    }
    if (process.serve || process.clientPort != 0) {
        if (process.echoes == 0) {
            std::fprintf(stderr, "--serve and --client need --echoes=N\n");
            return 2;
        }
        try {
            return process.serve ? quibex::serve(process) : quibex::drive(process);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "KitEchoBench: %s\n", error.what());
            return 1;
        }
    }
    quibex::registerBenchmarks();
    int count = static_cast<int>(passedOn.size());
    passedOn.push_back(nullptr);
    benchmark::Initialize(&count, passedOn.data());
    if (benchmark::ReportUnrecognizedArguments(count, passedOn.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
