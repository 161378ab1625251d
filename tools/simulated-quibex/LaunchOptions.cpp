/*
 * Walks the command-line words left to right. Each option either sets a flag or consumes the word
 * after it as its value, and a repeated option overwrites the earlier one. An unknown option, a
 * missing value or a bad port throws LaunchOptions::Invalid. Combinations are not checked here, so
 * --stay without --script is accepted.
 */
#include "LaunchOptions.hpp"

#include <charconv>

namespace quibex {

LaunchOptions LaunchOptions::parse(const std::vector<std::string_view>& arguments) {
    LaunchOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Consumes the next word by advancing i, so the loop skips it; "--state" as the last word
        // throws "--state needs a value".
        auto value = [&]() -> std::string_view {
            if (i + 1 >= arguments.size()) {
                throw Invalid(std::string(argument) + " needs a value");
            }
            return arguments[++i];
        };
        auto portValue = [&]() -> std::uint16_t {
            const std::string name(argument);
            const auto text = value();
            unsigned port = 0;
            // Only plain decimal digits pass: "-1" and "+80" fail from_chars for an unsigned,
            // "80x" leaves characters unconsumed, and "70000" exceeds 65535. 0 is allowed.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size() || port > 65535) {
                throw Invalid(name + " needs a port number (0 to 65535), not \u201C" + std::string(text) +
                              "\u201D");
            }
            return static_cast<std::uint16_t>(port);
        };
        if (argument == "--port") {
            options.port = portValue();
        } else if (argument == "--proxy-port") {
            options.proxyPort = portValue();
        } else if (argument == "--state") {
            options.stateFolder = std::filesystem::path(value());
        } else if (argument == "--auto-allow") {
            options.autoAllow = true;
        } else if (argument == "--pac") {
            options.pacURL = std::string(value());
        } else if (argument == "--script") {
            options.script = std::filesystem::path(value());
        } else if (argument == "--stay") {
            options.stay = true;
        } else if (argument == "--help" || argument == "-h") {
            // Only sets the flag; parsing continues, so an unknown option after -h still throws.
            options.help = true;
        } else {
            throw Invalid("Unknown option \u201C" + std::string(argument) + "\u201D");
        }
    }
    return options;
}

// Returns a view of a string literal, valid for the whole program.
std::string_view LaunchOptions::usage() {
    return "Usage: simulated-quibex [--port N] [--state DIR] [--auto-allow] [--pac URL] [--proxy-port N] "
           "[--script FILE [--stay]]\n"
           "\n"
           "A stand-in for the Quibex app: listens for interceptors such as Quibex Helper on\n"
           "127.0.0.1:N (default 9998; 0 picks a free port) at /quibex/interceptors, pairs them, sends its\n"
           "root certificate and routing configurations, and prints every message.\n"
           "\n"
           "  --port N        the port to listen on; the first line printed names the bound port\n"
           "  --state DIR     where the root CA and the issued pairing tokens are kept\n"
           "                  (default: $XDG_DATA_HOME/Quibex (simulated), else ~/.local/share/\u2026)\n"
           "  --auto-allow    welcome new interceptors without waiting for allow\n"
           "  --pac URL       the PAC address sent by route (default http://127.0.0.1:9999/proxy.pac)\n"
           "  --proxy-port N  serve the PAC file and the logging proxy on this port (0: a free one) and\n"
           "                  announce them there; without it they are served at the announced address\n"
           "  --script FILE   run the commands in FILE (one a line), then exit\n"
           "  --stay          keep running after the script, reading commands from the terminal\n"
           "\n"
           "Type help at the prompt for the commands.";
}

} // namespace quibex
