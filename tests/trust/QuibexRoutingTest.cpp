// The quibex command from the bundle sending real programs' requests through a recording CONNECT
// proxy on 127.0.0.1, with Quibex's root as the only thing that makes the site's certificate valid.

#include "QuibexCommandFixture.hpp"

#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quibex::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every test here drives Node, so the fixture looks it up on PATH and skips the test when it is
// absent; the tests dereference node freely after SetUp.
class QuibexRouting : public QuibexCommandTest {
protected:
    void SetUp() override {
        node = program("node");
        if (!node)
            GTEST_SKIP() << "skipped: Node (the nodejs package) is not installed";
    }

    std::optional<std::string> node;
};

TEST_F(QuibexRouting, NodeCurlAndPythonRequestsArriveAtTheProxyAndTrustTheRoot) {
    // Appended to a fetch call: prints the status and the trimmed body, or "failed" with the
    // error's message and cause code, and then sets Node's exit code to 3.
    const std::string printBody =
        ".then(async (r) => console.log(r.status, (await r.text()).trim()))"
        ".catch((e) => { console.log('failed', e.message, e.cause && e.cause.code); process.exitCode = 3; })";
    // A one-line script for Node's http or https module that gathers the body and prints the
    // status and trimmed body, or prints "failed" with the error code and sets exit code 3.
    auto nodeGet = [&](const std::string& module, const std::string& url) {
        return "require('" + module + "').get('" + url +
               "', (r) => { let b = ''; r.on('data', (d) => b += d); r.on('end', () => "
               "console.log(r.statusCode, "
               "b.trim())); }).on('error', (e) => { console.log('failed', e.code); process.exitCode = 3; })";
    };
    const fs::path app = home.path() / "app";
    fs::create_directories(app);
    // A minimal package whose dev script starts server.js, which fetches the secure site; it is
    // used by the npm case added below.
    writeFile(app / "package.json",
              R"({"name": "app", "private": true, "scripts": {"dev": "node server.js"}})");
    writeFile(app / "server.js", "fetch('" + secureUrl("/npm-fetch") + "')" + printBody + ";\n");
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::string expectedRequest;
        std::string expectedServed;
    };
    // The trailing space keeps one port from matching another that starts with the same digits:
    // "CONNECT localhost:443 " does not match a line for port 4431.
    const std::string tunnel = "CONNECT localhost:" + std::to_string(secureSite.port()) + " ";
    std::vector<Case> cases = {
        {"node https.get",
         {*node, "-e", nodeGet("https", secureUrl("/https-get"))},
         tunnel,
         "served /https-get"},
        {"node fetch",
         {*node, "-e", "fetch('" + secureUrl("/fetch") + "')" + printBody},
         tunnel,
         "served /fetch"},
        {"node http.get",
         {*node, "-e", nodeGet("http", plainUrl("/http-get"))},
         "GET " + plainUrl("/http-get") + " ",
         "served /http-get"},
        // A URL in the query does not make the request line an absolute-form one.
        {"node http.get with a URL in its query",
         {*node, "-e", nodeGet("http", plainUrl("/http-query?next=http://elsewhere/"))},
         "GET " + plainUrl("/http-query?next=http://elsewhere/") + " ",
         "served /http-query?next=http://elsewhere/"},
        // Plain http goes to the proxy as curl sends it, in absolute form, not as a tunnel to port 80.
        {"node fetch http",
         {*node, "-e", "fetch('" + plainUrl("/http-fetch") + "')" + printBody},
         "GET " + plainUrl("/http-fetch") + " ",
         "served /http-fetch"},
        {"curl", {"curl", "-sS", secureUrl("/curl")}, tunnel, "served /curl"},
        {"python",
         {"python3", "-c",
          "import urllib.request; print(urllib.request.urlopen('" + secureUrl("/python") +
              "').read().decode())"},
         tunnel,
         "served /python"},
    };
    // npm is optional: without it the case is left out and the run says so on standard output.
    if (program("npm"))
        cases.push_back({"npm run dev",
                         {"sh", "-c", "cd '" + app.string() + "' && npm run --silent dev"},
                         tunnel,
                         "served /npm-fetch"});
    else
        std::cout << "npm is not installed: the npm case is skipped\n";

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Proxy lines pile up over the whole test and several cases share the tunnel prefix, so
        // each case expects exactly one more line than before it ran.
        const std::size_t before = proxy.lines(row.expectedRequest).size();
        const ProgramResult result = quibex(row.words);
        EXPECT_EQ(0, result.status) << result.output << result.error;
        // Plain and secure cases alike expect this same greeting.
        EXPECT_THAT(result.output, HasSubstr("site says hello"));
        EXPECT_EQ(before + 1,
                  eventually([&] { return proxy.lines(row.expectedRequest).size(); }, before + 1));
        // The served prefix picks the origin: "served /http-get" starts with "served /http-" and
        // belongs to the plain site, while "served /https-get" differs right after "http" and
        // belongs to the secure site.
        const PythonServer& origin = row.expectedServed.starts_with("served /http-") ? plainSite : secureSite;
        // Paths are unique per case, so the origin must have served each exactly once.
        EXPECT_EQ(1u, eventually([&] { return origin.lines(row.expectedServed).size(); }, 1u));
    }
}

TEST_F(QuibexRouting, AUsersOwnRootInACaVariableStillReachesTheirInternalServer) {
    // An internal server outside the proxy (in NO_PROXY) that only the company's root makes valid, and
    // Quibex's site through the proxy: through quibex, each client must reach both.
    TestAuthority companyRoot{home.path() / "certificates", "company", "Company Root CA"};
    const TestAuthority::Site internal = companyRoot.issueSite("internal", "IP:127.0.0.2");
    const PythonServer internalSite{"tls_site.py",
                                    {"--bind", "127.0.0.2", internal.chain.string(), internal.key.string()}};
    home.setEnvironment("NO_PROXY", "127.0.0.2");
    const std::string internalUrl = "https://127.0.0.2:" + std::to_string(internalSite.port());
    auto python = [](const std::string& code) { return std::vector<std::string>{"python3", "-c", code}; };
    struct Case {
        std::string variable;
        std::function<std::vector<std::string>(const std::string& url)> client;
        bool available;
    };
    // The requests case runs only when python3 can import the requests module.
    const bool hasRequests = runProgram({*program("python3"), "-c", "import requests"}).status == 0;
    const std::vector<Case> cases = {
        {"CURL_CA_BUNDLE",
         [](const std::string& url) {
             return std::vector<std::string>{"curl", "-sS", url};
         },
         true},
        {"SSL_CERT_FILE",
         [](const std::string& url) {
             return std::vector<std::string>{"curl", "-sS", url};
         },
         true},
        {"SSL_CERT_FILE",
         [&](const std::string& url) {
             return python("import urllib.request; print(urllib.request.urlopen('" + url +
                           "').read().decode())");
         },
         true},
        {"REQUESTS_CA_BUNDLE",
         [&](const std::string& url) {
             return python("import requests; print(requests.get('" + url + "').text)");
         },
         hasRequests},
        {"NODE_EXTRA_CA_CERTS",
         [&](const std::string& url) {
             return std::vector<std::string>{
                 *node, "-e", "fetch('" + url + "').then(async (r) => console.log(await r.text()))"};
         },
         true},
        // git's first request is for the refs; the site answers it, so reaching it means TLS passed.
        {"GIT_SSL_CAINFO",
         [](const std::string& url) {
             return std::vector<std::string>{"git", "ls-remote", url + "/repository"};
         },
         program("git").has_value()},
    };
    // Counts the rows actually run; it gives each row its own paths and, at the end, the number of
    // tunnels expected.
    int run = 0;
    for (const Case& row : cases) {
        // client("") is called only to learn the program's name for the trace and the skip
        // message.
        SCOPED_TRACE(row.variable + " with " + row.client("")[0]);
        if (!row.available) {
            std::cout << "skipped " << row.variable << " with " << row.client("")[0] << ": not installed\n";
            continue;
        }
        // The variable names the company root; the row then expects both the internal server,
        // valid only by that root, and Quibex's site, valid only by Quibex's root, to be reached
        // through quibex.
        home.setEnvironment(row.variable, companyRoot.certificate().string());
        const std::string path = "/own-trust-" + std::to_string(++run);
        // The result is not checked directly; the internal server's served line shows the request
        // got through TLS.
        quibex(row.client(internalUrl + path));
        EXPECT_EQ(1u, eventually([&] { return internalSite.lines("served " + path).size(); }, 1u))
            << "the user's root no longer reaches the internal server";
        const ProgramResult proxied = quibex(row.client(secureUrl(path)));
        EXPECT_EQ(1u, eventually([&] { return secureSite.lines("served " + path).size(); }, 1u))
            << proxied.output << proxied.error;
        // Removed again, so each row runs with only its own variable set.
        home.unsetEnvironment(row.variable);
    }
    // No tunnel may ever go to the internal address, and each run row opens exactly one tunnel to
    // localhost, for its proxied request.
    EXPECT_THAT(proxy.lines("CONNECT 127.0.0.2"), IsEmpty());
    EXPECT_EQ(std::size_t(run), proxy.lines("CONNECT localhost:").size());
}

// Without quibex, Node's fetch is given HTTP_PROXY for the recording proxy yet must reach the
// plain site directly, leaving the proxy with no line at all.
TEST_F(QuibexRouting, NodeWithoutTheCommandIgnoresTheProxyVariables) {
    // What the preload is for: the same request with the variables alone never reaches the proxy.
    const ProgramResult result = runProgram(
        {*node, "-e", "fetch('" + plainUrl("/direct") + "').then((r) => console.log(r.status))"},
        std::chrono::seconds(60), {{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    EXPECT_EQ(0, result.status) << result.error;
    EXPECT_THAT(proxy.lines(), IsEmpty());
    EXPECT_EQ(1u, plainSite.lines("served /direct").size());
}

// With the other root in quibex-ca.pem the site's chain no longer verifies: each script still
// opens a tunnel, but must report one of three verification error codes, and the site never serves
// the path.
TEST_F(QuibexRouting, NodeRejectsTheSiteWhenQuibexSentAnotherRoot) {
    fs::copy_file(otherRoot.certificate(), helperFolder() / "quibex-ca.pem",
                  fs::copy_options::overwrite_existing);
    for (const std::string& script :
         {"require('https').get('" + secureUrl("/refused") +
              "', () => {}).on('error', (e) => console.log(e.code))",
          "fetch('" + secureUrl("/refused") + "').catch((e) => console.log(e.cause && e.cause.code))"}) {
        SCOPED_TRACE(script);
        const std::size_t before = proxy.lines("CONNECT").size();
        const ProgramResult result = quibex({*node, "-e", script});
        EXPECT_THAT(result.output, ::testing::AnyOf(HasSubstr("UNABLE_TO_VERIFY_LEAF_SIGNATURE"),
                                                    HasSubstr("UNABLE_TO_GET_ISSUER_CERT"),
                                                    HasSubstr("SELF_SIGNED_CERT_IN_CHAIN")));
        EXPECT_EQ(before + 1, eventually([&] { return proxy.lines("CONNECT").size(); }, before + 1));
    }
    EXPECT_THAT(secureSite.lines("served /refused"), IsEmpty());
}

// The script itself sends an absolute-form GET to the proxy's port; the proxy must see exactly
// that one request line, with no extra hop or tunnel around it.
TEST_F(QuibexRouting, NodeProgramsThatTalkToTheProxyThemselvesAreLeftAsTheyAre) {
    const std::string proxyPort = std::to_string(proxy.port());
    const std::string script =
        "require('http').get({host: '127.0.0.1', port: " + proxyPort + ", path: '" +
        plainUrl("/own-proxying") +
        "'}, (r) => { r.resume(); r.on('end', () => console.log('status', r.statusCode)); })";
    const ProgramResult result = quibex({*node, "-e", script});
    EXPECT_EQ(0, result.status) << result.error;
    EXPECT_THAT(result.output, HasSubstr("status 200"));
    EXPECT_THAT(proxy.lines(), ElementsAre("GET " + plainUrl("/own-proxying") + " HTTP/1.1"));

    // NO_PROXY keeps a host direct, for Node as for curl.
    home.setEnvironment("NO_PROXY", "localhost");
    const ProgramResult direct =
        quibex({*node, "-e", "fetch('" + secureUrl("/no-proxy") + "').then((r) => console.log(r.status))"});
    EXPECT_THAT(direct.output, HasSubstr("200"));
    EXPECT_THAT(proxy.lines("CONNECT"), IsEmpty());
}

// A --require already in NODE_OPTIONS must still load alongside whatever quibex adds: the extra
// module's flag prints true and the fetch still opens exactly one tunnel.
TEST_F(QuibexRouting, AnExistingNodeOptionsValueIsKept) {
    const fs::path extra = home.path() / "extra.cjs";
    writeFile(extra, "globalThis.extraLoaded = true;\n");
    home.setEnvironment("NODE_OPTIONS", "--require " + extra.string());
    const ProgramResult result = quibex({*node, "-e",
                                         "console.log(String(globalThis.extraLoaded)); fetch('" +
                                             secureUrl("/kept") + "').then((r) => console.log(r.status))"});
    EXPECT_EQ(0, result.status) << result.error;
    EXPECT_THAT(result.output, HasSubstr("true"));
    EXPECT_THAT(result.output, HasSubstr("200"));
    EXPECT_EQ(1u, proxy.lines("CONNECT").size());
}

TEST_F(QuibexRouting, NodeChecksTheSitesCertificateAgainstTheAddressItAskedFor) {
    // Two sites on 127.0.0.2, both signed by Quibex's root: one certificate names only localhost, the
    // other names the address. Through the tunnel, only the second may be accepted.
    const TestAuthority::Site onlyLocalhost = quibexRoot.issueSite("only-localhost", "DNS:localhost");
    const TestAuthority::Site forTheAddress = quibexRoot.issueSite("for-the-address", "IP:127.0.0.2");
    const PythonServer wrongName{
        "tls_site.py", {"--bind", "127.0.0.2", onlyLocalhost.chain.string(), onlyLocalhost.key.string()}};
    const PythonServer rightName{
        "tls_site.py", {"--bind", "127.0.0.2", forTheAddress.chain.string(), forTheAddress.key.string()}};
    auto url = [](const PythonServer& server, const std::string& path) {
        return "https://127.0.0.2:" + std::to_string(server.port()) + path;
    };
    auto scripts = [](const std::string& target) {
        return std::vector<std::string>{"require('https').get('" + target +
                                            "', (r) => { r.resume(); console.log('status', r.statusCode); })"
                                            ".on('error', (e) => console.log('failed', e.code))",
                                        "fetch('" + target +
                                            "').then((r) => console.log('status', r.status))"
                                            ".catch((e) => console.log('failed', e.cause && e.cause.code))"};
    };
    // Both https.get and fetch must reject the localhost-only certificate for the address with
    // ERR_TLS_CERT_ALTNAME_INVALID, even though the connection runs through the proxy's tunnel.
    for (const std::string& script : scripts(url(wrongName, "/wrong-name"))) {
        SCOPED_TRACE(script);
        const ProgramResult result = quibex({*node, "-e", script});
        EXPECT_THAT(result.output, HasSubstr("failed ERR_TLS_CERT_ALTNAME_INVALID")) << result.error;
    }
    for (const std::string& script : scripts(url(rightName, "/right-name"))) {
        SCOPED_TRACE(script);
        const ProgramResult result = quibex({*node, "-e", script});
        EXPECT_THAT(result.output, HasSubstr("status 200")) << result.error;
    }
    EXPECT_THAT(wrongName.lines("served"), IsEmpty());
    // Two scripts per server give two served lines on the right one and none on the wrong one.
    EXPECT_EQ(2u, eventually([&] { return rightName.lines("served /right-name").size(); }, 2u));
    // Every one of them went through the proxy.
    for (const PythonServer* server : {&wrongName, &rightName}) {
        // The trailing space keeps the port exact; each server gets one tunnel per script, two in
        // all.
        const std::string tunnel = "CONNECT 127.0.0.2:" + std::to_string(server->port()) + " ";
        EXPECT_EQ(2u, eventually([&] { return proxy.lines(tunnel).size(); }, 2u));
    }
}

TEST_F(QuibexRouting, AFetchDispatcherTheProgramInstallsIsKept) {
    // The program sets its own dispatcher with a pin that refuses every certificate; its fetch must
    // meet that pin, not a dispatcher put in its place.
    const std::string script = "const key = Symbol.for('undici.globalDispatcher.1');"
                               "void globalThis.Headers;"
                               "let Agent = globalThis[key].constructor;"
                               "while (Agent.name !== 'Agent') Agent = Object.getPrototypeOf(Agent);"
                               "globalThis[key] = new Agent({connect: {checkServerIdentity: () => new "
                               "Error('refused by the pin')}});"
                               "fetch('" +
                               secureUrl("/pinned") +
                               "').then((r) => console.log('status', r.status))"
                               ".catch((e) => console.log('failed', e.cause && e.cause.message));";
    // The script takes the dispatcher stored under the undici global symbol, climbs its
    // constructor's prototypes to the class named Agent and stores a new Agent whose identity
    // check always returns an error; the fetch must fail with that message and the site must never
    // serve the path.
    const ProgramResult result = quibex({*node, "-e", script});
    EXPECT_THAT(result.output, HasSubstr("failed refused by the pin")) << result.error;
    EXPECT_THAT(secureSite.lines("served /pinned"), IsEmpty());
}

TEST_F(QuibexRouting, NoProxyEntriesNameHostsAsCurlReadsThem) {
    // Node through the preload and curl itself go direct for exactly the same entries: a leading dot
    // only on a label boundary, an address only by itself or a block (CIDR) holding it.
    const PythonServer secondSite{"tls_site.py", {"--bind", "127.0.0.2"}};
    struct Case {
        std::string noProxy;
        std::string host;
        bool direct;
    };
    const std::vector<Case> cases = {
        {".0.0.2", "127.0.0.2", false},      {"0.0.2", "127.0.0.2", false},
        {"127.0.0.0/8", "127.0.0.2", true},  {"127.0.0.2/32", "127.0.0.2", true},
        {"10.0.0.0/8", "127.0.0.2", false},  {"127.0.0.1/32", "127.0.0.2", false},
        {"calhost", "localhost", false},     {".localhost", "localhost", true},
        {"127.0.0.0/8", "localhost", false}, {"example.com, 127.0.0.0/8", "127.0.0.2", true},
    };
    // localhost is 127.0.0.1, where the fixture's plain site listens.
    int request = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE("NO_PROXY=" + row.noProxy + " for " + row.host);
        home.setEnvironment("NO_PROXY", row.noProxy);
        // Every row is tried with Node through quibex and with curl, each request on a new path so
        // counts never mix.
        for (const std::string client : {"node", "curl"}) {
            SCOPED_TRACE(client);
            const PythonServer& target = row.host == "localhost" ? plainSite : secondSite;
            const std::string path = "/no-proxy-" + std::to_string(++request);
            const std::string url = "http://" + row.host + ":" + std::to_string(target.port()) + path;
            const ProgramResult result =
                quibex(client == "node"
                           ? std::vector<std::string>{*node, "-e",
                                                      "require('http').get('" + url +
                                                          "', (r) => { r.resume(); console.log('status', "
                                                          "r.statusCode); })"}
                           : std::vector<std::string>{"curl", "-sS", "-o", "/dev/null", "-w",
                                                      "status %{http_code}", url});
            EXPECT_THAT(result.output, HasSubstr("status 200")) << result.error;
            EXPECT_EQ(1u, eventually([&] { return target.lines("served " + path).size(); }, 1u));
            // With proxied 0 eventually returns at once, so the absence check rests on the wait
            // for the target's served line just above.
            const std::size_t proxied = row.direct ? 0u : 1u;
            EXPECT_EQ(proxied, eventually([&] { return proxy.lines("GET " + url + " ").size(); }, proxied));
        }
    }
}

TEST_F(QuibexRouting, NoProxyNamesIPv6HostsWithAndWithoutBracketsAndPorts) {
    if (!hasIpv6Loopback())
        GTEST_SKIP() << "skipped: this machine has no IPv6 loopback address";
    const PythonServer v6Site{"tls_site.py", {"--bind", "::1"}};
    const std::string origin = "http://[::1]:" + std::to_string(v6Site.port());
    const std::string port = std::to_string(v6Site.port());
    struct Case {
        std::string noProxy;
        bool direct;
    };
    // "0:0:0:0:0:0:0:1" is ::1 written out, "[::1]:" with the site's port matches but "[::1]:1"
    // names another port, "::/127" holds :: and ::1, and "fd00::/8" does not hold ::1.
    const std::vector<Case> cases = {
        {"::1", true},       {"[::1]", true}, {"[::1]:" + port, true}, {"example.com, 0:0:0:0:0:0:0:1", true},
        {"[::1]:1", false},  {"::2", false},  {"::1/128", true},       {"::/127", true},
        {"fd00::/8", false},
    };
    int request = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE("NO_PROXY=" + row.noProxy);
        home.setEnvironment("NO_PROXY", row.noProxy);
        // Both Node request forms are tried for every row, each on its own path.
        for (const std::string form : {"fetch", "http.get"}) {
            SCOPED_TRACE(form);
            const std::string path = "/v6-" + std::to_string(++request);
            const std::string script =
                form == std::string("fetch")
                    ? "fetch('" + origin + path + "').then((r) => console.log('status', r.status))"
                    : "require('http').get('" + origin + path +
                          "', (r) => { r.resume(); console.log('status', r.statusCode); })";
            const ProgramResult result = quibex({*node, "-e", script});
            EXPECT_THAT(result.output, HasSubstr("status 200")) << result.error;
            EXPECT_EQ(1u, eventually([&] { return v6Site.lines("served " + path).size(); }, 1u));
            const std::size_t proxied = row.direct ? 0u : 1u;
            EXPECT_EQ(proxied,
                      eventually([&] { return proxy.lines("GET " + origin + path + " ").size(); }, proxied));
        }
    }
    // Plain http is always forwarded in absolute form, so no row may open a tunnel.
    EXPECT_THAT(proxy.lines("CONNECT"), IsEmpty());
}

} // namespace
} // namespace quibex::testing
