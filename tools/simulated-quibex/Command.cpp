/*
 * Turns one line of terminal or script input into a Command. The line is split into
 * white-space-separated words, and the first word is looked up in a fixed table of verbs with the
 * argument counts each allows. wait-for, sleep and say then get extra fields filled from their
 * words. Every rejection is thrown as Command::Invalid with text meant to be shown as is, while
 * blank and comment lines give no command.
 */
#include "Command.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <utility>

namespace quibex {

namespace {

// The message names wait-for accepts; any other type is rejected while parsing, before any waiting
// starts.
constexpr std::array<std::string_view, 8> messageTypes{
    "hello",   "targets",  "certificateRequest", "awaitingApproval",
    "welcome", "rejected", "certificate",        "configuration"};

// Parses seconds, fraction allowed, rounded to whole milliseconds: "1.5" gives 1500 ms, "0.0004"
// gives 0 ms. The whole word must be consumed, so "2s" fails, as do NaN, infinities, negatives and
// anything above 86400.
std::chrono::milliseconds seconds(const std::string& word, std::string_view verb) {
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value) || value < 0 ||
        value > 86400) {
        throw Command::Invalid(std::string(verb) + ": \u201C" + word + "\u201D is not a number of seconds");
    }
    return std::chrono::milliseconds(std::llround(value * 1000));
}

// Inclusive range check; the text says "no arguments" only when none are allowed, so "sleep" alone
// reports "sleep takes other arguments".
void expectArguments(const Command& command, std::string_view verb, std::size_t least, std::size_t most) {
    const auto count = command.arguments.size();
    if (count < least || count > most) {
        throw Command::Invalid(std::string(verb) + " takes " +
                               (most == 0 ? std::string("no arguments") : std::string("other arguments")) +
                               "; type help for the commands");
    }
}

} // namespace

std::optional<Command> Command::parse(std::string_view line) {
    std::istringstream words{std::string(line)};
    std::string verb;
    // Extraction fails on an empty or all-blank line, so verb is never empty when front() is read.
    // Only a first word starting with "#" makes a comment, so "say hi # note" prints "hi # note".
    if (!(words >> verb) || verb.front() == '#') {
        return std::nullopt;
    }
    Command command;
    for (std::string word; words >> word;) {
        command.arguments.push_back(std::move(word));
    }

    struct Shape {
        std::string_view name;
        Verb verb;
        std::size_t least;
        std::size_t most;
    };
    // The largest size_t, meaning "no upper limit" in the table below.
    static constexpr std::size_t any = static_cast<std::size_t>(-1);
    static constexpr std::array<Shape, 12> shapes{{{"allow", Verb::allow, 0, 0},
                                                   {"deny", Verb::deny, 0, any},
                                                   {"route", Verb::route, 1, any},
                                                   {"unroute", Verb::unroute, 0, 0},
                                                   {"certificate", Verb::certificate, 0, 0},
                                                   {"close", Verb::close, 0, 0},
                                                   {"status", Verb::status, 0, 0},
                                                   {"help", Verb::help, 0, 0},
                                                   {"quit", Verb::quit, 0, 0},
                                                   {"wait-for", Verb::waitFor, 1, 2},
                                                   {"sleep", Verb::sleep, 1, 1},
                                                   {"say", Verb::say, 0, any}}};
    // Names are compared exactly, so "Allow" matches nothing and ends in the unknown-command
    // error.
    for (const auto& shape : shapes) {
        if (shape.name != verb) {
            continue;
        }
        command.verb = shape.verb;
        // Counts are checked before the branches below index arguments, so arguments[0] and
        // arguments[1] exist whenever they are read.
        expectArguments(command, shape.name, shape.least, shape.most);
        if (command.verb == Verb::waitFor) {
            command.messageType = command.arguments[0];
            bool known = false;
            for (auto type : messageTypes) {
                known = known || type == command.messageType;
            }
            if (!known) {
                throw Invalid("wait-for: \u201C" + command.messageType +
                              "\u201D is not a message type (hello, targets, certificateRequest, \u2026)");
            }
            // With no second word the limit is defaultWaitLimit, 60 s, that is 60000 ms.
            command.duration = command.arguments.size() == 2 ? seconds(command.arguments[1], shape.name)
                                                             : std::chrono::milliseconds(defaultWaitLimit);
        } else if (command.verb == Verb::sleep) {
            command.duration = seconds(command.arguments[0], shape.name);
        } else if (command.verb == Verb::say) {
            // Takes the line after the verb with leading spaces and tabs skipped, keeping inner
            // spacing that arguments would collapse.
            const auto start = line.find_first_not_of(" \t", line.find(verb) + verb.size());
            command.text = start == std::string_view::npos ? std::string() : std::string(line.substr(start));
            // Trailing blanks and a carriage return from CRLF input are trimmed: "say  a  b \r"
            // gives "a  b".
            while (!command.text.empty() &&
                   (command.text.back() == ' ' || command.text.back() == '\t' || command.text.back() == '\r'))
                command.text.pop_back();
        }
        return command;
    }
    throw Invalid("Unknown command \u201C" + verb + "\u201D; type help for the commands");
}

// Returns a view of a string literal, so it stays valid for the whole program.
std::string_view Command::help() {
    return "Commands (they apply to every connected interceptor):\n"
           "  allow                     welcome the interceptors waiting for approval, with a new token\n"
           "  deny [reason] [message]   reject them (reason: denied, pairingRequired, badPairingCode,\n"
           "                            unsupportedVersion; default denied) and close their connections\n"
           "  route HOST\u2026               turn routing on for these hosts\n"
           "  unroute                   turn routing off\n"
           "  certificate               send the root certificate\n"
           "  close                     close the connections (the helper reconnects)\n"
           "  status                    show the connections, the routing and the state folder\n"
           "  help                      show this list\n"
           "  quit                      close everything and exit\n"
           "In scripts (and here):\n"
           "  wait-for TYPE [SECONDS]   wait for a message of TYPE that arrived after the previous command\n"
           "                            began (default limit 60 s; a script fails when it runs out)\n"
           "  sleep SECONDS             pause\n"
           "  say TEXT\u2026                print TEXT as it is (a tour says what to look at)\n"
           "  # \u2026                       a comment";
}

} // namespace quibex
