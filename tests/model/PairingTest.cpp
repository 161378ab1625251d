/*
 * Drives the model's pairing loop against an external Python peer and checks what each stage of
 * the handshake leaves behind: the hello's contents, the token stored for each core port, the
 * connection state, and the activity log's notes. Each peer test writes the core port, creates the
 * model without long-running tasks, and spawns pairing().run() as a model task. helloOn and
 * noteArrives then run the main loop until the peer or the log shows the expected result. The
 * identity tests at the end read the interceptor ID and token straight from the model's pairing
 * object, with no peer.
 */
#include "model/Pairing.hpp"

#include "ModelHarness.hpp"
#include "harness/PythonPeer.hpp"
#include "model/HelperModel.hpp"
#include "system/host/Settings.hpp"

#include <asio/ip/tcp.hpp>
#include <regex>

namespace fs = std::filesystem;

namespace quibex::testing {
namespace {

using Connection = HelperModel::Connection;
using nlohmann::json;

// Prefix of the note posted each time the loop starts looking; tests append the port and ")" to
// compare whole titles.
const std::string lookingFor = "Looking for Quibex on this Mac (port ";

// A welcome as the peer would send it: the token is what the model stores under
// pairingToken.<port>, and core is the version that appears in the connected note and in
// Connection::connected.
json welcome(const std::string& token, const std::string& core = "2.0") {
    return {{"type", "welcome"}, {"version", 1}, {"coreVersion", core}, {"token", token}};
}

json rejected(const std::string& reason, const std::string& message) {
    return {{"type", "rejected"}, {"reason", reason}, {"message", message}};
}

class PairingTest : public ModelHarness {
protected:
    // The port must be written before createModel so the new model reads it. The model gets no
    // long-running tasks, so only the spawned pairing loop talks to the peer, and loop turns true
    // when run() ends.
    void start(std::vector<std::string> peerArguments = {}) {
        peer = std::make_unique<PythonPeer>(std::move(peerArguments));
        setCorePort(peer->port());
        createModel(false);
        loop = spawn(model->pairing().run());
    }

    // The settings key the token is read under, built from the model's own corePort, so it matches
    // whatever port start wrote.
    std::string tokenKey() const { return "pairingToken." + std::to_string(model->corePort); }

    // Runs the main loop until the peer has recorded a hello on that connection number (1 for the
    // first dial, 2 after one reconnect, and so on). On timeout the expectation fails and an empty
    // json comes back, so the caller's checks fail instead of reading a message that never came.
    json helloOn(int connection) {
        std::optional<PythonPeer::Received> hello;
        EXPECT_TRUE(runUntil([&] { return (hello = peer->firstMessage("hello", connection)).has_value(); }))
            << "no hello on connection " << connection;
        return hello ? hello->message : json();
    }

    // True once at least count titles start with prefix; matching by prefix lets a title with a
    // port or host list appended still count.
    bool noteArrives(const std::string& prefix, std::size_t count = 1) {
        return runUntil([&] { return countTitles(prefix) >= count; });
    }

    std::unique_ptr<PythonPeer> peer;
    std::shared_ptr<bool> loop;
};

// No token is stored yet, so the first hello must carry neither token nor pairing code (an absent
// key and a null value both pass), and the log holds exactly two titles.
TEST_F(PairingTest, TheFirstHelloIntroducesTheHelperWithoutTokenOrCode) {
    start();
    json hello = helloOn(1);
    EXPECT_EQ(hello["versions"], json::array({1}));
    EXPECT_EQ(hello["interceptor"]["name"], "Quibex Helper");
    EXPECT_EQ(hello["interceptor"]["kind"], "helper");
    EXPECT_EQ(hello["interceptor"]["version"], QUIBEX_VERSION) << "the built bundle's short version";
    // The hello's id must equal the one stored in the settings file; "missing" makes the check
    // fail when no ID was stored.
    EXPECT_EQ(hello["interceptor"]["id"],
              Settings(locations.settingsFile).text("interceptorID").value_or("missing"));
    EXPECT_FALSE(hello.contains("token") && !hello["token"].is_null());
    EXPECT_FALSE(hello.contains("pairingCode") && !hello["pairingCode"].is_null());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Quibex Helper started",
                                                  lookingFor + std::to_string(peer->port()) + ")"}));
}

// One row per bundle layout: name titles the test case, info is written as Contents/Info.json when
// present, and version is what the hello must carry.
struct BundleCase {
    const char* name;
    std::optional<std::string> info; // the content of Contents/Info.json; nothing: no such file
    const char* version;
};

class BundleVersionTest : public PairingTest, public ::testing::WithParamInterface<BundleCase> {};

// locations.bundleDir is set before start so the model created there reads this bundle. Only a
// string under CFBundleShortVersionString is used; a missing key, a number, null, broken JSON and
// a missing file all give "0".
TEST_P(BundleVersionTest, HelloCarriesTheBundlesShortVersionOrZero) {
    const fs::path bundle = home.path() / "Quibex Helper.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    if (GetParam().info)
        writeFile(bundle / "Contents" / "Info.json", *GetParam().info);
    locations.bundleDir = bundle;
    start();
    EXPECT_EQ(helloOn(1)["interceptor"]["version"], GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, BundleVersionTest,
    ::testing::Values(
        BundleCase{"shortVersion",
                   R"({"CFBundleShortVersionString": "2.5.1", "CFBundleName": "Quibex Helper"})", "2.5.1"},
        BundleCase{"noKey", R"({"CFBundleName": "Quibex Helper", "CFBundleVersion": "77"})", "0"},
        BundleCase{"notText", R"({"CFBundleShortVersionString": 3})", "0"},
        BundleCase{"nullValue", R"({"CFBundleShortVersionString": null})", "0"},
        BundleCase{"malformedFile", "{\"CFBundleShortVersionString\": \"2.5", "0"},
        BundleCase{"noFile", std::nullopt, "0"}),
    [](const auto& row) { return std::string(row.param.name); });

// Each awaitingApproval message adds its own note, but the second one sets the same state again,
// and Observable only notifies when the value differs, so one change is counted.
TEST_F(PairingTest, TwoAwaitingApprovalMessagesGiveTwoNotesButOneStateChange) {
    start();
    helloOn(1);
    int changes = 0;
    Subscription watch = model->connection.subscribe([&] { ++changes; });
    const json waiting = {{"type", "awaitingApproval"}, {"message", "Click Allow"}};
    peer->send(waiting);
    peer->send(waiting);

    ASSERT_TRUE(noteArrives("Found Quibex. Waiting for you to click Allow in Quibex.", 2));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->connection.get(), Connection::awaitingApproval());
}

TEST_F(PairingTest, AWelcomeStoresTheTokenForThisPortAndTheNextConnectionPresentsIt) {
    start();
    helloOn(1);
    peer->send(welcome("token-1", "2.0"));

    // The first targets report on connection 1 comes after the welcome has been handled, so the
    // token, state and note checks below see its results.
    ASSERT_TRUE(runUntil([&] { return peer->firstMessage("targets", 1).has_value(); }));
    EXPECT_EQ(model->connection.get(), Connection::connected(1, "2.0"));
    EXPECT_EQ(Settings(locations.settingsFile).text(tokenKey()), "token-1");
    EXPECT_EQ(countTitles("Connected to Quibex 2.0"), 1u);
    // The certificate is asked for before the first targets report.
    auto messages = peer->process().outputLines();
    // Index of the first output line that holds this message type, or messages.size() when none
    // does, so a missing message compares as coming last.
    auto position = [&](const std::string& type) {
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find("\"type\":\"" + type + "\"") != std::string::npos)
                return i;
        return messages.size();
    };
    EXPECT_LT(position("certificateRequest"), position("targets"));

    // After the peer closes, the loop must note the loss, post a fresh looking note and dial
    // again, presenting the stored token on connection 2.
    peer->command("close");
    json second = helloOn(2);
    EXPECT_EQ(second["token"], "token-1");
    EXPECT_EQ(countTitles("Lost the connection to Quibex"), 1u);
    EXPECT_EQ(countTitles(lookingFor), 2u) << "announced again after a lost connection";
    EXPECT_EQ(model->connection.get(), Connection::searching());
}

TEST_F(PairingTest, LosingTheConnectionWhileRoutingPutsTheProxyBackBeforeLookingAgain) {
    start();
    helloOn(1);
    peer->send(welcome("token-1"));
    peer->send({{"type", "configuration"},
                {"configuration",
                 {{"enabled", true},
                  {"pacURL", "http://127.0.0.1:8888/proxy.pac"},
                  {"proxyHost", "127.0.0.1"},
                  {"proxyPort", 8888},
                  {"hosts", {"api.example.test"}}}}});
    // Waits until the proxy is on and no apply pass is still running, so the service's URL read
    // next is final.
    ASSERT_TRUE(runUntil([&] { return model->systemProxyActive.get() && !model->isApplying.get(); }));
    ASSERT_EQ(service()["autoProxyURL"], "http://127.0.0.1:8888/proxy.pac");

    peer->command("close");
    ASSERT_TRUE(noteArrives(lookingFor, 2));

    // The notes must run in this order: the loss, then the proxy put back, then the new looking
    // note as the last title.
    auto lost = indexOf("Lost the connection to Quibex");
    auto putBack = indexOf("Putting this Mac's proxy settings back");
    ASSERT_TRUE(lost && putBack);
    EXPECT_LT(*lost, *putBack);
    EXPECT_LT(*putBack, titles().size() - 1) << "the new Looking for note comes after the restore";
    EXPECT_EQ(titles().back().rfind(lookingFor, 0), 0u);
    EXPECT_EQ(entryTitled("Putting this Mac's proxy settings back").state, ActivityLog::Entry::State::done());
    EXPECT_FALSE(model->systemProxyActive.get());
    // Losing the connection only turns enabled off in the stored configuration; the PAC address
    // and the other fields are kept.
    EXPECT_FALSE(model->configuration.get()->enabled);
    EXPECT_EQ(model->configuration.get()->pacURL, "http://127.0.0.1:8888/proxy.pac") << "the rest stays";
    EXPECT_EQ(service()["autoProxyEnabled"], false);
}

// A rejection reason, the state it must leave, and whether the stored token survives; in the table
// only unsupportedVersion maps to incompatible and keeps its token.
struct RejectionCase {
    const char* reason;
    Connection expected;
    bool tokenKept;
};

class RejectionTest : public PairingTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(RejectionTest, ARejectionSetsTheStateNotesTheMessageAndKeepsTheTokenOnlyForAVersionMismatch) {
    peer = std::make_unique<PythonPeer>();
    setCorePort(peer->port());
    // The model does not exist yet, so the key is built from the peer's port instead of tokenKey;
    // the token is in place before the first hello.
    Settings(locations.settingsFile).setText("pairingToken." + std::to_string(peer->port()), "old-token");
    createModel(false);
    loop = spawn(model->pairing().run());
    EXPECT_EQ(helloOn(1)["token"], "old-token");

    peer->send(rejected(GetParam().reason, "Not today"));
    ASSERT_TRUE(noteArrives("Quibex declined the connection"));

    EXPECT_EQ(model->connection.get(), GetParam().expected);
    EXPECT_EQ(entryTitled("Quibex declined the connection").detail, "Not today");
    EXPECT_EQ(Settings(locations.settingsFile).text(tokenKey()).has_value(), GetParam().tokenKept);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RejectionTest,
    ::testing::Values(RejectionCase{"badPairingCode", Connection::declined("Not today"), false},
                      RejectionCase{"pairingRequired", Connection::declined("Not today"), false},
                      RejectionCase{"denied", Connection::declined("Not today"), false},
                      RejectionCase{"unsupportedVersion", Connection::incompatible("Not today"), true}),
    [](const auto& row) { return std::string(row.param.reason); });

TEST_F(PairingTest, ABadPairingCodeRemovesTheTokenSoTheNextHelloHasNone) {
    start();
    helloOn(1);
    peer->send(welcome("token-1"));
    ASSERT_TRUE(noteArrives("Connected to Quibex"));
    peer->command("close");
    EXPECT_EQ(helloOn(2)["token"], "token-1");

    peer->send(rejected("badPairingCode", "That token is unknown"));
    ASSERT_TRUE(noteArrives("Quibex declined the connection"));
    peer->command("close");
    // Setting the state back to searching stands in for the user pressing Try Again; the third
    // hello goes out without a token, because badPairingCode removed it.
    model->connection.set(Connection::searching()); // Try Again
    json third = helloOn(3);
    EXPECT_TRUE(!third.contains("token") || third["token"].is_null());
}

TEST_F(PairingTest, ADeclinedHelperStaysAwayUntilTryAgainThenDialsWithoutANewNote) {
    start();
    helloOn(1);
    peer->send(rejected("denied", "The user said no"));
    ASSERT_TRUE(noteArrives("Quibex declined the connection"));
    peer->command("close");
    ASSERT_TRUE(runUntil([&] { return peer->closed(1); }));

    // Many reconnect delays and declined polls later, still nothing.
    runFor(std::chrono::milliseconds(800));
    // A single connection shows the declined loop did not dial again during the wait.
    EXPECT_EQ(peer->connectionCount(), 1);
    EXPECT_EQ(model->connection.get(), Connection::declined("The user said no"));

    // Try Again by hand: the loop dials connection 2 without posting a second looking note.
    model->connection.set(Connection::searching());
    helloOn(2);
    EXPECT_EQ(countTitles(lookingFor), 1u);
}

TEST_F(PairingTest, AnIncompatibleHelperKeepsDialingWithItsToken) {
    start();
    helloOn(1);
    peer->send(welcome("token-1"));
    ASSERT_TRUE(noteArrives("Connected to Quibex"));
    peer->command("close");
    helloOn(2);
    peer->send(rejected("unsupportedVersion", "Update Quibex Helper"));
    ASSERT_TRUE(noteArrives("Quibex declined the connection"));
    peer->command("close");

    EXPECT_EQ(helloOn(3)["token"], "token-1");
    EXPECT_EQ(model->connection.get(), Connection::incompatible("Update Quibex Helper"));
}

TEST_F(PairingTest, WithNothingListeningThereIsOneLookingForNoteHoweverLongItTries) {
    // A port that was free a moment ago; the peer takes it over later.
    std::uint16_t port;
    {
        // Binding port 0 lets the system pick a free port; leaving the scope closes the acceptor,
        // so nothing listens there until the peer is started on it.
        asio::io_context scratch;
        asio::ip::tcp::acceptor acceptor(scratch, {asio::ip::make_address("127.0.0.1"), 0});
        port = acceptor.local_endpoint().port();
    }
    setCorePort(port);
    createModel(false);
    loop = spawn(model->pairing().run());
    // 700 ms of failed dials before the peer appears; the log must still hold one looking note and
    // one note saying nothing is listening.
    runFor(std::chrono::milliseconds(700));

    peer = std::make_unique<PythonPeer>(std::vector<std::string>{"--port", std::to_string(port)});
    helloOn(1);
    // One note says why, however many attempts found nothing.
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Quibex Helper started", lookingFor + std::to_string(port) + ")",
                                        "Nothing is listening on port " + std::to_string(port) + "."}));
    EXPECT_EQ(model->connection.get(), Connection::searching());
}

TEST_F(PairingTest, AnUpgradeThatIsRefusedIsRetriedSilently) {
    peer = std::make_unique<PythonPeer>();
    // The peer refuses upgrades, and the test waits for its "ok refuse" reply, so the refusal is
    // in place before the model first dials.
    peer->command("refuse on");
    ASSERT_TRUE(peer->process().waitForLine([](const std::string& l) { return l == "ok refuse"; },
                                            std::chrono::seconds(10)));
    setCorePort(peer->port());
    createModel(false);
    loop = spawn(model->pairing().run());
    runFor(std::chrono::milliseconds(400));
    peer->command("refuse off");
    helloOn(1);
    // A refused upgrade adds no looking note and leaves lastError empty once the refusal is
    // lifted.
    EXPECT_EQ(countTitles(lookingFor), 1u);
    EXPECT_EQ(model->lastError.get(), std::nullopt);
}

// handle is fed the three kinds of message the interceptor itself sends (hello, targets,
// certificateRequest); none may add a log entry or move the state away from searching.
TEST_F(PairingTest, TheInterceptorsOwnMessagesChangeNothing) {
    createModel(false);
    const auto before = model->activity.entries();
    InterceptorMessage::Hello hello;
    hello.versions = {1};
    for (InterceptorMessage message :
         {InterceptorMessage(hello), InterceptorMessage(InterceptorMessage::Targets{}),
          InterceptorMessage(InterceptorMessage::CertificateRequest{})})
        await(model->pairing().handle(message));
    EXPECT_EQ(model->activity.entries(), before);
    EXPECT_EQ(model->connection.get(), Connection::searching());
}

class PairingIdentityTest : public ModelHarness {};

TEST_F(PairingIdentityTest, TheInterceptorIDIsMadeOnceInUpperCaseUUIDFormStoredAndReused) {
    createModel(false);
    const std::string id = model->pairing().interceptorID();
    // The pattern wants upper-case hex with version digit 4 and a variant digit of 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(Settings(locations.settingsFile).text("interceptorID"), id);
    EXPECT_EQ(model->pairing().interceptorID(), id);

    // A later run of the same installation.
    model.reset();
    createModel(false);
    EXPECT_EQ(model->pairing().interceptorID(), id);
}

TEST_F(PairingIdentityTest, AStoredInterceptorIDIsUsedAsItIs) {
    // A stored ID is returned as it is, even though it is not in UUID form.
    Settings(locations.settingsFile).setText("interceptorID", "installation-7");
    createModel(false);
    EXPECT_EQ(model->pairing().interceptorID(), "installation-7");
}

TEST_F(PairingIdentityTest, OnlyTheTokenStoredUnderTheCurrentPortsKeyIsUsed) {
    Settings settings(locations.settingsFile);
    settings.setText("pairingToken.9000", "for-another-port");
    createModel(false);
    // A token under another port's key is ignored; the one written under pairingToken.9998 after
    // creation is seen at once, since this model, made without setCorePort, uses port 9998.
    EXPECT_EQ(model->pairing().pairingToken(), std::nullopt);
    settings.setText("pairingToken.9998", "ours");
    EXPECT_EQ(model->pairing().pairingToken(), "ours") << "the token is read anew each time";
}

} // namespace
} // namespace quibex::testing
