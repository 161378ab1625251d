/*
 * On systems without a port, every FileStatus question throws NotAvailable. Each one names the
 * question it could not answer, so the first use shows which service the port still lacks.
 */
#include "system/host/FileStatus.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::FileStatus {

std::optional<Kind> kindOf(const std::filesystem::path&) {
    throw NotAvailable("A file's status");
}

std::optional<std::string> linkTarget(const std::filesystem::path&) {
    throw NotAvailable("A link's target");
}

bool isWritable(const std::filesystem::path&) {
    throw NotAvailable("Whether a folder is writable");
}

bool isExecutable(const std::filesystem::path&) {
    throw NotAvailable("Whether a file can be run");
}

void narrowPermissions(const std::filesystem::path&, unsigned) {
    throw NotAvailable("Narrowing a file's permissions");
}

std::vector<ChangeableEntry> changeableByOthersThanRoot(const std::filesystem::path&) {
    throw NotAvailable("Who may change a file");
}

} // namespace quibex::FileStatus
