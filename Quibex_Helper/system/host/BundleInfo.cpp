/*
 * Locates Contents/Info.json under the bundle folder and reads its short version string. Every
 * failure gives "0": no bundle, an unreadable file, bad JSON, or a missing or non-string key.
 */
#include "system/host/BundleInfo.hpp"

#include "system/host/AtomicFile.hpp"

#include <nlohmann/json.hpp>

namespace quibex::BundleInfo {

std::filesystem::path file(const std::filesystem::path& bundleDir) {
    return bundleDir.empty() ? std::filesystem::path() : bundleDir / "Contents" / "Info.json";
}

std::string shortVersion(const std::filesystem::path& infoFile) {
    if (infoFile.empty())
        return "0";
    std::string content;
    try {
        content = readWholeFile(infoFile);
    } catch (const std::exception&) {
        return "0";
    }
    // Parsing without exceptions yields a discarded value for bad JSON, which is_object rejects.
    const nlohmann::json info = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!info.is_object())
        return "0";
    const auto found = info.find("CFBundleShortVersionString");
    if (found == info.end() || !found->is_string())
        return "0";
    return found->get<std::string>();
}

} // namespace quibex::BundleInfo
