#include "system/platform/FirefoxProfiles.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using FirefoxProfiles::Profile;

TEST(FirefoxProfilesTest, ReadsEveryProfileSectionOfProfilesIni) {
    const fs::path root = "/home/someone/.mozilla/firefox";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Profile> expected;
    };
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
    const std::vector<Profile> snap{{"d", root / "d.p", "snap"}};
    EXPECT_EQ(snap, FirefoxProfiles::parse("[Profile0]\nName=d\nPath=d.p\n", root, "snap"));
}

TEST(FirefoxProfilesTest, LooksWhereTheDistributionTheSnapAndTheFlatpakKeepProfiles) {
    const auto roots = FirefoxProfiles::roots("/home/u", "/home/u/.settings");
    std::vector<std::pair<fs::path, std::string>> found;
    for (const auto& root : roots)
        found.emplace_back(root.folder, root.installation);
    const std::vector<std::pair<fs::path, std::string>> expected{
        {"/home/u/.mozilla/firefox", ""},
        {"/home/u/.settings/mozilla/firefox", ""},
        {"/home/u/snap/firefox/common/.mozilla/firefox", "snap"},
        {"/home/u/.var/app/org.mozilla.firefox/.mozilla/firefox", "flatpak"},
        {"/home/u/.var/app/org.mozilla.firefox/config/mozilla/firefox", "flatpak"},
    };
    EXPECT_EQ(expected, found);
}

} // namespace
} // namespace quibex
