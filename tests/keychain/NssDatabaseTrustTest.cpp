// Trust across the user's NSS database and every Firefox profile, in real databases under a temporary
// HOME, each checked with certutil, NSS's own tool.

#include "system/desktop/NssDatabaseTrust.hpp"

#include "support/CertUtil.hpp"
#include "support/ShellCommand.hpp"
#include "support/TemporaryHome.hpp"
#include "support/TestAuthority.hpp"
#include "system/Shell.hpp"
#include "system/host/Paths.hpp"

#include <algorithm>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
namespace NssDatabaseTrust = quibex::NssDatabaseTrust;
namespace support = quibex::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

using support::CertUtil;
using support::runShell;
using support::shellQuoted;

// A word as a displayed command line shows it: quoted only when the shell would read it otherwise.
std::string shellWord(const std::string& word) {
    // An empty word is never plain, so it gets quoted. For example, "sql:/home/u/.pki/nssdb" stays
    // bare, but a path containing "fresh profile" is quoted because of its space.
    const bool plain =
        !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_@%+=:,./-") == std::string::npos;
    return plain ? word : shellQuoted(word);
}

// A HOME with an empty ~/.pki/nssdb (as Chromium leaves it), Firefox profiles of the distribution's
// Firefox (one that has run, one that has not), one of the snap and one of the flatpak, and a root
// "Quibex Root CA" with a namesake that has another key.
class NssDatabaseTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path certificates = home.path() / "certificates";
        fs::create_directories(certificates);
        ca = support::selfSignedCertificate(certificates, "ca", "Quibex Root CA");
        twin = support::selfSignedCertificate(certificates, "twin", "Quibex Root CA");
        userDatabase = home.path() / ".pki" / "nssdb";
        CertUtil(userDatabase).create();

        const fs::path firefox = home.path() / ".mozilla" / "firefox";
        release = firefox / "a1b2c3.default-release";
        CertUtil(release).create();
        // The fresh profile lives outside Firefox's folder, is listed by absolute path
        // (IsRelative=0), has a space in its name and has no database yet.
        fresh = home.path() / "elsewhere" / "fresh profile";
        fs::create_directories(fresh);
        // This profiles.ini uses CRLF line ends and lists Profile1 before Profile0. It also names
        // a removed.gone profile whose folder does not exist, which must not appear among the
        // databases.
        support::writeFile(
            firefox / "profiles.ini",
            "[Install4F96D1932A9F858E]\r\nDefault=a1b2c3.default-release\r\n\r\n"
            "[Profile1]\r\nName=fresh\r\nIsRelative=0\r\nPath=" +
                fresh.string() +
                "\r\n\r\n"
                "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=a1b2c3.default-release\r\n"
                "Default=1\r\n\r\n[Profile2]\r\nName=gone\r\nIsRelative=1\r\nPath=removed.gone\r\n\r\n"
                "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n");
        // Recent Firefox lists a new user's profiles under ~/.config; one entry there repeats a
        // profile already listed above.
        const fs::path xdgRoot = home.path() / ".config" / "mozilla" / "firefox";
        esr = xdgRoot / "e5f6.default-esr";
        CertUtil(esr).create();
        // The second entry points at the release profile by absolute path with a trailing slash.
        // The release profile must still be listed once (see
        // FindsTheUserDatabaseAndEveryFirefoxProfileThatExists).
        support::writeFile(xdgRoot / "profiles.ini",
                           "[Profile0]\nName=default-esr\nIsRelative=1\nPath=e5f6.default-esr\n"
                           "[Profile1]\nName=again\nIsRelative=0\nPath=" +
                               release.string() + "/\n");
        const fs::path snapRoot = home.path() / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
        snap = snapRoot / "s1.default";
        CertUtil(snap).create();
        support::writeFile(snapRoot / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=s1.default\n");
        const fs::path flatpakRoot =
            home.path() / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox";
        flatpak = flatpakRoot / "f1.default";
        CertUtil(flatpak).create();
        support::writeFile(flatpakRoot / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=f1.default\n");

        // The database list is computed once here. Tests that later replace or empty a folder
        // still pass this same list to trust, untrust and state.
        databases = NssDatabaseTrust::desktopDatabases(home.path(), home.path() / ".config",
                                                       quibex::Paths::nssDatabase());
    }

    // Folders come out in discovery order, which is the order the expected command lines are built
    // in.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> result;
        for (const auto& database : databases)
            result.push_back(database.folder);
        return result;
    }

    // The lines each call reported to the command observer.
    std::vector<std::string> reported(const std::function<void()>& work) {
        std::vector<std::string> lines;
        // The observer only receives lines while the scope object lives, so exactly the lines from
        // work() are collected.
        quibex::Shell::ObserverScope scope([&](const std::string& line) { lines.push_back(line); });
        work();
        return lines;
    }

    support::TemporaryHome home;
    fs::path ca, twin, userDatabase, release, fresh, esr, snap, flatpak;
    std::vector<NssDatabaseTrust::Database> databases;
};

TEST_F(NssDatabaseTrustTest, FindsTheUserDatabaseAndEveryFirefoxProfileThatExists) {
    // Expected order: the user database, then ~/.mozilla/firefox profiles in file order (Profile1
    // before Profile0), then ~/.config, snap and flatpak. The missing and duplicate entries are
    // gone, and each sandboxed profile carries its sandbox root as a third field.
    EXPECT_THAT(
        databases,
        ElementsAre(NssDatabaseTrust::Database{"your NSS database", userDatabase},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cfresh\u201D", fresh},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault-release\u201D", release},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault-esr\u201D", esr},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault\u201D (snap)", snap,
                                               home.path() / "snap" / "firefox"},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault\u201D (flatpak)", flatpak,
                                               home.path() / ".var" / "app" / "org.mozilla.firefox"}));
}

// A sandboxed Firefox can change its own profile at any time, also after the helper looked: its
// database is used only when the folder opened is still inside the sandbox and its files are its own.
// Whatever it points the helper at instead (here another database of the user's) is left untouched.
enum class SandboxTrick { linkedCert9, hardLinkedKey4, profileSwappedForLink, folderAboveSwappedForLink };

class SandboxedProfileTest : public NssDatabaseTrustTest, public ::testing::WithParamInterface<SandboxTrick> {
protected:
    void arrange() {
        // The target is a real database of the user's outside the snap. Each case below then makes
        // some part of the snap profile lead into it.
        CertUtil(target).create();
        const fs::path snapRoot = snap.parent_path();
        switch (GetParam()) {
        // The profile's cert9.db becomes a symlink to the target's cert9.db.
        case SandboxTrick::linkedCert9:
            fs::rename(snap / "cert9.db", home.path() / "moved.db");
            fs::create_symlink(target / "cert9.db", snap / "cert9.db");
            break;
        // The profile's key4.db becomes a hard link to the target's key4.db, so no symlink is
        // involved.
        case SandboxTrick::hardLinkedKey4:
            fs::remove(snap / "key4.db");
            fs::create_hard_link(target / "key4.db", snap / "key4.db");
            break;
        // The whole profile folder becomes a symlink to the target.
        case SandboxTrick::profileSwappedForLink:
            fs::rename(snap, home.path() / "moved profile");
            fs::create_directory_symlink(target, snap);
            break;
        // The folder above the profile becomes a symlink to a folder outside the sandbox, whose
        // entry with the profile's name links to the target.
        case SandboxTrick::folderAboveSwappedForLink:
            fs::rename(snapRoot, home.path() / "moved root");
            fs::create_directories(home.path() / "outside root");
            fs::create_directory_symlink(target, home.path() / "outside root" / snap.filename());
            fs::create_directory_symlink(home.path() / "outside root", snapRoot);
            break;
        }
    }
    fs::path target = home.path() / "not the snap's";
};

std::string trickName(const ::testing::TestParamInfo<SandboxTrick>& info) {
    switch (info.param) {
    case SandboxTrick::linkedCert9:
        return "LinkedCert9";
    case SandboxTrick::hardLinkedKey4:
        return "HardLinkedKey4";
    case SandboxTrick::profileSwappedForLink:
        return "ProfileSwapped";
    case SandboxTrick::folderAboveSwappedForLink:
        return "FolderAboveSwapped";
    }
    return "Unknown";
}

TEST_P(SandboxedProfileTest, ItsDatabaseIsChangedOnlyWhenItIsTheCheckedFolderWithItsOwnFiles) {
    arrange();
    try {
        // Trust must fail and name the snap profile, yet still change the other databases, as the
        // checks on the user and flatpak databases show.
        NssDatabaseTrust::trust(ca, databases, "C,,");
        ADD_FAILURE() << "trust did not fail";
    } catch (const NssDatabaseTrust::Failure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("Firefox profile \u201Cdefault\u201D (snap)"));
    }
    EXPECT_THAT(CertUtil(target).listLines(), IsEmpty());
    EXPECT_THAT(CertUtil(userDatabase).listLines(), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(CertUtil(flatpak).listLines(), ElementsAre("Quibex Root CA [C,,]"));

    // Trusted where it points, it still counts as lacking in the snap; removing leaves it there.
    CertUtil(target).add(ca, "Quibex Root CA", "C,,");
    // state reports the snap profile as lacking, even though its path now leads to a database that
    // holds the root.
    EXPECT_THAT(NssDatabaseTrust::state(ca, databases).lacking,
                ElementsAre("Firefox profile \u201Cdefault\u201D (snap)"));
    // Untrust fails on the snap profile but still removes the root from the user database, and the
    // target keeps its entry.
    EXPECT_THROW(NssDatabaseTrust::untrust(ca, databases), NssDatabaseTrust::Failure);
    EXPECT_THAT(CertUtil(target).listLines(), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(CertUtil(userDatabase).listLines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tricks, SandboxedProfileTest,
                         ::testing::Values(SandboxTrick::linkedCert9, SandboxTrick::hardLinkedKey4,
                                           SandboxTrick::profileSwappedForLink,
                                           SandboxTrick::folderAboveSwappedForLink),
                         trickName);

TEST_F(NssDatabaseTrustTest, TrustAddsTheRootForTlsServersOnlyEverywhereAndSaysHowByHand) {
    // The snap profile starts with "CT,C,C". After trust, every database must list exactly "C,,".
    CertUtil(snap).add(ca, "Quibex Root CA", "CT,C,C"); // an earlier, broader trust is narrowed
    EXPECT_FALSE(NssDatabaseTrust::state(ca, databases).trusted());

    // Each database reports one certutil command, in order, which the user could run by hand to
    // make the same change.
    const auto lines = reported([&] { NssDatabaseTrust::trust(ca, databases, "C,,"); });
    std::vector<std::string> expected;
    for (const fs::path& folder : folders()) {
        SCOPED_TRACE(folder);
        EXPECT_THAT(CertUtil(folder).listLines(), ElementsAre("Quibex Root CA [C,,]"));
        EXPECT_EQ(CertUtil(folder).certificates(), support::pemBodiesOf(ca));
        // The whole sql: path is quoted only when needed, for example for the fresh profile
        // because of its space.
        expected.push_back("certutil -d " + shellWord("sql:" + folder.string()) +
                           " -A -n 'Quibex Root CA' -t C,, -i " + shellWord(ca.string()));
    }
    EXPECT_EQ(lines, expected);
    const auto state = NssDatabaseTrust::state(ca, databases);
    EXPECT_TRUE(state.trusted());
    EXPECT_THAT(state.lacking, IsEmpty());
    // Every database counts as trusting, one entry per database.
    EXPECT_EQ(state.trusting.size(), databases.size());

    // Again is harmless.
    NssDatabaseTrust::trust(ca, databases, "C,,");
    EXPECT_THAT(CertUtil(release).listLines(), ElementsAre("Quibex Root CA [C,,]"));
}

TEST_F(NssDatabaseTrustTest, APartlyTrustedStateNamesThePlacesThatLackIt) {
    NssDatabaseTrust::trust(ca, databases, "C,,");
    // The snap profile loses the root. The release profile gets it back with trust ",C,", which
    // does not count as the "C,," asked for.
    runShell("certutil -D -d " + shellQuoted("sql:" + snap.string()) + " -n 'Quibex Root CA'");
    CertUtil(release).add(ca, "Quibex Root CA", ",,"); // there, but trusted for nothing
    runShell("certutil -M -d " + shellQuoted("sql:" + release.string()) + " -n 'Quibex Root CA' -t ,C,");

    const auto state = NssDatabaseTrust::state(ca, databases);
    EXPECT_FALSE(state.trusted());
    EXPECT_THAT(state.lacking, ElementsAre("Firefox profile \u201Cdefault-release\u201D",
                                           "Firefox profile \u201Cdefault\u201D (snap)"));
    EXPECT_THAT(state.trusting, ElementsAre("your NSS database", "Firefox profile \u201Cfresh\u201D",
                                            "Firefox profile \u201Cdefault-esr\u201D",
                                            "Firefox profile \u201Cdefault\u201D (flatpak)"));
    // A CA file that does not exist makes state report not trusted rather than throw.
    EXPECT_FALSE(NssDatabaseTrust::state(home.path() / "missing.pem", databases).trusted());
}

TEST_F(NssDatabaseTrustTest, RemoveTrustTakesOutExactlyTheRootAndLeavesItsNamesake) {
    // The twin takes the nickname in the release profile first, so there the CA is stored as "#2".
    CertUtil(release).add(twin, "Quibex Root CA", "C,,");
    NssDatabaseTrust::trust(ca, databases, "C,,");
    EXPECT_THAT(CertUtil(release).listLines(),
                UnorderedElementsAre("Quibex Root CA [C,,]", "Quibex Root CA #2 [C,,]"));

    const auto lines = reported([&] { NssDatabaseTrust::untrust(ca, databases); });
    std::vector<std::string> expected;
    for (const fs::path& folder : folders()) {
        // Removal addresses whatever nickname the CA has in each database: "#2" in the release
        // profile and the plain name everywhere else.
        const std::string nickname = folder == release ? "'Quibex Root CA #2'" : "'Quibex Root CA'";
        expected.push_back("certutil -d " + shellWord("sql:" + folder.string()) + " -D -n " + nickname);
    }
    EXPECT_EQ(lines, expected);
    for (const fs::path& folder : folders()) {
        SCOPED_TRACE(folder);
        if (folder == release) {
            EXPECT_THAT(CertUtil(folder).listLines(), ElementsAre("Quibex Root CA [C,,]"));
            EXPECT_EQ(CertUtil(folder).certificates(), support::pemBodiesOf(twin));
        } else {
            EXPECT_THAT(CertUtil(folder).listLines(), IsEmpty());
        }
    }
    EXPECT_THAT(NssDatabaseTrust::state(ca, databases).trusting, IsEmpty());

    // Nothing left to remove: nothing is reported and no database is created.
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    EXPECT_THAT(reported([&] { NssDatabaseTrust::untrust(ca, databases); }), IsEmpty());
    EXPECT_FALSE(fs::exists(fresh / "cert9.db"));
}

TEST_F(NssDatabaseTrustTest, APasswordProtectedProfileFailsWithoutAskingAndTheOthersAreChanged) {
    const fs::path passwordFile = home.path() / "password";
    support::writeFile(passwordFile, "primary password\n");
    // The snap profile is replaced by a database that needs the password file to open.
    fs::remove_all(snap);
    CertUtil(snap).create(passwordFile.string());

    try {
        NssDatabaseTrust::trust(ca, databases, "C,,");
        ADD_FAILURE() << "no failure";
    } catch (const NssDatabaseTrust::Failure& failure) {
        // The message names the database and its folder. It points to the reported certutil line,
        // which makes the change and asks for the password.
        EXPECT_EQ(
            std::string(failure.what()),
            "Firefox profile \u201Cdefault\u201D (snap) (" + snap.string() +
                ") is protected by a password; the helper does not ask for it, so it was left as it was. "
                "The command above makes the change there and asks for the password.");
    }
    EXPECT_THAT(CertUtil(snap).listLines(), IsEmpty());
    EXPECT_THAT(CertUtil(release).listLines(), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(NssDatabaseTrust::state(ca, databases).lacking,
                ElementsAre("Firefox profile \u201Cdefault\u201D (snap)"));

    // Untrust fails on the locked snap profile but still removes the root from the release
    // profile.
    CertUtil(snap).add(ca, "Quibex Root CA", "C,,", passwordFile.string());
    EXPECT_THROW(NssDatabaseTrust::untrust(ca, databases), NssDatabaseTrust::Failure);
    EXPECT_THAT(CertUtil(snap).listLines(), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(CertUtil(release).listLines(), IsEmpty());
}

TEST_F(NssDatabaseTrustTest, AnotherWriterAtTheSameTimeLosesNothing) {
    // A browser holding the database open and writing to it: certutil adds certificates in a loop while
    // the helper trusts and removes its root; every one of the other writer's certificates survives.
    const fs::path others = home.path() / "others";
    fs::create_directories(others);
    // The six adds are chained with && and end in "true", so the chain's exit status is 0 only if
    // every add succeeded. Stderr is merged so the output explains a failure.
    std::string loop;
    for (int i = 0; i < 6; ++i) {
        support::selfSignedCertificate(others, std::to_string(i), "Other" + std::to_string(i), false);
        loop += "certutil -A -d " + shellQuoted("sql:" + release.string()) + " -n Other" + std::to_string(i) +
                " -t P,, -i " + shellQuoted((others / (std::to_string(i) + ".pem")).string()) + " && ";
    }
    // popen starts the writer without waiting, so its adds run during the trust and untrust rounds
    // below.
    FILE* writer = ::popen(("(" + loop + "true) 2>&1").c_str(), "r");
    ASSERT_NE(writer, nullptr);
    for (int round = 0; round < 3; ++round) {
        NssDatabaseTrust::trust(ca, databases, "C,,");
        NssDatabaseTrust::untrust(ca, databases);
    }
    NssDatabaseTrust::trust(ca, databases, "C,,");
    char buffer[4096];
    std::string output;
    // Reading to end of file waits for the writer to finish before pclose collects its exit
    // status.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, writer))
        output.append(buffer, got);
    ASSERT_EQ(::pclose(writer), 0) << output;

    std::vector<std::string> expected{"Quibex Root CA [C,,]"};
    for (int i = 0; i < 6; ++i)
        expected.push_back("Other" + std::to_string(i) + " [P,,]");
    // The release profile must hold the root plus all six of the writer's certificates, so neither
    // writer lost the other's changes.
    EXPECT_THAT(CertUtil(release).listLines(),
                UnorderedElementsAre(expected[0], expected[1], expected[2], expected[3], expected[4],
                                     expected[5], expected[6]));
}

} // namespace
