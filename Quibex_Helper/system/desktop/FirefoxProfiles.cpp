/*
 * Finds the user's Firefox profiles. It reads profiles.ini under each known root (the home folder,
 * the config home, the snap and the flatpak installations) and parses its [Profile…] sections into
 * folders. It keeps only existing folders that stay inside their root or sandbox and are not
 * already listed. parse gives the parsing alone, without touching the disk; find adds the file
 * reading and these checks.
 */
#include "system/desktop/FirefoxProfiles.hpp"

#include "system/host/BoundedFile.hpp"

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace quibex::FirefoxProfiles {
namespace {

// '\r' is stripped only at the end, which removes the carriage return of CRLF line endings.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The [Profile…] section being read. The optionals tell a missing Path or IsRelative apart from an
// empty one.
struct Section {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> isRelative;
};

// The relative flag stays beside the profile so that find can require relative folders to resolve
// inside their root.
struct Entry {
    Profile profile;
    bool relative = false;
};

// Whether `path` is `folder` or inside it once every link in both is resolved; false when either
// cannot be resolved.
bool resolvesInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolvedFolder = fs::canonical(folder, error);
    if (error)
        return false;
    const fs::path resolved = fs::canonical(path, error);
    if (error)
        return false;
    // Compares path components, not characters. Take folder /h/.mozilla/firefox:
    // /h/.mozilla/firefox/x.default exhausts the folder's components, so it is inside.
    // /h/.mozilla/firefox2 differs at its last component, so it is not.
    return std::mismatch(resolvedFolder.begin(), resolvedFolder.end(), resolved.begin(), resolved.end())
               .first == resolvedFolder.end();
}

// Walks the text line by line. Each section header first closes the previous section through
// finish. Keys in sections other than [Profile…], such as [General] or [Install…], are skipped. A
// repeated key keeps its last value.
std::vector<Entry> entries(std::string_view iniText, const fs::path& root, const std::string& installation) {
    std::vector<Entry> profiles;
    std::optional<Section> current;
    auto finish = [&] {
        if (!current || !current->path || current->path->empty())
            return;
        fs::path folder(*current->path);
        // Firefox writes IsRelative=1 for folders beside profiles.ini; a path without it is taken as
        // written, unless it could only be relative.
        const bool relative = current->isRelative ? *current->isRelative == "1" : !folder.is_absolute();
        // With root /h/.mozilla/firefox, Path=x.default and IsRelative=1 give
        // /h/.mozilla/firefox/x.default. An absolute Path still replaces the root when joined with
        // /, which is why find checks containment afterwards.
        profiles.push_back({{current->name, relative ? root / folder : folder, installation}, relative});
    };
    std::size_t start = 0;
    while (start < iniText.size()) {
        std::size_t end = iniText.find('\n', start);
        if (end == std::string_view::npos)
            end = iniText.size();
        const std::string_view line = trimmed(iniText.substr(start, end - start));
        // A last line without a trailing newline is still read, because end falls back to the
        // text's size.
        start = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            finish();
            current.reset();
            // "[Profile0]" opens a section. A header without its closing ']' or with another name
            // leaves none open, so its keys are ignored.
            if (line.back() == ']' && line.substr(1).starts_with("Profile"))
                current = Section{};
            continue;
        }
        if (!current)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string value(trimmed(line.substr(equals + 1)));
        if (key == "Name")
            current->name = value;
        else if (key == "Path")
            current->path = value;
        else if (key == "IsRelative")
            current->isRelative = value;
    }
    // Closes the last section, which no following header would otherwise finish.
    finish();
    return profiles;
}

} // namespace

std::vector<Profile> parse(std::string_view iniText, const fs::path& root, const std::string& installation) {
    std::vector<Profile> profiles;
    for (Entry& entry : entries(iniText, root, installation))
        profiles.push_back(std::move(entry.profile));
    return profiles;
}

// The order matters: find keeps the first occurrence of a folder, so the plain roots win over the
// snap and flatpak ones. Only the sandboxed roots carry a sandbox folder.
std::vector<Root> roots(const fs::path& home, const fs::path& configHome) {
    const fs::path snap = home / "snap" / "firefox";
    const fs::path flatpak = home / ".var" / "app" / "org.mozilla.firefox";
    return {
        {home / ".mozilla" / "firefox", "", {}},
        {configHome / "mozilla" / "firefox", "", {}},
        {snap / "common" / ".mozilla" / "firefox", "snap", snap},
        {flatpak / ".mozilla" / "firefox", "flatpak", flatpak},
        {flatpak / "config" / "mozilla" / "firefox", "flatpak", flatpak},
    };
}

std::vector<Profile> find(const fs::path& home, const fs::path& configHome) {
    std::vector<Profile> found;
    for (const Root& root : roots(home, configHome)) {
        // A sandbox can put anything at its profiles.ini, a link or a FIFO included; the user's own
        // may be a link to a file kept elsewhere.
        const std::optional<std::string> text =
            BoundedFile::read(root.folder / "profiles.ini", profilesIniLimit,
                              root.sandbox.empty() ? BoundedFile::Links::follow : BoundedFile::Links::refuse);
        if (!text)
            continue;
        for (Entry& entry : entries(*text, root.folder, root.installation)) {
            Profile& profile = entry.profile;
            profile.sandbox = root.sandbox;
            // Relative folders must stay inside their root. Sandboxed folders must stay inside the
            // sandbox even when written as absolute paths.
            if (entry.relative && !resolvesInside(profile.folder, root.folder))
                continue;
            if (!root.sandbox.empty() && !resolvesInside(profile.folder, root.sandbox))
                continue;
            std::error_code error;
            // equivalent compares the actual files, so one folder reached through a link is listed
            // once. If either path is missing, it reports an error and false.
            const bool listed = std::any_of(found.begin(), found.end(), [&](const Profile& other) {
                return fs::equivalent(other.folder, profile.folder, error);
            });
            // Entries whose folder is missing or is not a directory are dropped.
            if (!listed && fs::is_directory(profile.folder, error))
                found.push_back(std::move(profile));
        }
    }
    return found;
}

} // namespace quibex::FirefoxProfiles
