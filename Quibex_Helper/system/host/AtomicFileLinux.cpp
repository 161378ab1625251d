/*
 * The POSIX file primitives. writeFileAtomically makes folders through createFolders, writes a
 * mkstemp temporary beside the target and renames it into place. removeInterruptedWrites
 * recognises those same temporary names to clear what a crash left. readWholeFile reads to end of
 * file and retries on EINTR.
 */
#include "system/host/AtomicFile.hpp"

#include "system/host/FileDescriptor.hpp"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quibex {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

void createFolders(const fs::path& folder, mode_t mode) {
    if (folder.empty())
        return;
    std::error_code error;
    // An existing folder ends the recursion; an error from this check is ignored and left for
    // mkdir to report.
    if (fs::is_directory(folder, error))
        return;
    createFolders(folder.parent_path(), mode);
    // Parents are made first, so mkdir creates only the last step; EEXIST covers another process
    // creating it in between.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        throwErrno("Couldn't create " + folder.string());
}

void writeFileAtomically(const fs::path& target, std::string_view content, mode_t fileMode,
                         mode_t folderMode) {
    createFolders(target.parent_path(), folderMode);
    // The temporary sits in the target's own folder, as /dir/.restore.json.XXXXXX, so the final
    // rename stays on one file system.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkstemp(name.data()));
    if (fd.get() < 0)
        throwErrno("Couldn't write " + target.string());
    const std::string temporary(name.data());
    auto fail = [&](const std::string& what) {
        // unlink may overwrite errno, so the failing call's error is kept for the exception.
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno(what);
    };
    // mkstemp creates the file private to the user; fchmod then gives it exactly fileMode,
    // untouched by the umask.
    if (::fchmod(fd.get(), fileMode) != 0)
        fail("Couldn't set the mode of " + target.string());
    std::string_view rest = content;
    while (!rest.empty()) {
        ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Couldn't write " + target.string());
        }
        rest.remove_prefix(static_cast<size_t>(written));
    }
    // The data is on disk before the rename, so the target never names a file whose content is
    // missing.
    if (::fsync(fd.get()) != 0)
        fail("Couldn't write " + target.string());
    // release hands the descriptor over so it is closed once and a failing close still fails the
    // write.
    if (::close(fd.release()) != 0)
        fail("Couldn't write " + target.string());
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        fail("Couldn't replace " + target.string());
}

std::string readWholeFile(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwErrno("Couldn't read " + file.string());
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("Couldn't read " + file.string());
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

} // namespace quibex

namespace quibex {

std::vector<fs::path> removeInterruptedWrites(const fs::path& folder) {
    // writeFileAtomically's temporary names: "." + the target's name + "." + six characters of mkstemp.
    auto isTemporaryName = [](const std::string& name) {
        // The shortest match is nine characters: a dot, one name character, a dot and six.
        if (name.size() < 9 || name.front() != '.' || name[name.size() - 7] != '.')
            return false;
        for (std::size_t i = name.size() - 6; i < name.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    std::vector<fs::path> removed;
    std::error_code error;
    // An error opening or advancing the listing ends the loop, returning what was removed so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || !isTemporaryName(it->path().filename().string()))
            continue;
        if (fs::remove(it->path(), ignored))
            removed.push_back(it->path());
    }
    return removed;
}

} // namespace quibex
