// `quibex --all-traffic` from the bundle with real programs that ignore every proxy setting, run as an
// unprivileged user (nobody, when the tests run as root): each reaches a name that resolves nowhere
// through a recording CONNECT proxy on 127.0.0.1, which hands that name to a site only Quibex's root
// makes valid.

#include "QuibexCommandFixture.hpp"

#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// No resolver knows this name, so only the proxy's mapping can reach it.
const std::string unresolvable = "a-name-that-does-not-resolve.example";
// The usual uid and gid of nobody on Linux, used when the tests run as root.
constexpr uid_t nobody = 65534;

// A port nothing listens on now, on the loopback of this computer.
std::uint16_t freePort() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port is left zero, so bind lets the kernel choose a free port, and getsockname then
    // reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), length);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

class QuibexAllTraffic : public QuibexCommandTest {
protected:
    QuibexAllTraffic() {
        // Points quibex at the recording proxy, which every connection made under --all-traffic is
        // expected to pass through.
        home.setEnvironment("QUIBEX_PROXY", "http://127.0.0.1:" + std::to_string(routingProxy.port()));
        // The command and the capture, copied where the unprivileged user can run them (a checkout under
        // root's HOME is closed to others).
        fs::copy(fs::path(QUIBEX_TEST_BUNDLE_DIR) / "Contents" / "Resources", resources,
                 fs::copy_options::recursive);
        // Hands the whole home to nobody; lchown changes links themselves, not their targets. The
        // directory iterator skips its own root, so the home folder is changed separately.
        if (::geteuid() == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(home.path()))
                ::lchown(entry.path().c_str(), nobody, nobody);
            ::lchown(home.path().c_str(), nobody, nobody);
            // Root's own search path (a pyenv under /root) is closed to nobody.
            home.setEnvironment("PATH", "/usr/local/bin:/usr/bin:/bin");
        }
    }

    void SetUp() override {
        // Probes whether the unprivileged user can make a user and network namespace, and skips
        // every test here if not.
        const ProgramResult namespaces = runProgram(asUser({"/usr/bin/unshare", "--user", "--net", "true"}));
        if (namespaces.status != 0)
            GTEST_SKIP() << "skipped: this machine refuses user namespaces to an unprivileged user: "
                         << namespaces.error;
    }

    // The command as the unprivileged user: setpriv keeps the environment, with HOME the test's own.
    std::vector<std::string> asUser(std::vector<std::string> command) const {
        // A run that is not root is already unprivileged, so the command is used unchanged.
        if (::geteuid() != 0)
            return command;
        // setpriv switches the real and effective uid and gid to nobody and drops supplementary
        // groups. Its "--" ends setpriv's own options.
        std::vector<std::string> words{"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody),
                                       "--regid=" + std::to_string(nobody), "--clear-groups", "--"};
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    std::vector<std::string> quibexCommand(const std::vector<std::string>& options,
                                           const std::vector<std::string>& words) const {
        std::vector<std::string> command{"/bin/sh", (resources / "quibex").string()};
        command.insert(command.end(), options.begin(), options.end());
        // Quibex options come before this "--" and the program's words after it.
        command.push_back("--");
        command.insert(command.end(), words.begin(), words.end());
        return command;
    }

    std::vector<std::string> quibexWords(const std::vector<std::string>& options,
                                         const std::vector<std::string>& words) const {
        return asUser(quibexCommand(options, words));
    }

    ProgramResult allTraffic(const std::vector<std::string>& words) const {
        // Up to 60 seconds, since a case may start a namespace and a TLS tunnel.
        return runProgram(quibexWords({"--all-traffic"}, words), std::chrono::seconds(60));
    }

    // The uid the program inside should report with id -u.
    uid_t expectedUser() const { return ::geteuid() == 0 ? nobody : ::geteuid(); }

    fs::path resources = home.path() / "bundle";
    // These members depend on each other in declaration order. The site's certificate, signed by
    // quibexRoot, names the unresolvable host. namedSecureSite serves TLS with it, and
    // routingProxy maps the name to that site's port, so it must be declared after the site.
    TestAuthority::Site namedSite = quibexRoot.issueSite("named", "DNS:" + unresolvable);
    PythonServer namedSecureSite{"tls_site.py", {namedSite.chain.string(), namedSite.key.string()}};
    PythonServer routingProxy{"recording_proxy.py",
                              {unresolvable + "=" + std::to_string(namedSecureSite.port())}};
};

TEST_F(QuibexAllTraffic, ProgramsThatIgnoreProxySettingsReachANameThatResolvesNowhereThroughTheProxy) {
    // Each program is told to ignore proxy settings: curl with --noproxy "*", and urllib with an
    // empty ProxyHandler.
    const std::string url = "https://" + unresolvable;
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::string path;
    };
    std::vector<Case> cases = {
        {"curl without a proxy, IPv4", {"curl", "-sS", "-4", "--noproxy", "*", url + "/curl"}, "/curl"},
        {"python urllib without a proxy",
         {"python3", "-c",
          "import urllib.request\n"
          "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
          "print(opener.open('" +
              url + "/python').read().decode())"},
         "/python"},
    };
    // The IPv6 curl case runs only when the loopback has IPv6.
    if (hasIpv6Loopback())
        cases.push_back({"curl without a proxy, IPv6",
                         {"curl", "-sS", "-6", "--noproxy", "*", url + "/curl6"},
                         "/curl6"});
    else
        std::cout << "this machine has no IPv6: the IPv6 case is skipped\n";
    if (program("node"))
        cases.push_back(
            {"node with an agent of its own",
             {"node", "-e",
              "const https = require('https');"
              "https.get('" +
                  url +
                  "/node', {agent: new https.Agent()}, (r) => { let b = '';"
                  "r.on('data', (d) => b += d); r.on('end', () => console.log(b.trim())); })"
                  ".on('error', (e) => { console.log('failed', e.code); process.exitCode = 3; })"},
             "/node"});
    // The trailing space restricts the match to port 443, so a line such as ":4430" would not
    // count.
    const std::string tunnel = "CONNECT " + unresolvable + ":443 ";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The proxy's record accumulates across cases, so each case must add exactly one tunnel to
        // the count taken here.
        const std::size_t before = routingProxy.lines(tunnel).size();
        const ProgramResult result = allTraffic(row.words);
        EXPECT_EQ(0, result.status) << result.output << result.error;
        EXPECT_THAT(result.output, HasSubstr("site says hello"));
        // Waits for the count to reach before + 1, because the proxy's record may lag behind the
        // program's exit.
        EXPECT_EQ(before + 1, eventually([&] { return routingProxy.lines(tunnel).size(); }, before + 1));
        // Each case uses its own path, so exactly one "served" line per path shows that this
        // request reached the site.
        EXPECT_EQ(1u, eventually([&] { return namedSecureSite.lines("served " + row.path).size(); }, 1u));
    }

    // Without --all-traffic the same program goes nowhere: the name resolves nowhere.
    const std::size_t before = routingProxy.lines().size();
    // The same kind of request without --all-traffic has nothing to resolve the name, so it fails
    // and adds no line at all to the proxy's record.
    const ProgramResult plain = runProgram(quibexWords({}, {"curl", "-sS", "--noproxy", "*", url + "/plain"}),
                                           std::chrono::seconds(60));
    EXPECT_NE(0, plain.status);
    EXPECT_EQ(before, routingProxy.lines().size());
}

TEST_F(QuibexAllTraffic, RunsAsTheUserReachesTheUsersLoopbackAndEndsAsTheProgramDid) {
    const ProgramResult result =
        allTraffic({"sh", "-c",
                    "id -u; curl -sS --noproxy '*' http://127.0.0.1:" + std::to_string(plainSite.port()) +
                        "/loopback; exit 7"});
    // Exit 7 shows that the program's own status comes back through quibex.
    EXPECT_EQ(7, result.status) << result.error;
    // The first line is the uid from id -u, proving the program ran as the expected user and not
    // as root.
    EXPECT_THAT(result.output, StartsWith(std::to_string(expectedUser()) + "\n"));
    EXPECT_THAT(result.output, HasSubstr("site says hello"));
    EXPECT_EQ(1u, eventually([&] { return plainSite.lines("served /loopback").size(); }, 1u));
    // The loopback request reached plainSite while the proxy saw nothing.
    EXPECT_TRUE(routingProxy.lines().empty()) << "a loopback service is reached directly, not through Quibex";

    // --explain prints the routing it would use, including the proxy's port, and an HTTPS_PROXY
    // setting.
    const ProgramResult explained = runProgram(quibexWords({"--all-traffic", "--explain"}, {"curl"}));
    EXPECT_EQ(0, explained.status);
    EXPECT_THAT(explained.output,
                HasSubstr("# in a network of its own: every TCP connection through http://127.0.0.1:" +
                          std::to_string(routingProxy.port())));
    EXPECT_THAT(explained.output, HasSubstr("\nHTTPS_PROXY='http://127.0.0.1:"));
}

TEST_F(QuibexAllTraffic, AServerStartedInsideAnswersOnTheSamePortInsideAndOutside) {
    const std::uint16_t port = freePort();
    const fs::path served = home.path() / "served";
    fs::create_directories(served);
    writeFile(served / "page.txt", "served from inside\n");
    // Gives the served folder to nobody, the user the server runs as when tests run as root.
    if (::geteuid() == 0)
        ::lchown(served.c_str(), nobody, nobody);
    const std::string local = "http://127.0.0.1:" + std::to_string(port) + "/page.txt";
    // The server starts in the background, and TERM is trapped to kill it. curl then retries until
    // the server answers, prints the marker and waits on the server, so the capture keeps running
    // until signalled.
    ChildProcess capture(quibexWords(
        {"--all-traffic"}, {"sh", "-c",
                            "python3 -m http.server " + std::to_string(port) +
                                " --bind 127.0.0.1 --directory '" + served.string() +
                                "' 2>/dev/null & server=$!; trap 'kill $server' TERM;"
                                " until curl -sf --noproxy '*' " +
                                local + "; do sleep 0.1; done; echo inside-reached; wait $server"}));
    // Up to 20 seconds for the inside request to succeed.
    ASSERT_TRUE(capture.waitForLine([](const std::string& line) { return line == "inside-reached"; },
                                    std::chrono::seconds(20)))
        << capture.transcript() << capture.errorText();
    std::string seen;
    // This request comes from outside the capture, retried for up to 10 seconds until the page's
    // exact text comes back.
    EXPECT_TRUE(eventually(
        [&] {
            seen = runProgram({"/usr/bin/curl", "-sS", local}).output;
            return seen == "served from inside\n";
        },
        std::chrono::seconds(10)))
        << seen;
    // Neither the inside nor the outside request went through the proxy.
    EXPECT_TRUE(routingProxy.lines().empty());
    // The trap turns SIGTERM into killing the server, which lets the wait, and so the capture,
    // end.
    capture.signal(SIGTERM);
    EXPECT_TRUE(capture.waitForExit(std::chrono::seconds(10)).has_value());
}

// unshare --map-root-user makes the shell root in its own user namespace. There it writes 0 to
// max_user_namespaces, so no nested namespace can be made, then execs the quibex words, with "sh"
// as $0.
TEST_F(QuibexAllTraffic, WhereUserNamespacesAreRefusedItSaysWhatToEnableInOneLineAndRunsNothing) {
    // A user namespace of the test's own where no further one may be made: the capture inside is refused.
    std::vector<std::string> refused{"/usr/bin/unshare",
                                     "--user",
                                     "--map-root-user",
                                     "/bin/sh",
                                     "-c",
                                     "echo 0 >/proc/sys/user/max_user_namespaces && exec \"$@\"",
                                     "sh"};
    for (const std::string& word : quibexCommand({"--all-traffic"}, {"sh", "-c", "echo ran"}))
        refused.push_back(word);
    const ProgramResult result = runProgram(asUser(refused), std::chrono::seconds(30));
    // Exit 125 with no "ran" in the output shows the program never started.
    EXPECT_EQ(125, result.status);
    EXPECT_THAT(result.output, Not(HasSubstr("ran")));
    EXPECT_THAT(result.error,
                StartsWith("quibex: --all-traffic can't run sh: this computer doesn't let a user make "
                           "a namespace of their own"));
    EXPECT_THAT(result.error, HasSubstr("enable unprivileged user namespaces"));
    // Exactly one newline: the whole explanation fits on a single line of standard error.
    EXPECT_EQ(1, std::count(result.error.begin(), result.error.end(), '\n')) << result.error;
}

} // namespace
} // namespace quibex::testing
