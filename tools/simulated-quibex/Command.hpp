#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// One command of the simulated app, typed in its terminal or read from a script file.
struct Command {
    enum class Verb {
        allow,
        deny,
        route,
        unroute,
        certificate,
        close,
        status,
        help,
        quit,
        waitFor,
        sleep,
        say
    };

    // A line that is not a valid command; what() is the text shown to the user.
    struct Invalid : std::invalid_argument {
        using std::invalid_argument::invalid_argument;
    };

    Verb verb = Verb::help;
    // The words after the verb: the hosts of route, the reason and message of deny.
    std::vector<std::string> arguments;
    // wait-for: the message type waited for.
    std::string messageType;
    // say: the rest of the line as written, spacing kept.
    std::string text;
    // sleep: how long; wait-for: the longest wait.
    std::chrono::milliseconds duration{0};

    // wait-for gives up after this long unless the line says otherwise.
    static constexpr std::chrono::seconds defaultWaitLimit{60};

    // Parses one line: words separated by white space, the verb first. Blank lines and lines whose
    // first non-blank character is "#" give nothing. Throws Invalid for an unknown verb or arguments
    // the verb does not take.
    static std::optional<Command> parse(std::string_view line);

    // The command list shown by help.
    static std::string_view help();
};

} // namespace quibex
