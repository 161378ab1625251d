/*
 * Reads the proxy restore file and moves an unreadable record out of the way. read tells a missing
 * file apart from a failed read, damagedName picks a free name in the same folder, and
 * setAsideUnless chains the two around the caller's test.
 */
#include "system/host/RestoreFile.hpp"

#include "system/host/AtomicFile.hpp"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace quibex::RestoreFile {

std::optional<std::string> read(const fs::path& file) {
    try {
        return readWholeFile(file);
    } catch (const std::system_error& error) {
        // Only a missing file counts as no file; any other read failure, such as a denied
        // permission, reaches the caller.
        if (error.code().value() == ENOENT)
            return std::nullopt;
        throw;
    }
}

fs::path damagedName(const fs::path& file) {
    const fs::path folder = file.parent_path();
    for (int number = 1;; ++number) {
        // The first try has no suffix and later ones get "-2", "-3" and so on:
        // system-proxy-restore.damaged.json, then system-proxy-restore.damaged-2.json. Only the
        // folder of `file` is used, not its name.
        const std::string suffix = number == 1 ? "" : "-" + std::to_string(number);
        fs::path candidate = folder / ("system-proxy-restore.damaged" + suffix + ".json");
        std::error_code error;
        // A name whose existence can't be checked is skipped, like a taken one.
        if (!fs::exists(candidate, error) && !error)
            return candidate;
    }
}

std::optional<fs::path> setAsideUnless(const fs::path& file,
                                       const std::function<bool(std::string_view text)>& isRecord) {
    const std::optional<std::string> text = read(file);
    if (!text || isRecord(*text))
        return std::nullopt;
    const fs::path aside = damagedName(file);
    // A rename that fails throws std::filesystem::filesystem_error and leaves the file where it
    // was.
    fs::rename(file, aside);
    return aside;
}

} // namespace quibex::RestoreFile
