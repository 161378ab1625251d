/*
 * On a platform without a local socket, asking the running helper to show its window throws
 * NotAvailable.
 */
#include "system/host/ShowRequest.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::ShowRequest {

bool send(const std::filesystem::path&, std::chrono::milliseconds, const Request&) {
    throw NotAvailable("Asking the running helper to show its window");
}

} // namespace quibex::ShowRequest
