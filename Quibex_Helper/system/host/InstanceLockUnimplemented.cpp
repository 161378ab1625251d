/*
 * On systems without a port, acquiring or checking the one-helper-per-user lock throws
 * NotAvailable. The destructor has nothing to release, since no lock is ever made here.
 */
#include "system/host/InstanceLock.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {

InstanceLock::Outcome InstanceLock::acquire(const std::filesystem::path&, std::unique_ptr<InstanceLock>&,
                                            std::string*) {
    throw NotAvailable("The one-helper-per-user lock");
}

std::optional<bool> InstanceLock::heldBy(const std::filesystem::path&, pid_t) {
    throw NotAvailable("The one-helper-per-user lock");
}

InstanceLock::~InstanceLock() = default;

} // namespace quibex
