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
// --round-trips=N times exactly N round trips per echo benchmark, once (kit-echo-compare/run.sh
// uses it to match the other implementations); otherwise Google Benchmark repeats batches of 1000.
// --print-message prints the echoed message's JSON text and exits.

#include "CanonicalJsonWriter.hpp"
#include "CountFlag.hpp"
#include "LatencySamples.hpp"
#include "QuibxInterceptorKit/EventLoopGroup.hpp"
#include "QuibxInterceptorKit/InterceptorClient.hpp"
#include "QuibxInterceptorKit/InterceptorServer.hpp"

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

asio::awaitable<void> echoEverything(std::shared_ptr<InterceptorConnection> connection) {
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
    }
}

template <class T> T runOnKitLoop(asio::awaitable<T> operation) {
    return asio::co_spawn(EventLoopGroup::shared().executor(), std::move(operation), asio::use_future).get();
}

// A connected client and the echoing server behind it.
class EchoPair {
public:
    EchoPair() : m_server(echoEverything) {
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

// The canonical writer alone, on a JSON value already built: the rest of jsonString() is building it.
void writeCanonicalText(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(echoedMessage().jsonString());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = writeCanonicalJson(value);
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

void registerBenchmarks() {
    for (const bool fromMainThread : {false, true}) {
        auto* echo = benchmark::RegisterBenchmark(
            fromMainThread ? "KitEcho/fromMainThread" : "KitEcho/onKitLoop", echoBenchmark, fromMainThread);
        echo->UseRealTime()->Unit(benchmark::kMillisecond);
        if (fixedRoundTrips != 0)
            echo->Iterations(1);
    }
    benchmark::RegisterBenchmark("Message/writeJsonString", writeMessage);
    benchmark::RegisterBenchmark("Message/writeCanonicalJson", writeCanonicalText);
    benchmark::RegisterBenchmark("Message/readFromJsonString", readMessage);
}

} // namespace
} // namespace quibex

int main(int argc, char** argv) {
    std::vector<char*> passedOn;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto flag = quibex::bench::readCountFlag(argument, "--round-trips=", quibex::fixedRoundTrips);
        if (flag == quibex::bench::CountFlag::invalid)
            return 2;
        if (flag == quibex::bench::CountFlag::read)
            continue;
        if (argument == "--print-message") {
            std::printf("%s\n", quibex::echoedMessage().jsonString().c_str());
            return 0;
        }
        passedOn.push_back(argv[i]);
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
