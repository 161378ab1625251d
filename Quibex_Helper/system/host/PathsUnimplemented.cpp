/*
 * Stands in for the path lookups on a platform without them: every function throws NotAvailable,
 * so the first lookup fails at once instead of yielding a made-up path.
 */
#include "system/host/Paths.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::Paths {
namespace {

// Being [[noreturn]] lets each function below end with this call and no return statement.
[[noreturn]] void unavailable() {
    throw NotAvailable("Where the helper keeps and finds things");
}

} // namespace

std::filesystem::path home() { unavailable(); }
std::filesystem::path dataHome() { unavailable(); }
std::filesystem::path configHome() { unavailable(); }
std::filesystem::path helperFolder() { unavailable(); }
std::filesystem::path settingsFolder() { unavailable(); }
std::filesystem::path settingsFile() { unavailable(); }
std::filesystem::path executablePath() { unavailable(); }
std::filesystem::path bundleDir() { unavailable(); }
std::filesystem::path resourcesDir() { unavailable(); }
std::filesystem::path toolRoot() { unavailable(); }
std::filesystem::path simulatedMacFolder() { unavailable(); }
std::filesystem::path linkDirectory() { unavailable(); }
std::filesystem::path nssDatabase() { unavailable(); }

} // namespace quibex::Paths
