#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quibex {

// The simulated app's own folder: its root CA and the pairing tokens it has issued, so both survive
// restarts. Files are written atomically (a temporary file renamed over the old one) and the folder is
// created with its parents on first write.
class StateFolder {
public:
    explicit StateFolder(std::filesystem::path path) : m_path(std::move(path)) {}

    // "$XDG_DATA_HOME/Quibex (simulated)", with ~/.local/share when XDG_DATA_HOME is unset or empty.
    // Takes the environment as a lookup so that it can be given explicitly.
    static std::filesystem::path defaultPath(const std::map<std::string, std::string>& environment);

    const std::filesystem::path& path() const { return m_path; }

    // The file's bytes, or nothing when it does not exist. Throws std::system_error when it exists but
    // cannot be read.
    std::optional<std::string> read(const std::string& name) const;

    // Replaces the file with `content` and gives it `permissions`. Throws std::system_error.
    void write(const std::string& name, const std::string& content,
               std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write) const;

private:
    std::filesystem::path m_path;
};

} // namespace quibex
