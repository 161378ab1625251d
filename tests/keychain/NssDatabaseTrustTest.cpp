// Trust across the user's NSS database and every Firefox profile, in real databases under a temporary
// HOME, each checked with certutil, NSS's own tool.

#include "system/NssDatabaseTrust.hpp"

#include "support/TemporaryHome.hpp"
#include "system/Shell.hpp"
#include "system/platform/Paths.hpp"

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

std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// A word as a displayed command line shows it: quoted only when the shell would read it otherwise.
std::string shellWord(const std::string& word) {
    const bool plain =
        !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_@%+=:,./-") == std::string::npos;
    return plain ? word : quoted(word);
}

std::string run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start: " + command);
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

// "nickname [flags]" for every certificate certutil lists in a database folder.
std::vector<std::string> listed(const fs::path& folder) {
    std::vector<std::string> rows;
    std::istringstream lines(run("certutil -L -d " + quoted("sql:" + folder.string())));
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(" \r") + 1);
        const std::size_t gap = line.find_last_of(' ');
        if (gap == std::string::npos || std::count(line.begin() + gap, line.end(), ',') != 2 ||
            line.find("SSL,S/MIME") != std::string::npos)
            continue;
        std::string nickname = line.substr(0, gap);
        nickname.erase(nickname.find_last_not_of(' ') + 1);
        rows.push_back(nickname + " [" + line.substr(gap + 1) + "]");
    }
    return rows;
}

// The SHA-256 fingerprints of every certificate in a database, read through certutil's PEM output.
std::set<std::string> fingerprints(const fs::path& folder) {
    std::set<std::string> found;
    std::set<std::string> nicknames;
    for (const std::string& row : listed(folder))
        nicknames.insert(row.substr(0, row.rfind(" [")));
    for (const std::string& nickname : nicknames) {
        const std::string pem =
            run("certutil -L -d " + quoted("sql:" + folder.string()) + " -a -n " + quoted(nickname));
        std::size_t at = 0;
        while ((at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
            const std::size_t end = pem.find("-----END CERTIFICATE-----", at) + 25;
            const std::string one = pem.substr(at, end - at) + "\n";
            found.insert(run("printf '%s' " + quoted(one) + " | openssl x509 -noout -fingerprint -sha256"));
            at = end;
        }
    }
    return found;
}

std::string fingerprint(const fs::path& pem) {
    return run("openssl x509 -noout -fingerprint -sha256 -in " + quoted(pem.string()));
}

void createDatabase(const fs::path& folder, const std::string& passwordFile = "") {
    fs::create_directories(folder);
    run("certutil -N -d " + quoted("sql:" + folder.string()) +
        (passwordFile.empty() ? " --empty-password" : " -f " + quoted(passwordFile)));
}

void addWithCertutil(const fs::path& folder, const fs::path& pem, const std::string& nickname,
                     const std::string& flags, const std::string& passwordFile = "") {
    run("certutil -A -d " + quoted("sql:" + folder.string()) + " -n " + quoted(nickname) + " -t " +
        quoted(flags) + " -i " + quoted(pem.string()) +
        (passwordFile.empty() ? "" : " -f " + quoted(passwordFile)) + " </dev/null");
}

// A HOME with an empty ~/.pki/nssdb (as Chromium leaves it), Firefox profiles of the distribution's
// Firefox (one that has run, one that has not), one of the snap and one of the flatpak, and a root
// "Quibex Root CA" with a namesake that has another key.
class NssDatabaseTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path certificates = home.path() / "certificates";
        fs::create_directories(certificates);
        ca = makeRoot(certificates / "ca");
        twin = makeRoot(certificates / "twin");
        userDatabase = home.path() / ".pki" / "nssdb";
        createDatabase(userDatabase);

        const fs::path firefox = home.path() / ".mozilla" / "firefox";
        release = firefox / "a1b2c3.default-release";
        createDatabase(release);
        fresh = home.path() / "elsewhere" / "fresh profile";
        fs::create_directories(fresh);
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
        createDatabase(esr);
        support::writeFile(xdgRoot / "profiles.ini",
                           "[Profile0]\nName=default-esr\nIsRelative=1\nPath=e5f6.default-esr\n"
                           "[Profile1]\nName=again\nIsRelative=0\nPath=" +
                               release.string() + "/\n");
        const fs::path snapRoot = home.path() / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
        snap = snapRoot / "s1.default";
        createDatabase(snap);
        support::writeFile(snapRoot / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=s1.default\n");
        const fs::path flatpakRoot =
            home.path() / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox";
        flatpak = flatpakRoot / "f1.default";
        createDatabase(flatpak);
        support::writeFile(flatpakRoot / "profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=f1.default\n");

        databases = NssDatabaseTrust::desktopDatabases(home.path(), home.path() / ".config",
                                                       quibex::Paths::nssDatabase());
    }

    static fs::path makeRoot(const fs::path& stem) {
        const fs::path pem = stem.string() + ".pem";
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout " +
            quoted(stem.string() + ".key") + " -out " + quoted(pem.string()) +
            " -subj '/CN=Quibex Root CA/O=Quibex' -addext basicConstraints=critical,CA:TRUE");
        return pem;
    }

    std::vector<fs::path> folders() const {
        std::vector<fs::path> result;
        for (const auto& database : databases)
            result.push_back(database.folder);
        return result;
    }

    // The lines each call reported to the command observer.
    std::vector<std::string> reported(const std::function<void()>& work) {
        std::vector<std::string> lines;
        quibex::Shell::ObserverScope scope([&](const std::string& line) { lines.push_back(line); });
        work();
        return lines;
    }

    support::TemporaryHome home;
    fs::path ca, twin, userDatabase, release, fresh, esr, snap, flatpak;
    std::vector<NssDatabaseTrust::Database> databases;
};

TEST_F(NssDatabaseTrustTest, FindsTheUserDatabaseAndEveryFirefoxProfileThatExists) {
    EXPECT_THAT(
        databases,
        ElementsAre(NssDatabaseTrust::Database{"your NSS database", userDatabase},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cfresh\u201D", fresh},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault-release\u201D", release},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault-esr\u201D", esr},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault\u201D (snap)", snap},
                    NssDatabaseTrust::Database{"Firefox profile \u201Cdefault\u201D (flatpak)", flatpak}));
}

TEST_F(NssDatabaseTrustTest, TrustAddsTheRootForTlsServersOnlyEverywhereAndSaysHowByHand) {
    addWithCertutil(snap, ca, "Quibex Root CA", "CT,C,C"); // an earlier, broader trust is narrowed
    EXPECT_FALSE(NssDatabaseTrust::state(ca, databases).trusted());

    const auto lines = reported([&] { NssDatabaseTrust::trust(ca, databases, "C,,"); });
    std::vector<std::string> expected;
    for (const fs::path& folder : folders()) {
        SCOPED_TRACE(folder);
        EXPECT_THAT(listed(folder), ElementsAre("Quibex Root CA [C,,]"));
        EXPECT_EQ(fingerprints(folder), std::set<std::string>{fingerprint(ca)});
        expected.push_back("certutil -d " + shellWord("sql:" + folder.string()) +
                           " -A -n 'Quibex Root CA' -t C,, -i " + shellWord(ca.string()));
    }
    EXPECT_EQ(lines, expected);
    const auto state = NssDatabaseTrust::state(ca, databases);
    EXPECT_TRUE(state.trusted());
    EXPECT_THAT(state.lacking, IsEmpty());
    EXPECT_EQ(state.trusting.size(), databases.size());

    // Again is harmless.
    NssDatabaseTrust::trust(ca, databases, "C,,");
    EXPECT_THAT(listed(release), ElementsAre("Quibex Root CA [C,,]"));
}

TEST_F(NssDatabaseTrustTest, APartlyTrustedStateNamesThePlacesThatLackIt) {
    NssDatabaseTrust::trust(ca, databases, "C,,");
    run("certutil -D -d " + quoted("sql:" + snap.string()) + " -n 'Quibex Root CA'");
    addWithCertutil(release, ca, "Quibex Root CA", ",,"); // there, but trusted for nothing
    run("certutil -M -d " + quoted("sql:" + release.string()) + " -n 'Quibex Root CA' -t ,C,");

    const auto state = NssDatabaseTrust::state(ca, databases);
    EXPECT_FALSE(state.trusted());
    EXPECT_THAT(state.lacking, ElementsAre("Firefox profile \u201Cdefault-release\u201D",
                                           "Firefox profile \u201Cdefault\u201D (snap)"));
    EXPECT_THAT(state.trusting, ElementsAre("your NSS database", "Firefox profile \u201Cfresh\u201D",
                                            "Firefox profile \u201Cdefault-esr\u201D",
                                            "Firefox profile \u201Cdefault\u201D (flatpak)"));
    EXPECT_FALSE(NssDatabaseTrust::state(home.path() / "missing.pem", databases).trusted());
}

TEST_F(NssDatabaseTrustTest, RemoveTrustTakesOutExactlyTheRootAndLeavesItsNamesake) {
    addWithCertutil(release, twin, "Quibex Root CA", "C,,");
    NssDatabaseTrust::trust(ca, databases, "C,,");
    EXPECT_THAT(listed(release), UnorderedElementsAre("Quibex Root CA [C,,]", "Quibex Root CA #2 [C,,]"));

    const auto lines = reported([&] { NssDatabaseTrust::untrust(ca, databases); });
    std::vector<std::string> expected;
    for (const fs::path& folder : folders()) {
        const std::string nickname = folder == release ? "'Quibex Root CA #2'" : "'Quibex Root CA'";
        expected.push_back("certutil -d " + shellWord("sql:" + folder.string()) + " -D -n " + nickname);
    }
    EXPECT_EQ(lines, expected);
    for (const fs::path& folder : folders()) {
        SCOPED_TRACE(folder);
        if (folder == release) {
            EXPECT_THAT(listed(folder), ElementsAre("Quibex Root CA [C,,]"));
            EXPECT_EQ(fingerprints(folder), std::set<std::string>{fingerprint(twin)});
        } else {
            EXPECT_THAT(listed(folder), IsEmpty());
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
    fs::remove_all(snap);
    createDatabase(snap, passwordFile.string());

    try {
        NssDatabaseTrust::trust(ca, databases, "C,,");
        ADD_FAILURE() << "no failure";
    } catch (const NssDatabaseTrust::Failure& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            "Firefox profile \u201Cdefault\u201D (snap) (" + snap.string() +
                ") is protected by a password; the helper does not ask for it, so it was left as it was. "
                "The command above makes the change there and asks for the password.");
    }
    EXPECT_THAT(listed(snap), IsEmpty());
    EXPECT_THAT(listed(release), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(NssDatabaseTrust::state(ca, databases).lacking,
                ElementsAre("Firefox profile \u201Cdefault\u201D (snap)"));

    addWithCertutil(snap, ca, "Quibex Root CA", "C,,", passwordFile.string());
    EXPECT_THROW(NssDatabaseTrust::untrust(ca, databases), NssDatabaseTrust::Failure);
    EXPECT_THAT(listed(snap), ElementsAre("Quibex Root CA [C,,]"));
    EXPECT_THAT(listed(release), IsEmpty());
}

TEST_F(NssDatabaseTrustTest, AnotherWriterAtTheSameTimeLosesNothing) {
    // A browser holding the database open and writing to it: certutil adds certificates in a loop while
    // the helper trusts and removes its root; every one of the other writer's certificates survives.
    const fs::path others = home.path() / "others";
    fs::create_directories(others);
    std::string loop;
    for (int i = 0; i < 6; ++i) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout " +
            quoted((others / (std::to_string(i) + ".key")).string()) + " -out " +
            quoted((others / (std::to_string(i) + ".pem")).string()) + " -subj /CN=Other" +
            std::to_string(i));
        loop += "certutil -A -d " + quoted("sql:" + release.string()) + " -n Other" + std::to_string(i) +
                " -t P,, -i " + quoted((others / (std::to_string(i) + ".pem")).string()) + " && ";
    }
    FILE* writer = ::popen(("(" + loop + "true) 2>&1").c_str(), "r");
    ASSERT_NE(writer, nullptr);
    for (int round = 0; round < 3; ++round) {
        NssDatabaseTrust::trust(ca, databases, "C,,");
        NssDatabaseTrust::untrust(ca, databases);
    }
    NssDatabaseTrust::trust(ca, databases, "C,,");
    char buffer[4096];
    std::string output;
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, writer))
        output.append(buffer, got);
    ASSERT_EQ(::pclose(writer), 0) << output;

    std::vector<std::string> expected{"Quibex Root CA [C,,]"};
    for (int i = 0; i < 6; ++i)
        expected.push_back("Other" + std::to_string(i) + " [P,,]");
    EXPECT_THAT(listed(release), UnorderedElementsAre(expected[0], expected[1], expected[2], expected[3],
                                                      expected[4], expected[5], expected[6]));
}

} // namespace
