#pragma once
// The Firefox profiles of one user, as Firefox itself lists them in profiles.ini. Each profile keeps
// its own NSS certificate database in its folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::FirefoxProfiles {

struct Profile {
    std::string name;             // Name= of the profile's section
    std::filesystem::path folder; // Path=, under the profiles.ini folder when IsRelative=1 or not absolute
    std::string installation;     // "" for the distribution's Firefox, else "snap" or "flatpak"
    bool operator==(const Profile&) const = default;
};

// The [Profile…] sections of a profiles.ini text in file order; a section without Path= is skipped.
// Relative paths are taken under `root`. Lines may end in CR LF.
std::vector<Profile> parse(std::string_view iniText, const std::filesystem::path& root,
                           const std::string& installation = "");

// Where each installation of Firefox keeps its profiles.ini, under a home folder.
struct Root {
    std::filesystem::path folder;
    std::string installation;
};
std::vector<Root> roots(const std::filesystem::path& home);

// Every profile listed under the home folder whose folder exists, the distribution's Firefox first,
// then the snap's, then the flatpak's. An unreadable profiles.ini lists nothing.
std::vector<Profile> find(const std::filesystem::path& home);

} // namespace quibex::FirefoxProfiles
