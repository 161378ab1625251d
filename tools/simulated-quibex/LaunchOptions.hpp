#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// The simulated app's command line.
struct LaunchOptions {
    struct Invalid : std::invalid_argument {
        using std::invalid_argument::invalid_argument;
    };

    std::uint16_t port = 9998;
    std::optional<std::filesystem::path> stateFolder;
    bool autoAllow = false;
    std::optional<std::string> pacURL;
    // Where the PAC file and the proxy are served (0: any free port); the announced addresses follow.
    std::optional<std::uint16_t> proxyPort;
    std::optional<std::filesystem::path> script;
    bool stay = false;
    bool help = false;

    // Parses the arguments after the program name. Throws Invalid with a one-line reason.
    static LaunchOptions parse(const std::vector<std::string_view>& arguments);

    static std::string_view usage();
};

} // namespace quibex
