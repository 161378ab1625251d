/*
 * Provides the restore login agent's four calls on a platform without one; each throws
 * NotAvailable, so no entry text, enabled state, registration or removal is ever reported as if it
 * had happened.
 */
#include "system/host/RestoreAgent.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::RestoreAgent {

std::string desktopEntry(const std::filesystem::path&, const std::filesystem::path&) {
    throw NotAvailable("The restore login agent");
}

bool isEnabled(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
    throw NotAvailable("The restore login agent");
}

// Unlike the desktop version, which logs its failures, this one throws to the caller.
void registerAgent(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
    throw NotAvailable("The restore login agent");
}

void unregisterAgent(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
    throw NotAvailable("The restore login agent");
}

} // namespace quibex::RestoreAgent
