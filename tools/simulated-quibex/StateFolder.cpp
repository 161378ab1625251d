/*
 * Reads and writes named files inside the state folder, and works out the folder's default
 * location from an environment map that is passed in. A read tells a missing file (no value) apart
 * from other failures (an exception). A write goes to a hidden temporary file beside the target,
 * is flushed to disk, gets its permissions and is then renamed over the target, so the file's
 * content is always either the old or the new one.
 */
#include "StateFolder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quibex {

namespace {

// A variable that is absent and one set to the empty string both give an empty string, so callers
// treat the two alike.
std::string lookup(const std::map<std::string, std::string>& environment, const std::string& name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

} // namespace

fs::path StateFolder::defaultPath(const std::map<std::string, std::string>& environment) {
    fs::path data = lookup(environment, "XDG_DATA_HOME");
    // For example, with XDG_DATA_HOME unset and HOME=/home/u the result is
    // /home/u/.local/share/Quibex (simulated); with HOME also missing, the path becomes the
    // relative .local/share/Quibex (simulated).
    if (data.empty()) {
        data = fs::path(lookup(environment, "HOME")) / ".local" / "share";
    }
    return data / "Quibex (simulated)";
}

std::optional<std::string> StateFolder::read(const std::string& name) const {
    const fs::path file = m_path / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Only a missing file gives no value; any other failure to open becomes an exception.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StateFolder::write(const std::string& name, const std::string& content, fs::perms permissions) const {
    fs::create_directories(m_path);
    const fs::path file = m_path / name;
    const fs::path temporary = m_path / ("." + name + ".tmp");
    // The file is created 0600, so others cannot read the content before the final permissions are
    // applied.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot write " + temporary.string());
    }
    std::size_t written = 0;
    // write may store fewer bytes than asked, so this loops until all are written; EINTR retries
    // without advancing.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot write " + temporary.string());
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // errno is saved straight after fsync because close can overwrite it; a failing close reports
    // its own error, otherwise the fsync error is reported.
    const int syncError = errno;
    if (::close(fd) != 0 || !synced) {
        throw std::system_error(synced ? errno : syncError, std::generic_category(),
                                "Cannot write " + temporary.string());
    }
    fs::permissions(temporary, permissions);
    fs::rename(temporary, file);
}

} // namespace quibex
