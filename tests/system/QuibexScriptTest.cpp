// The quibex command script from the bundle, run for real with /bin/sh in a temporary HOME.

#include "support/QuibexVariables.hpp"
#include "support/TemporaryHome.hpp"
#include "system/ProxyAddressFile.hpp"
#include "system/host/Locations.hpp"
#include "system/host/ProcessRunner.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;

// Bundles are compared byte for byte against this text, including its final newline, so the tests
// can look for it at the end of each file.
const std::string certificate = "-----BEGIN CERTIFICATE-----\nUVVJQkVY\n-----END CERTIFICATE-----\n";

// Each test runs the script against the fixture's temporary home, where no certificate exists
// until a test writes one; the refusal test depends on that.
class QuibexScript : public ::testing::Test {
protected:
    QuibexScript() {
        testing::clearQuibexVariables(home);
    }

    // The folder where the script finds the certificate and the proxy-address file, and writes its
    // bundles.
    fs::path helperFolder() const { return home.path() / ".local" / "share" / "Quibex Helper"; }
    // The bundle the script builds from the system's roots and Quibex's certificate, given to
    // every CA variable the user left unset.
    fs::path combinedBundle() const { return helperFolder() / "quibex-ca-bundle.pem"; }
    // Without this file the script refuses to run, so every test that expects a program to run
    // calls this first.
    void receiveCertificate(const std::string& text = certificate) {
        testing::writeFile(helperFolder() / "quibex-ca.pem", text);
    }

    // The script is passed to /bin/sh as a file to read, not executed directly, and the caller's
    // arguments follow it unchanged.
    static ProcessResult quibex(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{
            (fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "quibex").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return runProcess("/bin/sh", words);
    }

    // The environment the program saw, from `quibex -- env`.
    std::map<std::string, std::string> environmentSeen() {
        // env prints one NAME=value line per variable; lines without '=' are skipped by the parse
        // below.
        const ProcessResult result = quibex({"--", "env"});
        EXPECT_EQ(0, result.status) << result.output;
        std::map<std::string, std::string> variables;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            // Splitting at the first '=' keeps values that contain '=' whole, e.g.
            // "NODE_OPTIONS=--require ... --max-old-space-size=100" gives the key NODE_OPTIONS.
            if (const auto equals = line.find('='); equals != std::string::npos)
                variables[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return variables;
    }

    testing::TemporaryHome home;
};

TEST_F(QuibexScript, PrintsItsUsageAndFailsWithoutAProgram) {
    // Neither no arguments nor a bare separator names a program; both must exit with status 2 and
    // print the usage.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
        const ProcessResult result = quibex(arguments);
        EXPECT_EQ(2, result.status);
        EXPECT_NE(std::string::npos,
                  result.output.find("Usage: quibex [--all-traffic] [--explain] -- PROGRAM [ARGUMENTS\u2026]"));
        // The usage also names the default proxy address.
        EXPECT_NE(std::string::npos, result.output.find("http://127.0.0.1:9999"));
    }
    EXPECT_EQ(0, quibex({"--help"}).status);
}

TEST_F(QuibexScript, AnUnknownOptionGetsOneLineAndTheVersionIsTheHelpers) {
    receiveCertificate();
    // A misspelling of --all-traffic must be rejected rather than run; the certificate is in
    // place, so the missing-certificate refusal can't be what produces status 2.
    for (const std::string option : {"-x", "--all-trafic"}) {
        const ProcessResult result = quibex({option, "--", "env"});
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("quibex: unknown option " + option + " (quibex --help lists the options)\n", result.output);
    }
    const ProcessResult version = quibex({"--version"});
    EXPECT_EQ(0, version.status);
    // QUIBEX_VERSION is a macro given to this test, so the script must print the same version
    // string.
    EXPECT_EQ(std::string("quibex ") + QUIBEX_VERSION + "\n", version.output);
}

TEST_F(QuibexScript, KeepsWhatEachCaVariableOfTheUserTrustedAndAddsQuibexsRoot) {
    receiveCertificate();
    const std::string company = "-----BEGIN CERTIFICATE-----\nQ09NUEFOWQ==\n-----END CERTIFICATE-----\n";
    const fs::path companyFile = home.path() / "company roots.pem";
    testing::writeFile(companyFile, company);
    // Every variable the script points at a bundle; each must hold either the file merged from the
    // user's variable or the plain combined bundle.
    const std::vector<std::string> bundleVariables = {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE",
                                                      "GIT_SSL_CAINFO", "PERL_LWP_SSL_CA_FILE"};
    // Each variable the user sets, and the ones its tools fall back to it from when they are unset
    // (curl reads SSL_CERT_FILE without CURL_CA_BUNDLE, requests CURL_CA_BUNDLE without its own).
    const std::map<std::string, std::vector<std::string>> carriedBy = {
        {"SSL_CERT_FILE", {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"}},
        {"CURL_CA_BUNDLE", {"CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"}},
        {"REQUESTS_CA_BUNDLE", {"REQUESTS_CA_BUNDLE"}},
        {"GIT_SSL_CAINFO", {"GIT_SSL_CAINFO"}},
        {"PERL_LWP_SSL_CA_FILE", {"PERL_LWP_SSL_CA_FILE"}},
    };
    // Each pass sets one variable to the user's file, checks all five, then unsets it, so the
    // passes don't affect one another.
    for (const auto& [name, carriers] : carriedBy) {
        SCOPED_TRACE(name);
        home.setEnvironment(name, companyFile.string());
        const auto seen = environmentSeen();
        // The merged file holds the user's roots, a newline, then Quibex's certificate.
        EXPECT_EQ(company + "\n" + certificate, testing::readFile(seen.at(name)));
        // The result lives under the helper folder: the script writes a new file rather than
        // appending to the user's.
        EXPECT_TRUE(seen.at(name).starts_with(helperFolder().string()))
            << "the user's own file is left as it is";
        for (const std::string& other : bundleVariables) {
            const bool carries = std::find(carriers.begin(), carriers.end(), other) != carriers.end();
            // Carriers share the merged file; every other variable gets the combined bundle. E.g.
            // setting CURL_CA_BUNDLE gives REQUESTS_CA_BUNDLE the merged file but leaves
            // SSL_CERT_FILE on the combined bundle.
            EXPECT_EQ(carries ? seen.at(name) : combinedBundle().string(), seen.at(other)) << other;
        }
        // Run again from inside: the file it made is used as it is, not wrapped once more.
        home.setEnvironment(name, seen.at(name));
        // Passing the merged file back in must return the same path, so a run started from inside
        // another doesn't add Quibex's certificate a second time.
        EXPECT_EQ(seen.at(name), environmentSeen().at(name));
        home.unsetEnvironment(name);
    }

    home.setEnvironment("NODE_EXTRA_CA_CERTS", companyFile.string());
    // NODE_EXTRA_CA_CERTS only adds to Node's own roots, so its merged file holds just the user's
    // roots and Quibex's certificate, with no system bundle.
    EXPECT_EQ(company + "\n" + certificate, testing::readFile(environmentSeen().at("NODE_EXTRA_CA_CERTS")));
    // A value that names no file adds nothing to build on: the system's roots, and Quibex's.
    home.setEnvironment("NODE_EXTRA_CA_CERTS", (home.path() / "missing.pem").string());
    home.setEnvironment("CURL_CA_BUNDLE", (home.path() / "missing.pem").string());
    const auto seen = environmentSeen();
    // A missing file is treated as unset: Node gets Quibex's certificate file itself, and curl
    // gets the combined bundle.
    EXPECT_EQ((helperFolder() / "quibex-ca.pem").string(), seen.at("NODE_EXTRA_CA_CERTS"));
    EXPECT_EQ(combinedBundle().string(), seen.at("CURL_CA_BUNDLE"));

    // The user's file changes: the next run carries the change.
    testing::writeFile(companyFile, company + company);
    // Moving the write time five seconds ahead makes the user's file certainly newer than the
    // merged copy from the earlier pass, so a time comparison can't reuse the stale copy.
    fs::last_write_time(companyFile, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    home.setEnvironment("SSL_CERT_FILE", companyFile.string());
    EXPECT_EQ(company + company + "\n" + certificate,
              testing::readFile(environmentSeen().at("SSL_CERT_FILE")));
}

TEST_F(QuibexScript, WgetAndNpmGetTheUsersOwnConfigurationWithQuibexsRootAdded) {
    receiveCertificate();
    const std::string company = "-----BEGIN CERTIFICATE-----\nQ09NUEFOWQ==\n-----END CERTIFICATE-----\n";
    testing::writeFile(home.path() / "company.pem", company);
    // The user's wgetrc names its CA file with a '~' path; the merged file checked below must
    // contain that file's roots.
    testing::writeFile(home.path() / ".wgetrc", "tries = 3\nCA-Certificate = ~/company.pem\n");
    testing::writeFile(home.path() / ".npmrc",
                       "registry=https://registry.example/\ncafile = \"~/company.pem\"\n");
    const auto seen = environmentSeen();

    const std::string wgetrc = testing::readFile(seen.at("WGETRC"));
    EXPECT_TRUE(wgetrc.starts_with("tries = 3\nCA-Certificate = ~/company.pem\n")) << wgetrc;
    // The test reads the last such line, the one the script adds after the user's own lines.
    const std::string last = "ca_certificate = ";
    const auto line = wgetrc.rfind(last);
    ASSERT_NE(std::string::npos, line) << wgetrc;
    // Takes the text after "ca_certificate = " up to, but not including, the file's final newline;
    // e.g. "ca_certificate = /x\n" gives "/x".
    const std::string wgetCa = wgetrc.substr(line + last.size(), wgetrc.size() - line - last.size() - 1);
    EXPECT_EQ(company + "\n" + certificate, testing::readFile(wgetCa));
    // npm's cafile is quoted and has spaces around '=', yet its roots must still be merged.
    EXPECT_EQ(company + "\n" + certificate, testing::readFile(seen.at("npm_config_cafile")));

    // Without a configuration of their own, wget trusts the system's roots and Quibex's, and npm what the
    // machine's npmrc names, if anything.
    fs::remove(home.path() / ".wgetrc");
    fs::remove(home.path() / ".npmrc");
    const auto plain = environmentSeen();
    // With no wgetrc of the user's, wget is pointed at the combined bundle.
    EXPECT_NE(std::string::npos,
              testing::readFile(plain.at("WGETRC")).find("ca_certificate = " + combinedBundle().string()));
    // Whether npm_config_cafile is set depends on the test machine's own npmrc, hence the guard;
    // when set, it holds Quibex's certificate and none of the removed user file's roots.
    if (plain.contains("npm_config_cafile")) {
        EXPECT_NE(std::string::npos, testing::readFile(plain.at("npm_config_cafile")).find(certificate));
        EXPECT_EQ(std::string::npos, testing::readFile(plain.at("npm_config_cafile")).find(company));
    }
}

TEST_F(QuibexScript, MergesTheUsersOwnSettingsAndExplainsEverySettingItAdds) {
    receiveCertificate();
    // Both spellings are set with different lists; the script joins them, uppercase first, and
    // gives both the same joined list.
    home.setEnvironment("NO_PROXY", "localhost,.corp.example");
    home.setEnvironment("no_proxy", "10.0.0.0/8");
    home.setEnvironment("NODE_OPTIONS", "--max-old-space-size=100");
    const auto seen = environmentSeen();
    EXPECT_EQ("localhost,.corp.example,10.0.0.0/8", seen.at("NO_PROXY"));
    EXPECT_EQ(seen.at("NO_PROXY"), seen.at("no_proxy"));
    // Quibex's preload goes in front of the user's options, and the user's own option is kept
    // after it.
    EXPECT_TRUE(seen.at("NODE_OPTIONS").starts_with("--require \""));
    EXPECT_TRUE(seen.at("NODE_OPTIONS").ends_with("quibex-node-preload.cjs\" --max-old-space-size=100"));

    // --explain prints each of those settings as the shell reads them, and runs nothing.
    const ProcessResult explained = quibex({"--explain", "--", "sh", "-c", "echo ran"});
    EXPECT_EQ(0, explained.status);
    // --explain must not run the program, so the echo's output may not appear.
    EXPECT_EQ(std::string::npos, explained.output.find("ran\n"));
    // set -a exports each assignment, so replaying the explain output in a fresh shell and running
    // env shows whether each line, quoting included, yields the value the real run gave.
    const ProcessResult replayed = runProcess("/bin/sh", {"-c", "set -a\n" + explained.output + "\nenv"});
    std::map<std::string, std::string> assigned;
    std::istringstream lines(explained.output);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # are skipped even when they contain '=', so only real assignments
        // are counted.
        if (const auto equals = line.find('='); equals != std::string::npos && !line.starts_with("#"))
            assigned[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const char* name : {"HTTP_PROXY", "https_proxy", "NO_PROXY", "NODE_OPTIONS", "SSL_CERT_FILE",
                             "GIT_SSL_CAINFO", "NODE_EXTRA_CA_CERTS"}) {
        EXPECT_TRUE(assigned.contains(name)) << name;
        EXPECT_NE(std::string::npos, replayed.output.find(std::string(name) + "=" + seen.at(name) + "\n"))
            << name;
    }
}

// The start-up hook quibex gives Python programs hides the sitecustomize found later on the path (the
// user's own, or Debian's): it still runs, once.
TEST_F(QuibexScript, PythonStillRunsTheSitecustomizeItsHookHides) {
    receiveCertificate();
    const fs::path own = home.path() / "own-python";
    testing::writeFile(own / "sitecustomize.py", "import builtins\nbuiltins.own_hook_runs = "
                                                 "getattr(builtins, 'own_hook_runs', 0) + 1\n");
    // The user's sitecustomize is put on PYTHONPATH; it counts its own runs, and the program
    // prints the count.
    home.setEnvironment("PYTHONPATH", own.string());
    const ProcessResult result =
        quibex({"--", "/usr/bin/python3", "-c", "import builtins; print(builtins.own_hook_runs)"});
    EXPECT_EQ(0, result.status) << result.output;
    // Exactly one: zero would mean the hook hid it, and two would mean it ran twice.
    EXPECT_EQ("1\n", result.output);
}

TEST_F(QuibexScript, RefusesToRunBeforeQuibexHasSentItsCertificate) {
    // No certificate is written first: the run must fail with status 1 and say how to fix it.
    const ProcessResult result = quibex({"--", "env"});
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.output.find("Quibex hasn't sent its certificate yet"));
    EXPECT_NE(std::string::npos, result.output.find("connect it to Quibex"));
    // No HTTP_PROXY= in the output shows env never ran.
    EXPECT_EQ(std::string::npos, result.output.find("HTTP_PROXY="));
}

TEST_F(QuibexScript, SendsTheProgramsRequestsThroughQuibexAndTrustsItsCertificate) {
    receiveCertificate();
    const auto seen = environmentSeen();
    // No QUIBEX_PROXY and no proxy-address file exist here, so all four spellings get the default
    // address.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        EXPECT_EQ("http://127.0.0.1:9999", seen.at(name)) << name;
    // Node gets Quibex's certificate alone, while the other CA variables get the combined bundle.
    EXPECT_EQ((helperFolder() / "quibex-ca.pem").string(), seen.at("NODE_EXTRA_CA_CERTS"));
    for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "GIT_SSL_CAINFO"})
        EXPECT_EQ(combinedBundle().string(), seen.at(name)) << name;

    const std::string bundle = testing::readFile(combinedBundle());
    EXPECT_TRUE(bundle.ends_with(certificate));
    // The system bundle exists at this path only on some distributions, so the check that the
    // combined bundle starts with it is skipped elsewhere.
    if (fs::exists("/etc/ssl/certs/ca-certificates.crt")) {
        EXPECT_TRUE(bundle.starts_with(testing::readFile("/etc/ssl/certs/ca-certificates.crt")));
    }
}

TEST_F(QuibexScript, TakesTheProxyFromTheEnvironmentThenTheHelpersFile) {
    receiveCertificate();
    // The line ends in CRLF, but the expected value has no carriage return, so the script must
    // strip it.
    testing::writeFile(helperFolder() / "proxy-address", "http://127.0.0.1:18080\r\n");
    EXPECT_EQ("http://127.0.0.1:18080", environmentSeen().at("https_proxy"));
    // QUIBEX_PROXY takes precedence over the file.
    home.setEnvironment("QUIBEX_PROXY", "http://127.0.0.1:7777");
    EXPECT_EQ("http://127.0.0.1:7777", environmentSeen().at("HTTP_PROXY"));
}

TEST_F(QuibexScript, FollowsTheProxyAddressTheHelperRemembersAndNothingElse) {
    receiveCertificate();
    // Writes through the helper's own ProxyAddressFile at the path Locations gives, so the helper
    // and the script must agree on the file and its format.
    ProxyAddressFile file(Locations::underHome(home.path()).proxyAddressFile);
    // Each step: the proxy a configuration names, and the address the command uses afterwards.
    const struct {
        std::string host;
        std::int64_t port;
        std::string expected;
    } steps[] = {
        {"127.0.0.1", 18080, "http://127.0.0.1:18080"},
        {"::1", 9090, "http://[::1]:9090"},
        {"proxy.example-test.lan", 65535, "http://proxy.example-test.lan:65535"},
        // Nothing that could end the line, add a URL part or name no port replaces the address.
        {"127.0.0.1\nhttp://evil", 8080, "http://proxy.example-test.lan:65535"},
        {"user@127.0.0.1", 8080, "http://proxy.example-test.lan:65535"},
        {"127.0.0.1/path", 8080, "http://proxy.example-test.lan:65535"},
        {"127.0.0.1", 0, "http://proxy.example-test.lan:65535"},
        {"127.0.0.1", 65536, "http://proxy.example-test.lan:65535"},
        {"", 8080, "http://proxy.example-test.lan:65535"},
        {"127.0.0.1", 18080, "http://127.0.0.1:18080"},
    };
    // Each rejected entry must leave the last accepted address, the host name on port 65535, in
    // place. The final step shows a valid address is still taken after the rejections, and the
    // IPv6 step shows the host is bracketed.
    for (const auto& step : steps) {
        file.remember(step.host, step.port);
        EXPECT_EQ(step.expected, environmentSeen().at("HTTP_PROXY")) << step.host << " port " << step.port;
    }
}

TEST_F(QuibexScript, AProxyAddressFileThatAlreadyHoldsTheAddressIsLeftAsItIs) {
    const fs::path path = helperFolder() / "proxy-address";
    testing::writeFile(path, "http://127.0.0.1:18080\n");
    // stat keeps the inode and the nanosecond write time, which is finer than the seconds
    // comparison that follows would need.
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    ProxyAddressFile file(path);
    // A stream of configurations naming the same proxy: the file is neither replaced nor rewritten.
    for (int message = 0; message < 3; ++message)
        file.remember("127.0.0.1", 18080);
    struct stat after {};
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    // The same inode shows the file wasn't replaced by a new one, and the same write time shows it
    // wasn't written in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A different port must rewrite the file as one line with a final newline.
    file.remember("127.0.0.1", 18081);
    EXPECT_EQ("http://127.0.0.1:18081\n", testing::readFile(path));
    // Masking with perms::all drops everything but the permission bits, which must be exactly
    // owner read and write.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path).permissions() & fs::perms::all)
        << "the rewritten file is the user's alone";
}

TEST_F(QuibexScript, RebuildsTheCombinedBundleWhenANewCertificateArrives) {
    receiveCertificate();
    environmentSeen();
    const std::string renewed = "-----BEGIN CERTIFICATE-----\nUkVORVdFRA==\n-----END CERTIFICATE-----\n";
    receiveCertificate(renewed);
    // Make the new certificate certainly newer than the bundle, whatever the clock's resolution.
    fs::last_write_time(combinedBundle(),
                        fs::last_write_time(helperFolder() / "quibex-ca.pem") - std::chrono::seconds(5));
    environmentSeen();
    EXPECT_TRUE(testing::readFile(combinedBundle()).ends_with(renewed));
}

TEST_F(QuibexScript, AnUnwritableBundleGivesOneWarningAndTheProgramStillRuns) {
    receiveCertificate();
    // The script writes the combined bundle through a temporary file named after its process id; a
    // folder in that place makes the write fail, for root as for anyone. exec keeps the id.
    const std::string script =
        (fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "quibex").string();
    // In sh -c, $$ is that shell's process id, and exec keeps it for the script, so the folder
    // named after the bundle path, a '.', and that id occupies the script's temporary file name.
    // $1 and $2 are the bundle and the script, after "sh" fills $0.
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "mkdir \"$1.$$\" && exec /bin/sh \"$2\" -- printf ran", "sh",
                               combinedBundle().string(), script});
    EXPECT_EQ(0, result.status);
    // Exactly one warning line, then the program's own output, with status 0.
    EXPECT_EQ("quibex: couldn't write " + combinedBundle().string() +
                  "; only Quibex's certificate is trusted.\nran",
              result.output);
}

TEST_F(QuibexScript, RunsTheProgramWithItsArgumentsAndExitStatus) {
    receiveCertificate();
    // A space, $HOME, a glob and an empty string must each reach printf unexpanded and unsplit.
    const ProcessResult printed = quibex({"--", "printf", "[%s]", "a b", "$HOME", "*", ""});
    EXPECT_EQ(0, printed.status);
    EXPECT_EQ("[a b][$HOME][*][]", printed.output);
    // The program's exit status passes through unchanged.
    EXPECT_EQ(7, quibex({"--", "sh", "-c", "exit 7"}).status);
    const ProcessResult missing = quibex({"--", "no-such-program-here"});
    // 127 is the shell's status for a command not found, and the message names the missing
    // program.
    EXPECT_EQ(127, missing.status);
    EXPECT_NE(std::string::npos, missing.output.find("no-such-program-here"));
}

} // namespace
} // namespace quibex
