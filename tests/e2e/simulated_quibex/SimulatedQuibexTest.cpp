// The simulated Quibex app, run as a real process and spoken to by an independent interceptor
// (interceptor_client.py on python3-websockets) over a real loopback WebSocket.

#include "support/ChildProcess.hpp"
#include "support/TemporaryHome.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What the programs print goes to one transcript, standard error in its place among the lines.
const ChildProcess::Options merged{.errors = ChildProcess::Errors::merged};

// The hello the tests send as an interceptor. It offers only protocol version 1 and carries no
// token, so the app treats it as a new interceptor that needs approval unless it was started with
// --auto-allow. Tests that need other versions or a token parse it and change that one field.
const std::string helloWithoutToken =
    R"({"type":"hello","versions":[1],"interceptor":{"id":"5B0E5C2A-7D1F-4F0B-9E57-2C4B1D6A9F30","kind":"helper","name":"Quibex Helper","version":"1.0.0"}})";

// Parses the fixed hello and adds a "token" member, so the result differs from helloWithoutToken
// only by that member. dump() writes it compactly, so it fits on the single line that writeLine
// sends.
std::string helloWithToken(const std::string& token) {
    json hello = json::parse(helloWithoutToken);
    hello["token"] = token;
    return hello.dump();
}

// Each test gets a fresh TemporaryHome. m_port links the two helpers: startApp records the port
// the app prints, and connectClient hands that port to the interceptor client. So startApp must
// run before connectClient, and a restart updates the port for later clients.
class SimulatedQuibexTest : public ::testing::Test {
protected:
    // Starts the app on a free port; its first line names the port.
    std::unique_ptr<ChildProcess> startApp(std::vector<std::string> options = {}) {
        // Port 0 lets the system choose a free port, so tests do not collide; the real port is
        // read back from the app's first line. The caller's options are appended after these
        // arguments.
        std::vector<std::string> arguments{SIMULATED_QUIBEX_EXECUTABLE, "--port", "0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto app = std::make_unique<ChildProcess>(arguments, merged);
        const auto first = app->readLine();
        const std::string prefix = "Listening on 127.0.0.1:";
        if (!first || first->rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "unexpected first line; output so far:\n" << app->transcript();
            return app;
        }
        m_port = first->substr(prefix.size());
        return app;
    }

    // Runs the interceptor client script against the port from the last startApp. Its first line
    // must be CONNECTED before the test writes any message to it.
    std::unique_ptr<ChildProcess> connectClient() {
        auto client = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", INTERCEPTOR_CLIENT_SCRIPT, m_port}, merged);
        EXPECT_EQ(client->readLine(), "CONNECTED") << client->transcript();
        return client;
    }

    // The next message the client received, parsed; a JSON null when none came.
    static json nextMessage(ChildProcess& client) {
        // The end of the output, a timeout, or any line that does not start an object, such as
        // CLOSED, counts as no message. Returning a JSON null keeps the test running, and the
        // field comparisons that follow then fail with visible values.
        const auto line = client.readLine();
        if (!line || line->empty() || line->front() != '{') {
            ADD_FAILURE() << "expected a message; the client printed:\n" << client.transcript();
            return json();
        }
        return json::parse(*line);
    }

    // Lines before the one containing CLOSED are skipped, so messages the client got before the
    // hang-up do not matter here.
    static void expectClosed(ChildProcess& client) {
        EXPECT_TRUE(client.readLineContaining("CLOSED")) << client.transcript();
    }

    // Commands reach the app on its standard input. "quit" must make it exit with status 0 within
    // the default 20-second limit.
    static void quit(ChildProcess& app) {
        app.writeLine("quit");
        EXPECT_EQ(app.waitForExit(), 0) << app.transcript();
    }

    // Where the app keeps its state, such as the root certificate and its key, below the temporary
    // home. Restarts in the same test share it.
    fs::path stateFolder() const { return m_home.path() / ".local" / "share" / "Quibex (simulated)"; }

    TemporaryHome m_home;
    std::string m_port;
};

TEST_F(SimulatedQuibexTest, PairsANewInterceptorWhenAllowedAndWelcomesItsTokenAtOnceAfterARestart) {
    // Declared outside the block so the token issued by the first app can be shown to the second
    // one.
    std::string token;
    {
        auto app = startApp();
        auto client = connectClient();
        client->writeLine(helloWithoutToken);
        const json awaiting = nextMessage(*client);
        EXPECT_EQ(awaiting["type"], "awaitingApproval");
        EXPECT_EQ(awaiting["message"], "Allow Quibex Helper in Quibex to continue.");
        // The app's log shows only the start of the id, followed by an ellipsis.
        EXPECT_TRUE(app->readLineContaining(
            "<- hello from Quibex Helper 1.0.0 (helper, id 5B0E5C2A\u2026, versions 1)"))
            << app->transcript();

        // "allow" on the app's input approves the waiting interceptor, which then receives a
        // welcome with a newly issued token.
        app->writeLine("allow");
        const json welcome = nextMessage(*client);
        EXPECT_EQ(welcome["type"], "welcome");
        EXPECT_EQ(welcome["version"], 1);
        EXPECT_EQ(welcome["coreVersion"], "2.4.0 (simulated)");
        ASSERT_TRUE(welcome["token"].is_string());
        token = welcome["token"];
        EXPECT_GE(token.size(), 32u);
        EXPECT_TRUE(app->readLineContaining(
            "-> welcome: protocol version 1, Quibex 2.4.0 (simulated) (token present)"));

        // Quitting the app closes the connection. The transcript check shows the app logged only
        // "(token present)" and never the token itself.
        quit(*app);
        expectClosed(*client);
        EXPECT_EQ(app->transcript().find(token), std::string::npos) << "the token was printed";
    }

    // The restarted app uses the same home, so it must still know the token. The known interceptor
    // is welcomed at once, with no awaitingApproval, and gets the same token back.
    auto app = startApp();
    auto known = connectClient();
    known->writeLine(helloWithToken(token));
    const json welcome = nextMessage(*known);
    EXPECT_EQ(welcome["type"], "welcome");
    EXPECT_EQ(welcome["token"], token);

    // A token this app never issued is treated like no token: the interceptor waits for approval.
    auto stranger = connectClient();
    stranger->writeLine(helloWithToken("not-a-token-this-app-issued"));
    EXPECT_EQ(nextMessage(*stranger)["type"], "awaitingApproval");

    EXPECT_TRUE(app->readLineContaining("(token present)"));
    quit(*app);
    EXPECT_EQ(app->transcript().find(token), std::string::npos) << "the token was printed";
}

TEST_F(SimulatedQuibexTest, RoutesTheGivenHostsTurnsRoutingOffAndPrintsTheTargetsItHears) {
    // --auto-allow skips approval, so the first reply to a hello is the welcome.
    auto app = startApp({"--auto-allow"});
    auto client = connectClient();
    client->writeLine(helloWithoutToken);
    const json welcome = nextMessage(*client);
    ASSERT_EQ(welcome["type"], "welcome");

    // "route" with host names sends every welcomed interceptor a configuration with enabled true.
    // The proxy host, port and PAC URL expected here are what this app sends when no --pac is
    // given. json equality ignores key order.
    app->writeLine("route a.example b.example");
    EXPECT_EQ(nextMessage(*client), json::parse(R"({"type":"configuration","configuration":{
        "enabled":true,"hosts":["a.example","b.example"],"pacURL":"http://127.0.0.1:9999/proxy.pac",
        "proxyHost":"127.0.0.1","proxyPort":9999}})"));

    // An interceptor welcomed while routing is on is told at once.
    auto late = connectClient();
    // An interceptor welcomed while routing is on gets the welcome first and then the current
    // configuration as a separate message.
    late->writeLine(helloWithoutToken);
    EXPECT_EQ(nextMessage(*late)["type"], "welcome");
    EXPECT_EQ(nextMessage(*late)["configuration"]["hosts"], json::parse(R"(["a.example","b.example"])"));

    // "unroute" goes to both interceptors. It sets enabled to false but keeps the host list.
    app->writeLine("unroute");
    for (auto* interceptor : {client.get(), late.get()}) {
        const json off = nextMessage(*interceptor);
        EXPECT_EQ(off["type"], "configuration");
        EXPECT_EQ(off["configuration"]["enabled"], false);
        EXPECT_EQ(off["configuration"]["hosts"], json::parse(R"(["a.example","b.example"])"));
    }

    // The app logs a received targets message prefixed with the connection number, [1] for the
    // first client. Each target is shown with its state and, when present, its detail.
    client->writeLine(
        R"json({"type":"targets","targets":[{"id":"D1","kind":"simulator","name":"iPhone 15 · iOS 17.5","state":"active","detail":"Certificate installed"},{"id":"system-proxy","kind":"system","name":"This Mac (system proxy)","state":"inactive"}]})json");
    EXPECT_TRUE(app->readLineContaining("[1] <- targets: iPhone 15 · iOS 17.5 [active, Certificate "
                                        "installed]; This Mac (system proxy) [inactive]"))
        << app->transcript();

    quit(*app);
    // The token from this run's welcome must not appear anywhere in the app's output either.
    EXPECT_EQ(app->transcript().find(welcome["token"].get<std::string>()), std::string::npos);
}

TEST_F(SimulatedQuibexTest, AnswersACertificateRequestWithTheCertificateAuthorityItKeeps) {
    auto app = startApp({"--auto-allow"});
    auto client = connectClient();
    client->writeLine(helloWithoutToken);
    ASSERT_EQ(nextMessage(*client)["type"], "welcome");
    client->writeLine(R"({"type":"certificateRequest"})");
    const json certificate = nextMessage(*client);
    ASSERT_EQ(certificate["type"], "certificate");
    // The PEM from the first run, compared below with the file on disk and with the second run's
    // answer.
    const std::string pem = certificate["pem"];
    quit(*app);

    // Kept in the default state folder under XDG_DATA_HOME, so a restart sends the same one.
    EXPECT_EQ(readFile(stateFolder() / "root-ca.pem"), pem);
    // The private key must be readable and writable by its owner only. Masking with perms::all
    // drops everything but the permission bits, so the comparison is exactly mode 0600.
    EXPECT_EQ(fs::status(stateFolder() / "root-ca-key.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const fs::path file = m_home.path() / "received.pem";
    writeFile(file, pem);
    // openssl parses the PEM independently of the app. Its text must show a CA certificate with
    // the expected subject and the certificate-signing key usage.
    ChildProcess openssl({"/usr/bin/openssl", "x509", "-noout", "-text", "-in", file.string()}, merged);
    ASSERT_EQ(openssl.waitForExit(), 0) << openssl.transcript();
    const std::string text = openssl.transcript();
    EXPECT_NE(text.find("Subject: CN = Quibex Root CA"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate Sign"), std::string::npos) << text;

    // A second start over the same home must send the identical PEM, so the authority is loaded
    // from the state folder and not made again.
    auto again = startApp({"--auto-allow"});
    auto second = connectClient();
    second->writeLine(helloWithoutToken);
    ASSERT_EQ(nextMessage(*second)["type"], "welcome");
    second->writeLine(R"({"type":"certificateRequest"})");
    EXPECT_EQ(nextMessage(*second)["pem"], pem);
    quit(*again);
}

TEST_F(SimulatedQuibexTest, RejectsWithTheReasonGivenAndHangsUp) {
    struct Case {
        std::string command;
        std::string reason;
        std::string message;
    };
    // A bare "deny" gives reason "denied" and the default message. A reason followed by words uses
    // those words as the message. A reason alone keeps the default message.
    const std::vector<Case> cases{
        {"deny", "denied", "You denied Quibex Helper in Quibex."},
        {"deny badPairingCode Try the code again", "badPairingCode", "Try the code again"},
        {"deny pairingRequired", "pairingRequired", "You denied Quibex Helper in Quibex."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.command);
        // Each case starts its own app and client, and quits the app before the next case.
        auto app = startApp();
        auto client = connectClient();
        client->writeLine(helloWithoutToken);
        ASSERT_EQ(nextMessage(*client)["type"], "awaitingApproval");
        app->writeLine(row.command);
        const json rejected = nextMessage(*client);
        EXPECT_EQ(rejected["type"], "rejected");
        EXPECT_EQ(rejected["reason"], row.reason);
        EXPECT_EQ(rejected["message"], row.message);
        // After the rejection, the app hangs up on the interceptor.
        expectClosed(*client);
        quit(*app);
    }
}

TEST_F(SimulatedQuibexTest, RejectsAnInterceptorThatSpeaksNoVersionItKnows) {
    auto app = startApp({"--auto-allow"});
    auto client = connectClient();
    json hello = json::parse(helloWithoutToken);
    // Only versions 2 and 3 are offered, and the app speaks only version 1, so it rejects even
    // though --auto-allow is set.
    hello["versions"] = json::array({2, 3});
    client->writeLine(hello.dump());
    const json rejected = nextMessage(*client);
    EXPECT_EQ(rejected["type"], "rejected");
    EXPECT_EQ(rejected["reason"], "unsupportedVersion");
    expectClosed(*client);
    quit(*app);
}

TEST_F(SimulatedQuibexTest, CloseHangsUpOnEveryInterceptorAndKeepsListening) {
    auto app = startApp({"--auto-allow"});
    auto first = connectClient();
    auto second = connectClient();
    // A client sees the upgrade before the app has taken the connection in; close only once it has.
    ASSERT_TRUE(app->readLineContaining("[2] connected from")) << app->transcript();
    // "close" hangs up every connection at once, and both clients must see CLOSED. The app then
    // accepts a new client and welcomes it, so it is still listening.
    app->writeLine("close");
    expectClosed(*first);
    expectClosed(*second);
    EXPECT_TRUE(app->readLineContaining("[2] disconnected"));

    auto next = connectClient();
    next->writeLine(helloWithoutToken);
    EXPECT_EQ(nextMessage(*next)["type"], "welcome");
    quit(*app);
}

TEST_F(SimulatedQuibexTest, RunsAScriptToItsEndWaitingForTheInterceptor) {
    const fs::path script = m_home.path() / "pairing.txt";
    // Each wait-for holds the script until that message type arrives, up to 20 seconds, which
    // keeps the script in step with the client. The line starting with # is a comment.
    writeFile(script, "# pair, then route\n"
                      "wait-for hello 20\n"
                      "allow\n"
                      "wait-for certificateRequest 20\n"
                      "route x.example\n"
                      "sleep 0.2\n");
    // --pac replaces the PAC URL sent in configurations.
    auto app = startApp({"--script", script.string(), "--pac", "http://127.0.0.1:7777/x.pac"});
    auto client = connectClient();
    client->writeLine(helloWithoutToken);
    // The script's allow runs only after the hello has arrived, so awaitingApproval comes before
    // the welcome.
    EXPECT_EQ(nextMessage(*client)["type"], "awaitingApproval");
    EXPECT_EQ(nextMessage(*client)["type"], "welcome");
    client->writeLine(R"({"type":"certificateRequest"})");
    EXPECT_EQ(nextMessage(*client)["type"], "certificate");
    const json configuration = nextMessage(*client);
    EXPECT_EQ(configuration["configuration"]["pacURL"], "http://127.0.0.1:7777/x.pac");
    EXPECT_EQ(configuration["configuration"]["hosts"], json::array({"x.example"}));
    // Without --stay the app ends with its script and hangs up.
    EXPECT_EQ(app->waitForExit(), 0) << app->transcript();
    expectClosed(*client);
}

TEST_F(SimulatedQuibexTest, SaysAScriptsWordsAsWrittenWithoutEchoingTheCommand) {
    const fs::path script = m_home.path() / "tour.txt";
    // The expected line below keeps the inner run of three spaces but drops the two trailing
    // spaces. A bare "say" writes an empty line.
    writeFile(script, "say ── Step 1 · Look at the “Mac proxy” row:   it says Routing.  \n"
                      "say\n"
                      "sleep 0.1\n"
                      "say done\n");
    // Started directly instead of through startApp, since no client connects and the app ends with
    // its script.
    ChildProcess app({SIMULATED_QUIBEX_EXECUTABLE, "--port", "0", "--script", script.string()}, merged);
    EXPECT_EQ(app.waitForExit(), 0) << app.transcript();
    const auto lines = app.outputLines();
    const auto step =
        std::find(lines.begin(), lines.end(), "── Step 1 · Look at the “Mac proxy” row:   it says Routing.");
    ASSERT_NE(step, lines.end()) << app.transcript();
    // An empty say is an empty line; the script's other commands are echoed as they run.
    ASSERT_GE(lines.end() - step, 4) << app.transcript();
    EXPECT_EQ(*(step + 1), "");
    EXPECT_EQ(*(step + 2), "> sleep 0.1");
    EXPECT_EQ(*(step + 3), "done");
    EXPECT_EQ(app.transcript().find("> say"), std::string::npos) << app.transcript();
}

TEST_F(SimulatedQuibexTest, FailsAScriptThatIsInvalidOrWaitsInVain) {
    struct Case {
        std::string script;
        int status;
        std::string output;
    };
    // A wait-for that runs out ends with status 1 and shows the limit to three decimals, so 0.3
    // appears as "0.300 s". A line the app cannot read ends with status 2, and the message names
    // the line number after a colon.
    const std::vector<Case> cases{
        {"wait-for targets 0.3\nroute never.example\n", 1, "wait-for targets: none arrived within 0.300 s"},
        {"route a.example\nwait-for hullo\n", 2, ":2: wait-for: \u201Chullo\u201D is not a message type"},
        {"sleep soon\n", 2, ":1: sleep: \u201Csoon\u201D is not a number of seconds"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.script);
        // The same file is rewritten for each case.
        const fs::path script = m_home.path() / "script.txt";
        writeFile(script, row.script);
        ChildProcess app({SIMULATED_QUIBEX_EXECUTABLE, "--port", "0", "--script", script.string()}, merged);
        EXPECT_EQ(app.waitForExit(), row.status);
        EXPECT_NE(app.transcript().find(row.output), std::string::npos) << app.transcript();
        // In the first case, the route after the failed wait must never run.
        EXPECT_EQ(app.transcript().find("route never.example"), std::string::npos) << "ran past the failure";
    }
}

} // namespace
} // namespace quibex::testing
