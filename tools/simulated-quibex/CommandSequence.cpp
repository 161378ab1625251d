/*
 * Drives one command source line by line on the app's strand. Each line is parsed, echoed in
 * scripts, and either handled here (quit, sleep, wait-for) or handed to SimulatedQuibex::execute.
 * Before each command the received-message counts are snapshotted. The snapshot from before the
 * previous command is the baseline wait-for passes on, and a finished wait-for raises its own
 * entry so a later wait-for needs a newer message.
 */
#include "CommandSequence.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <map>

namespace quibex {

namespace {

constexpr std::string_view messageTypes[] = {"hello",   "targets",  "certificateRequest", "awaitingApproval",
                                             "welcome", "rejected", "certificate",        "configuration"};

// Snapshot of how many messages of each listed type have been received so far.
std::map<std::string, std::uint64_t> countsOf(const SimulatedQuibex& quibex) {
    std::map<std::string, std::uint64_t> counts;
    for (auto type : messageTypes) {
        counts[std::string(type)] = quibex.receivedCount(std::string(type));
    }
    return counts;
}

// Adds three decimals only when needed: 60000 gives "60 s", 1500 gives "1.500 s", and 5 gives
// "0.005 s" (1005 without its first digit).
std::string secondsText(std::chrono::milliseconds duration) {
    const auto whole = duration.count() / 1000;
    const auto rest = duration.count() % 1000;
    return std::to_string(whole) + (rest == 0 ? "" : "." + std::to_string(1000 + rest).substr(1)) + " s";
}

} // namespace

asio::awaitable<std::optional<int>> CommandSequence::run(SimulatedQuibex& quibex, Console& console,
                                                         Source source, NextLine next) {
    const bool script = source == Source::script;
    std::map<std::string, std::uint64_t> beforePrevious; // all zero: "since start" for the first command
    try {
        while (auto line = co_await next()) {
            std::optional<Command> command;
            try {
                command = Command::parse(*line);
            } catch (const Command::Invalid& error) {
                console.error(error.what());
                if (script) {
                    // An invalid line ends a script with status 1; at the terminal it is only
                    // reported.
                    co_return 1;
                }
                continue;
            }
            if (!command) {
                continue;
            }
            auto beforeThis = countsOf(quibex);
            // A script's say speaks for itself; every other line is shown as it runs.
            if (script && command->verb != Command::Verb::say) {
                console.line("> " + *line);
            }

            switch (command->verb) {
            case Command::Verb::quit:
                co_return 0;
            case Command::Verb::sleep: {
                asio::steady_timer timer(quibex.strand(), command->duration);
                // as_tuple hands the wait's error back instead of throwing it, so a cancelled
                // timer just ends the pause.
                co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                break;
            }
            case Command::Verb::waitFor: {
                const bool arrived =
                    co_await quibex.waitForMessage(command->messageType, beforePrevious[command->messageType],
                                                   std::chrono::steady_clock::now() + command->duration);
                if (!arrived) {
                    console.error("wait-for " + command->messageType + ": none arrived within " +
                                  secondsText(command->duration));
                    if (script) {
                        co_return 1;
                    }
                }
                // A second wait-for of the same type waits for a newer message.
                beforeThis[command->messageType] = quibex.receivedCount(command->messageType);
                break;
            }
            default:
                co_await quibex.execute(std::move(*command));
                break;
            }
            // The snapshot taken before this command becomes the baseline for the next wait-for.
            beforePrevious = std::move(beforeThis);
        }
    } catch (const std::exception& error) {
        // Turns any exception from reading or running commands into status 1.
        console.error(std::string("Reading commands failed: ") + error.what());
        co_return 1;
    }
    co_return std::nullopt;
}

} // namespace quibex
