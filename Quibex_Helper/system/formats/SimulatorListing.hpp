#pragma once
// The JSON listing of `xcrun simctl list devices booted -j`, decoded into devices. Pure functions.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::Simulators {

struct Device {
    std::string name;
    std::string udid;
    std::string state;
    std::string runtime; // readable label of the runtime identifier, e.g. "iOS 17 5"
    bool operator==(const Device&) const = default;
};

// The listing is not what simctl prints: not JSON, no "devices" object, or a device without one of
// its name, udid and state strings. what() names the place ("devices.<runtime>[0].udid").
class DecodingError : public std::runtime_error {
public:
    DecodingError(std::string codingPath, const std::string& problem);
    std::string codingPath;
};

// The last non-empty piece of the identifier between full stops, hyphens turned into spaces:
// "com.apple.CoreSimulator.SimRuntime.iOS-17-5" gives "iOS 17 5".
std::string runtimeLabel(std::string_view runtimeIdentifier);

// Every device of every runtime, sorted by name. Throws DecodingError; never a partial list.
std::vector<Device> decodeListing(std::string_view json);

} // namespace quibex::Simulators

template <> struct std::hash<quibex::Simulators::Device> {
    std::size_t operator()(const quibex::Simulators::Device& device) const noexcept;
};
