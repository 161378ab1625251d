/*
 * Here reading a bounded file always throws NotAvailable instead of returning nothing.
 */
#include "system/host/BoundedFile.hpp"

#include "system/host/NotAvailable.hpp"

namespace quibex::BoundedFile {

std::optional<std::string> read(const std::filesystem::path&, std::size_t, Links) {
    throw NotAvailable("Reading a file of bounded size");
}

} // namespace quibex::BoundedFile
