#pragma once

#include "Command.hpp"
#include "Console.hpp"
#include "SimulatedQuibex.hpp"

#include <asio.hpp>
#include <functional>
#include <optional>
#include <string>

namespace quibex {

// Runs commands one after the other from one source (the terminal or a script), so that wait-for
// and sleep hold up the commands after them. wait-for counts the messages that arrived since the
// previous command began (for the first command: since start), so a reply that comes quickly after
// "allow" is not missed, but not one that an earlier wait-for already took.
class CommandSequence {
public:
    enum class Source {
        terminal, // an invalid line or a wait-for that runs out is reported and the sequence goes on
        script,   // either ends the sequence with a failure status
    };

    // The next line; nothing at the end of the input.
    using NextLine = std::function<asio::awaitable<std::optional<std::string>>()>;

    // Runs on the app's strand until the input ends (returns nothing) or a command ends the program:
    // quit returns 0, a failure in a script returns 1. Never throws.
    static asio::awaitable<std::optional<int>> run(SimulatedQuibex& quibex, Console& console, Source source,
                                                   NextLine next);
};

} // namespace quibex
