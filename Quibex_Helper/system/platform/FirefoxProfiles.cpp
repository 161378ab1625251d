/*
 * Reads the profiles.ini of each known Firefox installation folder and turns its Profile sections
 * into profile entries. parse walks the text line by line, gathering keys into the current section
 * and emitting it when the next header or the end of the text comes. find reads each root's file,
 * parses it against that root's folder and keeps only profiles whose folder exists and is not
 * already listed.
 */
#include "system/platform/FirefoxProfiles.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace quibex::FirefoxProfiles {
namespace {

// Strips a trailing CR, spaces and tabs, and leading spaces and tabs, so CR LF lines and indented
// keys compare equal to their plain forms.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

struct Section {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> isRelative;
};

} // namespace

std::vector<Profile> parse(std::string_view iniText, const fs::path& root, const std::string& installation) {
    std::vector<Profile> profiles;
    std::optional<Section> current;
    // Emits the section being read if it is a Profile section with a non-empty Path; called at
    // every header and once more after the last line, so the final section is not lost.
    auto finish = [&] {
        if (!current || !current->path || current->path->empty())
            return;
        fs::path folder(*current->path);
        // Firefox writes IsRelative=1 for folders beside profiles.ini; a path without it is taken as
        // written, unless it could only be relative.
        const bool relative = current->isRelative ? *current->isRelative == "1" : !folder.is_absolute();
        // With IsRelative=1 and Path=abc.default under root R the folder is R/abc.default; with
        // IsRelative=0 the path is kept as written even when it is relative.
        profiles.push_back({current->name, relative ? root / folder : folder, installation});
    };
    std::size_t start = 0;
    while (start < iniText.size()) {
        std::size_t end = iniText.find('\n', start);
        if (end == std::string_view::npos)
            end = iniText.size();
        const std::string_view line = trimmed(iniText.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            finish();
            current.reset();
            // Only a header that starts with Profile and ends with a bracket opens a section; any
            // other header leaves current empty, so its keys are ignored until the next header.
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
    finish();
    return profiles;
}

std::vector<Root> roots(const fs::path& home, const fs::path& configHome) {
    const fs::path flatpak = home / ".var" / "app" / "org.mozilla.firefox";
    return {
        {home / ".mozilla" / "firefox", ""},
        {configHome / "mozilla" / "firefox", ""},
        {home / "snap" / "firefox" / "common" / ".mozilla" / "firefox", "snap"},
        {flatpak / ".mozilla" / "firefox", "flatpak"},
        {flatpak / "config" / "mozilla" / "firefox", "flatpak"},
    };
}

std::vector<Profile> find(const fs::path& home, const fs::path& configHome) {
    std::vector<Profile> found;
    for (const Root& root : roots(home, configHome)) {
        std::ifstream file(root.folder / "profiles.ini", std::ios::binary);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        for (Profile& profile : parse(text.str(), root.folder, root.installation)) {
            std::error_code error;
            // The same folder reached through two roots is kept once, the first root's entry
            // winning; fs::equivalent compares the actual files, and when either can't be examined
            // it counts as not the same.
            const bool listed = std::any_of(found.begin(), found.end(), [&](const Profile& other) {
                return fs::equivalent(other.folder, profile.folder, error);
            });
            if (!listed && fs::is_directory(profile.folder, error))
                found.push_back(std::move(profile));
        }
    }
    return found;
}

} // namespace quibex::FirefoxProfiles
