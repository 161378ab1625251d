/*
 * Tests how FirefoxProfiles reads profiles.ini files and finds Firefox profiles under a home.
 * parse turns one file's text into Profile values (name, full path, installation label). roots
 * lists the folders to search, with each one's label and sandbox. find reads each root's
 * profiles.ini and keeps only the profiles that stay where that file may point. The later tests
 * build real folders, links, a FIFO and an oversized file in a temporary home. They check that a
 * sandboxed installation's file cannot reach outside its sandbox or stall the search.
 */
#include "system/desktop/FirefoxProfiles.hpp"

#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using FirefoxProfiles::Profile;

TEST(FirefoxProfilesTest, ReadsEveryProfileSectionOfProfilesIni) {
    // This root is only joined to relative paths; nothing here exists on disk.
    const fs::path root = "/home/someone/.mozilla/firefox";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Profile> expected;
    };
    // The expected lists follow file order, not section numbers: Profile1 comes before Profile0.
    // Only [ProfileN] sections yield profiles. CR LF endings and spaces around keys and values are
    // stripped, and a section without Path is dropped. Lines outside any section, comment lines
    // and lines without "=" are ignored.
    const std::vector<Case> cases = {
        {"relative and absolute paths, in file order",
         "[Profile1]\nName=work\nIsRelative=0\nPath=/data/work profile\n\n[Profile0]\nName=default-release\n"
         "IsRelative=1\nPath=abc.default-release\nDefault=1\n",
         {{"work", "/data/work profile", ""}, {"default-release", root / "abc.default-release", ""}}},
        {"install, general and backup sections are not profiles",
         "[Install4F96D1932A9F858E]\nDefault=abc.default\nLocked=1\n[General]\nStartWithLastProfile=1\n"
         "[BackgroundTasksProfiles]\nMozillaBackgroundTask-1=x.default\n[Profile0]\nName=a\nPath=abc."
         "default\n",
         {{"a", root / "abc.default", ""}}},
        {"CR LF line ends and spaces around values",
         "[Profile0]\r\nName = spaced \r\nIsRelative=1\r\nPath=xyz.default\r\n",
         {{"spaced", root / "xyz.default", ""}}},
        {"a section without a path is skipped",
         "[Profile0]\nName=broken\n[Profile1]\nName=ok\nPath=ok.p\n",
         {{"ok", root / "ok.p", ""}}},
        {"an absolute path without IsRelative is taken as written",
         "[Profile0]\nName=x\nPath=/srv/x\n",
         {{"x", "/srv/x", ""}}},
        {"comments and stray lines",
         "; comment\nName=outside\n[Profile0]\n# note\nName=y\nPath=y.p\nnonsense\n",
         {{"y", root / "y.p", ""}}},
        {"nothing", "", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, FirefoxProfiles::parse(row.text, root));
    }
    // The third argument becomes each profile's installation label; without it the label is empty.
    const std::vector<Profile> snap{{"d", root / "d.p", "snap"}};
    EXPECT_EQ(snap, FirefoxProfiles::parse("[Profile0]\nName=d\nPath=d.p\n", root, "snap"));
}

TEST(FirefoxProfilesTest, LooksWhereTheDistributionTheSnapAndTheFlatpakKeepProfiles) {
    // Given the home and a config folder, roots yields five places in a fixed order. Two have no
    // label or sandbox. The snap root's sandbox is the snap's folder. Both flatpak roots share the
    // app's folder as their sandbox.
    const auto roots = FirefoxProfiles::roots("/home/u", "/home/u/.settings");
    std::vector<std::tuple<fs::path, std::string, fs::path>> found;
    for (const auto& root : roots)
        found.emplace_back(root.folder, root.installation, root.sandbox);
    const fs::path flatpak = "/home/u/.var/app/org.mozilla.firefox";
    const std::vector<std::tuple<fs::path, std::string, fs::path>> expected{
        {"/home/u/.mozilla/firefox", "", ""},
        {"/home/u/.settings/mozilla/firefox", "", ""},
        {"/home/u/snap/firefox/common/.mozilla/firefox", "snap", "/home/u/snap/firefox"},
        {flatpak / ".mozilla/firefox", "flatpak", flatpak},
        {flatpak / "config/mozilla/firefox", "flatpak", flatpak},
    };
    EXPECT_EQ(expected, found);
}

TEST(FirefoxProfilesTest, UsesOnlyProfilesThatStayWhereTheirProfilesIniMayPointThem) {
    // Real folders and links in a temporary home. A sandboxed Firefox can write its own profiles.ini,
    // so what it names counts only inside its sandbox; no relative path climbs out of its folder.
    testing::TemporaryHome temporary;
    const fs::path home = temporary.path();
    const fs::path own = home / ".mozilla" / "firefox";
    const fs::path snap = home / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
    const fs::path flatpak = home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox";
    const fs::path outside = home / "elsewhere";
    // These are the folders the profiles.ini files below point at, some inside each root and some
    // outside.
    for (const fs::path& folder :
         {own / "main.default", outside / "kept elsewhere", outside / "climbed", outside / "linked",
          snap / "snap.default", snap / "absolute inside", outside / "from the snap",
          flatpak / "flat.default", home / ".var" / "app" / "org.mozilla.firefox" / "profile beside"})
        fs::create_directories(folder);
    // Two links lead out of the user's own and the snap's folders; the third stays inside the
    // flatpak.
    fs::create_directory_symlink(outside / "linked", own / "link out");
    fs::create_directory_symlink(outside / "linked", snap / "link out");
    fs::create_directory_symlink(flatpak / "flat.default", flatpak / "link in");

    // In the user's own file, the plain relative path and the absolute path elsewhere are kept,
    // since this file is not sandboxed. The ".." path and the link leading out are dropped, so
    // relative paths are checked after links are followed.
    testing::writeFile(own / "profiles.ini",
                       "[Profile0]\nName=main\nIsRelative=1\nPath=main.default\n"
                       "[Profile1]\nName=climbs\nIsRelative=1\nPath=../../elsewhere/climbed\n"
                       "[Profile2]\nName=kept\nIsRelative=0\nPath=" +
                           (outside / "kept elsewhere").string() +
                           "\n"
                           "[Profile3]\nName=link out\nIsRelative=1\nPath=link out\n");
    // In the snap's file, an absolute path outside the sandbox is dropped even though it exists,
    // while one inside is kept. The last path climbs out through "..", so paths are normalised
    // before the check.
    testing::writeFile(
        snap / "profiles.ini",
        "[Profile0]\nName=snap\nIsRelative=1\nPath=snap.default\n"
        "[Profile1]\nName=snap absolute outside\nIsRelative=0\nPath=" +
            (outside / "from the snap").string() +
            "\n"
            "[Profile2]\nName=snap absolute inside\nIsRelative=0\nPath=" +
            (snap / "absolute inside").string() +
            "\n"
            "[Profile3]\nName=snap climbs\nIsRelative=1\nPath=../../../../../elsewhere/climbed\n"
            "[Profile4]\nName=snap link out\nIsRelative=1\nPath=link out\n"
            "[Profile5]\nName=snap absolute with dots\nIsRelative=0\nPath=" +
            (snap / ".." / ".." / ".." / ".." / ".." / "elsewhere" / "from the snap").string() + "\n");
    // In the flatpak's file, an absolute path into the user's own profiles is dropped even though
    // that profile exists.
    testing::writeFile(flatpak / "profiles.ini",
                       "[Profile0]\nName=flat\nIsRelative=1\nPath=flat.default\n"
                       "[Profile1]\nName=own profile from the flatpak\nIsRelative=0\nPath=" +
                           (own / "main.default").string() +
                           "\n"
                           "[Profile2]\nName=beside\nIsRelative=1\nPath=../../profile beside\n"
                           "[Profile3]\nName=link in\nIsRelative=1\nPath=link in\n");

    // Joining the installation label to each name also checks the labels: empty for the user's
    // own, "snap" and "flatpak".
    std::vector<std::string> names;
    for (const Profile& profile : FirefoxProfiles::find(home, home / ".config"))
        names.push_back(profile.name + " " + profile.installation);
    // "link in" resolves to flat.default, already listed; "beside" stays in the flatpak's folder but
    // climbs out of its profiles.ini's.
    EXPECT_EQ((std::vector<std::string>{"main ", "kept ", "snap snap", "snap absolute inside snap",
                                        "flat flatpak"}),
              names);
}

TEST(FirefoxProfilesTest, AProfilesIniThatIsNoFileListsNothingAndNeverHoldsTheSearch) {
    // What a sandboxed Firefox (or anyone) can put at a profiles.ini: a FIFO nobody writes to, a link
    // to a device that never ends, a file far too large. Each lists nothing, at once; the other
    // installations are still read.
    testing::TemporaryHome temporary;
    const fs::path home = temporary.path();
    const fs::path config = home / ".config";
    const auto roots = FirefoxProfiles::roots(home, config);
    enum class Kind { fifo, linkToZero, huge };
    for (const Kind kind : {Kind::fifo, Kind::linkToZero, Kind::huge}) {
        // Each root in turn is the blocked one; every other root gets a normal profiles.ini. Each
        // profile is named after its root's folder, so the expected list follows the order of
        // roots.
        for (const FirefoxProfiles::Root& blocked : roots) {
            SCOPED_TRACE(blocked.folder.string() + " " + std::to_string(static_cast<int>(kind)));
            // Clearing every root's parent folder makes each round start empty; config is cleared
            // too because two roots live under it.
            fs::remove_all(home / ".mozilla");
            fs::remove_all(home / "snap");
            fs::remove_all(home / ".var");
            fs::remove_all(config);
            std::vector<std::string> expected;
            for (const FirefoxProfiles::Root& root : roots) {
                // The blocked root gets its profile folder too, so only its unreadable
                // profiles.ini can account for the missing name.
                fs::create_directories(root.folder / "p.default");
                if (root.folder == blocked.folder)
                    continue;
                testing::writeFile(root.folder / "profiles.ini", "[Profile0]\nName=" + root.folder.string() +
                                                                     "\nIsRelative=1\nPath=p.default\n");
                expected.push_back(root.folder.string());
            }
            const fs::path ini = blocked.folder / "profiles.ini";
            switch (kind) {
            case Kind::fifo:
                // A FIFO with no writer: a plain blocking open for reading waits until a writer
                // appears, so this round finishing shows find does not wait on it.
                ASSERT_EQ(0, ::mkfifo(ini.c_str(), 0600));
                break;
            case Kind::linkToZero:
                // Reading /dev/zero never reaches an end, so the name list can only come back if
                // reading is bounded.
                fs::create_symlink("/dev/zero", ini);
                break;
            case Kind::huge:
                // A valid section is followed by profilesIniLimit newlines, putting the file past
                // the limit by the section's length. The expectation shows the whole file is
                // skipped, valid section included.
                testing::writeFile(ini, "[Profile0]\nName=huge\nIsRelative=1\nPath=p.default\n" +
                                            std::string(FirefoxProfiles::profilesIniLimit, '\n'));
                break;
            }
            std::vector<std::string> names;
            for (const Profile& profile : FirefoxProfiles::find(home, config))
                names.push_back(profile.name);
            EXPECT_EQ(expected, names);
        }
    }
}

TEST(FirefoxProfilesTest, ASandboxsProfilesIniIsReadOnlyWhenItIsNoLinkAndItsProfilesKeepTheirSandbox) {
    testing::TemporaryHome temporary;
    const fs::path home = temporary.path();
    const fs::path own = home / ".mozilla" / "firefox";
    const fs::path snapRoot = home / "snap" / "firefox";
    const fs::path snap = snapRoot / "common" / ".mozilla" / "firefox";
    for (const fs::path& folder : {own / "o.default", snap / "s.default"})
        fs::create_directories(folder);
    // The user's own may live elsewhere behind a link, as kept dotfiles do.
    testing::writeFile(home / "dotfiles" / "profiles.ini",
                       "[Profile0]\nName=own\nIsRelative=0\nPath=" + (own / "o.default").string() + "\n");
    fs::create_symlink(home / "dotfiles" / "profiles.ini", own / "profiles.ini");
    testing::writeFile(snap / "real.ini", "[Profile0]\nName=snap\nIsRelative=1\nPath=s.default\n");
    // A relative link to a file beside it, inside the sandbox, is still refused: only the user's
    // own profile is found below.
    fs::create_symlink("real.ini", snap / "profiles.ini");

    std::vector<Profile> found = FirefoxProfiles::find(home, home / ".config");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("own", found[0].name);
    // A profile from the user's own profiles.ini has an empty sandbox path.
    EXPECT_EQ(fs::path(), found[0].sandbox);

    fs::remove(snap / "profiles.ini");
    // The same text as a plain file makes the snap's profile appear, so the link alone kept it
    // out.
    fs::rename(snap / "real.ini", snap / "profiles.ini");
    found = FirefoxProfiles::find(home, home / ".config");
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ("snap", found[1].name);
    // The sandbox is the snap's folder, several levels above the folder holding its profiles.ini.
    EXPECT_EQ(snapRoot, found[1].sandbox);
}

} // namespace
} // namespace quibex
