/*
 * Decodes simctl's booted-device listing into one flat, name-sorted list with one Device per entry
 * under each runtime key, each tagged with its runtime's readable label. Any departure from the
 * expected shape throws DecodingError carrying the JSON path of the fault. A std::hash
 * specialisation lets Device key unordered containers.
 */
#include "system/formats/SimulatorListing.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quibex::Simulators {
namespace {

// The error path is the device's path plus the member, such as devices.<runtime>[2].udid.
std::string requiredString(const nlohmann::json& device, const char* member, const std::string& path) {
    const auto value = device.find(member);
    if (value == device.end())
        throw DecodingError(path + "." + member, "is missing");
    if (!value->is_string())
        throw DecodingError(path + "." + member, "is not a string");
    return value->get<std::string>();
}

} // namespace

// An empty path stands for the whole document: "The Simulator list couldn't be read: the listing
// is not JSON."
DecodingError::DecodingError(std::string codingPath_, const std::string& problem)
    : std::runtime_error("The Simulator list couldn't be read: " +
                         (codingPath_.empty() ? "the listing" : codingPath_) + " " + problem + "."),
      codingPath(std::move(codingPath_)) {}

std::string runtimeLabel(std::string_view runtimeIdentifier) {
    std::string_view last;
    std::size_t start = 0;
    // Running start up to and including size lets the piece after the last full stop be seen.
    // Empty pieces, from "a..b" or a trailing dot, never replace the last one, so "x.y." gives "y"
    // and an empty identifier gives "".
    while (start <= runtimeIdentifier.size()) {
        std::size_t end = runtimeIdentifier.find('.', start);
        if (end == std::string_view::npos)
            end = runtimeIdentifier.size();
        if (end > start)
            last = runtimeIdentifier.substr(start, end - start);
        start = end + 1;
    }
    std::string label(last);
    std::replace(label.begin(), label.end(), '-', ' ');
    return label;
}

std::vector<Device> decodeListing(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (document.is_discarded())
        throw DecodingError("", "is not JSON");
    if (!document.is_object())
        throw DecodingError("", "is not an object");
    const auto devices = document.find("devices");
    if (devices == document.end())
        throw DecodingError("devices", "is missing");
    if (!devices->is_object())
        throw DecodingError("devices", "is not an object");

    std::vector<Device> result;
    for (const auto& [runtime, list] : devices->items()) {
        const std::string runtimePath = "devices." + runtime;
        if (!list.is_array())
            throw DecodingError(runtimePath, "is not an array");
        const std::string label = runtimeLabel(runtime);
        for (std::size_t index = 0; index < list.size(); ++index) {
            const std::string path = runtimePath + "[" + std::to_string(index) + "]";
            const nlohmann::json& device = list[index];
            if (!device.is_object())
                throw DecodingError(path, "is not an object");
            result.push_back(Device{requiredString(device, "name", path),
                                    requiredString(device, "udid", path),
                                    requiredString(device, "state", path), label});
        }
    }
    // Stable, so devices with equal names keep the order in which their runtimes were visited.
    std::stable_sort(result.begin(), result.end(),
                     [](const Device& left, const Device& right) { return left.name < right.name; });
    return result;
}

} // namespace quibex::Simulators

std::size_t
std::hash<quibex::Simulators::Device>::operator()(const quibex::Simulators::Device& device) const noexcept {
    std::size_t seed = 0;
    // Each field's hash is mixed into the running seed, so the order of the fields matters.
    // Devices that compare equal on all four fields hash equal.
    for (const std::string* field : {&device.name, &device.udid, &device.state, &device.runtime})
        seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
