/*
 * On systems without a port, both the constructor and path() throw NotAvailable, so any use of a
 * confined folder fails when first tried.
 */
#include "system/host/ConfinedFolder.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {

ConfinedFolder::ConfinedFolder(const std::filesystem::path&, const std::filesystem::path&,
                               const std::vector<std::string>&) {
    throw NotAvailable("A folder confined to another");
}

std::filesystem::path ConfinedFolder::path() const {
    throw NotAvailable("A folder confined to another");
}

} // namespace quibex
