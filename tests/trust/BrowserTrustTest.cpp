// Real browsers, headless, in a temporary HOME: a site signed by Quibex's root is accepted after
// Trust and rejected after Remove Trust, while sites of other roots keep their verdicts. A browser
// that is not installed is skipped, and the run says so.

#include "PythonServer.hpp"
#include "support/CertUtil.hpp"
#include "support/ChildProcess.hpp"
#include "support/ShellCommand.hpp"
#include "support/TemporaryHome.hpp"
#include "support/TestAuthority.hpp"
#include "system/desktop/NssDatabaseTrust.hpp"
#include "system/host/Paths.hpp"

#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Looks only in three fixed folders, not along PATH, and returns the first file there that this
// process may execute; an empty result is what makes a test below skip itself.
std::optional<std::string> installed(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// Three sites on 127.0.0.1: one signed by Quibex's root, one by a root the user already trusts, one
// by a root nobody trusts; and a plain page that shows one image from each, so that a single visit
// tells which of the three the browser accepted (a rejected site never gets a request).
class BrowserTrust : public ::testing::Test {
protected:
    // Clears the XDG folder variables and every spelling of the proxy variables in the temporary
    // HOME, then points XDG_CONFIG_HOME at its .config folder, the same folder databases() passes
    // on, so the browsers and the database search agree on one config location.
    void SetUp() override {
        home.unsetEnvironment("XDG_CONFIG_HOME");
        home.unsetEnvironment("XDG_CACHE_HOME");
        for (const char* name :
             {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"})
            home.unsetEnvironment(name);
        home.setEnvironment("XDG_CONFIG_HOME", (home.path() / ".config").string());
    }

    // The NSS trust flags C,, make the other root a trusted issuer of TLS server certificates and
    // nothing more, so each browser starts out accepting the other site; the stranger root is
    // never added anywhere.
    void trustOtherRootIn(const fs::path& database) {
        CertUtil(database).add(otherRoot.certificate(), "Other Root CA", "C,,");
    }

    std::string pageFor(const std::string& visit) const {
        std::string url = "http://127.0.0.1:" + std::to_string(page.port()) + "/page?";
        for (const auto* site : {&quibexSite, &otherSite, &strangerSite})
            url += "src=https://localhost:" + std::to_string(site->port()) + "/" + visit + "&";
        return url;
    }

    // Which sites served the visit's image: "quibex", "other", "stranger".
    std::vector<std::string> accepted(const std::string& visit) const {
        std::vector<std::string> names;
        for (const auto& [name, site] : {std::pair{"quibex", &quibexSite}, std::pair{"other", &otherSite},
                                         std::pair{"stranger", &strangerSite}}) {
            // A site counts as accepted when its server reported serving this visit's path;
            // because every visit uses a new name, requests from earlier visits are not counted,
            // and the fixed order of this list is what ElementsAre in the tests relies on.
            if (!site->lines("served /" + visit).empty())
                names.emplace_back(name);
        }
        return names;
    }

    // Runs a browser to its end with its output in a file, so helpers it leaves behind hold no pipe.
    void runBrowser(const std::vector<std::string>& words) const {
        // The shell first sends all output to browser.log and then replaces itself with timeout,
        // which stops the browser after 150 seconds and kills it 5 seconds later if it lingers;
        // every word is shell-quoted so paths with spaces survive, and the 180-second bound of
        // runProgram outlasts the timeout.
        std::string command =
            "exec >" + shellQuoted((home.path() / "browser.log").string()) + " 2>&1; exec timeout -k 5 150";
        for (const std::string& word : words)
            command += " " + shellQuoted(word);
        const ProgramResult result = runProgram({"/bin/sh", "-c", command}, std::chrono::seconds(180));
        // Any nonzero status, including the one timeout gives when it expires, fails here with the
        // browser's log; as an ASSERT in a helper it returns only from this function, not from the
        // test.
        ASSERT_EQ(0, result.status) << readFile(home.path() / "browser.log");
    }

    // Asked anew on every call, so a Firefox profile created during a test is found; the temporary
    // HOME and its .config folder are passed explicitly, along with Paths::nssDatabase().
    std::vector<NssDatabaseTrust::Database> databases() const {
        return NssDatabaseTrust::desktopDatabases(home.path(), home.path() / ".config", Paths::nssDatabase());
    }

    // Members are built in declaration order, so home must come first: the authorities keep their
    // files under its path, the site certificates need their authorities, and the servers need
    // those certificate and key files.
    TemporaryHome home;
    TestAuthority quibexRoot{home.path() / "certificates", "quibex", "Quibex Root CA"};
    TestAuthority otherRoot{home.path() / "certificates", "other", "Other Root CA"};
    TestAuthority strangerRoot{home.path() / "certificates", "stranger", "Stranger Root CA"};
    TestAuthority::Site quibexCertificate = quibexRoot.issueSite("quibex-site");
    TestAuthority::Site otherCertificate = otherRoot.issueSite("other-site");
    TestAuthority::Site strangerCertificate = strangerRoot.issueSite("stranger-site");
    PythonServer quibexSite{"tls_site.py",
                            {quibexCertificate.chain.string(), quibexCertificate.key.string()}};
    PythonServer otherSite{"tls_site.py", {otherCertificate.chain.string(), otherCertificate.key.string()}};
    PythonServer strangerSite{"tls_site.py",
                              {strangerCertificate.chain.string(), strangerCertificate.key.string()}};
    PythonServer page{"tls_site.py"};
};

TEST_F(BrowserTrust, ChromiumAcceptsQuibexsSitesAfterTrustAndNoLongerAfterRemoveTrust) {
    const auto chromium = installed("chromium");
    if (!chromium)
        GTEST_SKIP() << "skipped: Chromium is not installed (the chromium package)";
    // Chromium on Linux reads the user's NSS database in ~/.pki/nssdb, so the other root goes
    // there before the first visit.
    const fs::path userDatabase = home.path() / ".pki" / "nssdb";
    trustOtherRootIn(userDatabase);
    // Each visit runs a fresh headless Chromium with its data folder inside the temporary HOME;
    // --dump-dom loads the page, prints it and ends the browser, after which the sites' logs tell
    // which images were fetched.
    auto visit = [&](const std::string& name) {
        runBrowser({*chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-default-apps", "--user-data-dir=" + (home.path() / "chromium").string(),
                    "--dump-dom", pageFor(name)});
        return accepted(name);
    };

    // Before Trust only the other root is accepted; the stranger site must stay rejected in all
    // three visits.
    EXPECT_THAT(visit("before"), ElementsAre("other"));

    // Trust writes the Quibex root with flags C,, into every database found, and the user database
    // must then list exactly the two roots.
    NssDatabaseTrust::trust(quibexRoot.certificate(), databases(), "C,,");
    EXPECT_THAT(CertUtil(userDatabase).listLines(),
                UnorderedElementsAre("Quibex Root CA [C,,]", "Other Root CA [C,,]"));
    EXPECT_THAT(visit("trusted"), ElementsAre("quibex", "other"));

    // Remove Trust takes out only the Quibex root; the root the test added itself is left as it
    // was.
    NssDatabaseTrust::untrust(quibexRoot.certificate(), databases());
    EXPECT_THAT(CertUtil(userDatabase).listLines(), ElementsAre("Other Root CA [C,,]"));
    EXPECT_THAT(visit("removed"), ElementsAre("other"));
}

TEST_F(BrowserTrust, FirefoxProfileAcceptsQuibexsSitesAfterTrustAndNoLongerAfterRemoveTrust) {
    // firefox-esr is preferred when both are there.
    const auto firefox = installed("firefox-esr") ? installed("firefox-esr") : installed("firefox");
    if (!firefox)
        GTEST_SKIP() << "skipped: Firefox is not installed (the firefox-esr package)";
    // Firefox itself decides where it lists the profile (~/.mozilla/firefox or ~/.config/mozilla/firefox
    // by version); the helper has to find it there.
    const fs::path profile = home.path() / "firefox profile";
    // -CreateProfile with "name folder" creates the profile in the given folder, whose name holds
    // a space; runBrowser also requires this first run to end with status 0.
    runBrowser({*firefox, "--headless", "-CreateProfile", "quibex-test " + profile.string()});
    // Turns off telemetry, updates, safe browsing, connectivity checks, OCSP and HTTPS-first, and
    // points remote settings at a local address, so the browser's own background requests stay out
    // of the visits.
    writeFile(profile / "user.js", "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                   "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                   "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                                   "user_pref(\"app.normandy.enabled\", false);\n"
                                   "user_pref(\"app.update.auto\", false);\n"
                                   "user_pref(\"extensions.update.enabled\", false);\n"
                                   "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
                                   "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
                                   "user_pref(\"browser.safebrowsing.downloads.enabled\", false);\n"
                                   "user_pref(\"network.captive-portal-service.enabled\", false);\n"
                                   "user_pref(\"network.connectivity-service.enabled\", false);\n"
                                   "user_pref(\"services.settings.server\", \"http://127.0.0.1:9/\");\n"
                                   "user_pref(\"security.OCSP.enabled\", 0);\n"
                                   "user_pref(\"dom.security.https_first\", false);\n"
                                   "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n");
    const auto found = databases();
    // Exactly two databases must be found, with the new profile second under its profile name in
    // curly quotes; only the profile is then given the other root.
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ((NssDatabaseTrust::Database{"Firefox profile \u201Cquibex-test\u201D", profile}), found[1]);
    trustOtherRootIn(profile);
    auto visit = [&](const std::string& name) {
        runBrowser({*firefox, "--headless", "--profile", profile.string(), "--screenshot",
                    (home.path() / "shot.png").string(), pageFor(name)});
        return accepted(name);
    };

    EXPECT_THAT(visit("before"), ElementsAre("other"));

    // Firefox keeps the profile open while the helper adds the root to its database; its shutdown
    // afterwards must neither undo the change nor lose its own entries.
    {
        // Firefox is started here without a timeout and kept running; once the other site has
        // served while-running the page has loaded and the profile is open, and only then is the
        // root added, after which SIGTERM ends the browser and the test waits up to 60 seconds.
        ChildProcess running({"/bin/sh", "-c",
                              "exec >" + shellQuoted((home.path() / "running.log").string()) +
                                  " 2>&1; exec " + shellQuoted(*firefox) + " --headless --profile " +
                                  shellQuoted(profile.string()) + " " +
                                  shellQuoted(pageFor("while-running"))});
        ASSERT_TRUE(otherSite.waitForLine("served /while-running")) << readFile(home.path() / "running.log");
        NssDatabaseTrust::trust(quibexRoot.certificate(), found, "C,,");
        running.signal(SIGTERM);
        ASSERT_TRUE(running.waitForExit(std::chrono::seconds(60)));
    }
    // After that shutdown every database must still list the Quibex root; SCOPED_TRACE names the
    // one that failed.
    for (const auto& database : found) {
        SCOPED_TRACE(database.place);
        EXPECT_THAT(CertUtil(database.folder).listLines(), ::testing::Contains("Quibex Root CA [C,,]"));
    }
    EXPECT_TRUE(NssDatabaseTrust::state(quibexRoot.certificate(), found).trusted());
    EXPECT_THAT(visit("trusted"), ElementsAre("quibex", "other"));

    NssDatabaseTrust::untrust(quibexRoot.certificate(), found);
    EXPECT_THAT(CertUtil(profile).listLines(), ElementsAre("Other Root CA [C,,]"));
    // The first database held only the Quibex root, so after Remove Trust it is empty, while the
    // profile keeps the other root.
    EXPECT_THAT(CertUtil(found[0].folder).listLines(), IsEmpty());
    EXPECT_THAT(visit("removed"), ElementsAre("other"));
}

} // namespace
} // namespace quibex::testing
