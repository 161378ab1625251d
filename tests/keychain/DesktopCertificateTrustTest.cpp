/*
 * Checks the sentence DesktopCertificateTrust gives about which programs a certificate change
 * reaches, and how many databases it would change. Each case writes a Firefox profiles.ini under a
 * temporary HOME and creates only the listed profile folders, so a profile named in the file whose
 * folder is absent must drop out of both the sentence and the database list. The case names show
 * that one profile is named with "profile" and several with "profiles", listed in file order.
 */
#include "system/desktop/DesktopCertificateTrust.hpp"

#include "support/TemporaryHome.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

TEST(DesktopCertificateTrustTest, SaysWhatTheChangeReachesFromTheProfilesFound) {
    testing::TemporaryHome home;
    const DesktopCertificateTrust trust(home.path(), home.path() / ".config", home.path() / ".pki" / "nssdb");
    const fs::path firefox = home.path() / ".mozilla" / "firefox";
    const std::string tail = " Command-line programs get it through the quibex command.";
    struct Case {
        const char* name;
        std::string profiles;
        std::vector<std::string> folders;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no Firefox profile",
         "",
         {},
         "Lets Chrome, Chromium and other programs that read your NSS certificate database accept Quibex's "
         "mocked "
         "HTTPS responses. No Firefox profile was found." +
             tail},
        {"one profile",
         "[Profile0]\nName=default-esr\nPath=a.default-esr\n",
         {"a.default-esr"},
         "Lets Chrome, Chromium, Firefox (profile \u201Cdefault-esr\u201D) and other programs that read NSS "
         "certificate databases accept Quibex's mocked HTTPS responses." +
             tail},
        {"two profiles, one of them listed but gone",
         "[Profile0]\nName=work\nPath=w.p\n[Profile1]\nName=gone\nPath=g.p\n[Profile2]\nName=home\nPath=h."
         "p\n",
         {"w.p", "h.p"},
         "Lets Chrome, Chromium, Firefox (profiles \u201Cwork\u201D, \u201Chome\u201D) and other programs "
         "that read "
         "NSS certificate databases accept Quibex's mocked HTTPS responses." +
             tail},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clearing the Firefox folder for each row keeps folders from an earlier case from
        // counting as profiles found in this one.
        fs::remove_all(firefox);
        fs::create_directories(firefox);
        testing::writeFile(firefox / "profiles.ini", row.profiles);
        for (const std::string& folder : row.folders)
            fs::create_directories(firefox / folder);
        EXPECT_EQ(row.expected, trust.reach());
        // There is one database more than there are profile folders, for the user's own NSS
        // database. In the third case, two folders give 3.
        EXPECT_EQ(row.folders.size() + 1, trust.databases().size());
    }
}

} // namespace
} // namespace quibex
