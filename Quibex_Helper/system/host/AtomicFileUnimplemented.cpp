/*
 * Gives the file primitives bodies that only throw NotAvailable naming the operation, whatever the
 * arguments, so every use fails with a readable reason.
 */
#include "system/host/AtomicFile.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex {

void writeFileAtomically(const std::filesystem::path&, std::string_view, mode_t, mode_t) {
    throw NotAvailable("Writing a file atomically");
}

std::string readWholeFile(const std::filesystem::path&) {
    throw NotAvailable("Reading a file");
}

std::vector<std::filesystem::path> removeInterruptedWrites(const std::filesystem::path&) {
    throw NotAvailable("Removing interrupted writes");
}

void createFolders(const std::filesystem::path&, mode_t) {
    throw NotAvailable("Creating folders");
}

} // namespace quibex
