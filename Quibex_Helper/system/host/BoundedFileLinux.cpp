#include "system/host/BoundedFile.hpp"

#include "system/host/FileDescriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quibex::BoundedFile {

std::optional<std::string> read(const std::filesystem::path& file, std::size_t limit, Links links) {
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once instead of waiting.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    const FileDescriptor descriptor(::open(file.c_str(), flags));
    if (!descriptor)
        return std::nullopt;
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) > limit)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return content;
        // The file may have grown since fstat.
        if (content.size() + static_cast<std::size_t>(count) > limit)
            return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace quibex::BoundedFile
