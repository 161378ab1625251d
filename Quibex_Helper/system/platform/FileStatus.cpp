/*
 * Answers each question with lstat, readlink or access directly, so a symbolic link is reported
 * and read as itself rather than followed.
 */
#include "system/platform/FileStatus.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quibex::FileStatus {

std::optional<Kind> kindOf(const std::filesystem::path& path) {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        return std::nullopt;
    return S_ISLNK(attributes.st_mode) ? Kind::symbolicLink : Kind::other;
}

std::optional<std::string> linkTarget(const std::filesystem::path& path) {
    // Targets can be longer than PATH_MAX; grow until the whole text fits.
    std::vector<char> buffer(256);
    // readlink cuts the text silently when it doesn't fit, so a result that fills the buffer may
    // be incomplete: the buffer doubles (256, 512, 1024, …) and the read repeats, giving up at 1
    // MiB.
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        if (buffer.size() >= (1U << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool isWritable(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

} // namespace quibex::FileStatus
