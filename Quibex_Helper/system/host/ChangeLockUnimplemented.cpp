/*
 * Without a lock implementation, taking the lock throws NotAvailable and no thread ever reports
 * holding it.
 */
#include "system/host/ChangeLock.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {

ChangeLock::ChangeLock(const std::filesystem::path&, std::chrono::milliseconds) {
    throw NotAvailable("The change lock");
}

ChangeLock::~ChangeLock() = default;

bool ChangeLock::heldByThisThread() {
    return false;
}

} // namespace quibex
