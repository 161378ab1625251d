#pragma once
// Reading a small file that someone else may have put in the way: a FIFO or a device would block or
// never end, a link may lead anywhere, a huge file would fill memory. Opened without blocking, checked
// to be a regular file on the descriptor itself, and read only up to a limit.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quibex::BoundedFile {

enum class Links {
    follow,
    // The file itself must not be a link (folders above it are followed).
    refuse,
};

// The whole content of a regular file of at most `limit` bytes; nothing when it is missing or
// unreadable, a link (with Links::refuse), not a regular file, or larger. Never blocks on a FIFO or
// a device and never reads more than `limit` + 1 bytes.
std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit, Links links);

} // namespace quibex::BoundedFile
