#pragma once
// The Firefox profiles of one user, as Firefox itself lists them in profiles.ini. Each profile keeps
// its own NSS certificate database in its folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::FirefoxProfiles {

struct Profile {
    std::string name;                // Name= of the profile's section
    std::filesystem::path folder;    // Path=, under the profiles.ini folder when IsRelative=1 or not absolute
    std::string installation;        // "" for the distribution's Firefox, else "snap" or "flatpak"
    std::filesystem::path sandbox{}; // the sandbox's folder it must stay in (Root::sandbox); find() sets it
    bool operator==(const Profile&) const = default;
};

// The [Profile…] sections of a profiles.ini text in file order; a section without Path= is skipped.
// Relative paths are taken under `root`. Lines may end in CR LF.
std::vector<Profile> parse(std::string_view iniText, const std::filesystem::path& root,
                           const std::string& installation = "");

// Where each installation of Firefox keeps its profiles.ini: under the home folder as it always has,
// or under the configuration folder ($XDG_CONFIG_HOME, ~/.config) as recent versions do for a new user.
// A sandboxed Firefox (snap, flatpak) can write its profiles.ini, so its profiles count only inside
// its own folder, `sandbox`; the distribution's Firefox has none.
struct Root {
    std::filesystem::path folder;
    std::string installation;
    std::filesystem::path sandbox;
};
std::vector<Root> roots(const std::filesystem::path& home, const std::filesystem::path& configHome);

// The largest profiles.ini read; a larger one lists nothing.
inline constexpr std::size_t profilesIniLimit = 1 << 20;

// Every profile listed there whose folder exists, each folder once: the distribution's Firefox first,
// then the snap's, then the flatpak's. An unreadable profiles.ini lists nothing, and so does one that is
// not a regular file (a FIFO, a device: never waited for) or larger than profilesIniLimit; a
// sandbox's must not be a link either. Blocks on the file system: keep it off the main thread. With every
// link resolved, a relative path must stay inside its profiles.ini's folder and a sandbox's profile inside
// the sandbox; an absolute path in the user's own profiles.ini is taken wherever it is, as Firefox does.
std::vector<Profile> find(const std::filesystem::path& home, const std::filesystem::path& configHome);

} // namespace quibex::FirefoxProfiles
