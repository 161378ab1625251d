// Peers that misbehave, before or during the conversation: the helper keeps running, dials again,
// and a proper pairing afterwards still works.

#include "harness/HelperProcessFixture.hpp"

#include <csignal>

namespace quibex::testing {
namespace {

using nlohmann::json;

struct Misbehaviour {
    const char* name;
    // Set on the peer before the helper starts, with the line the peer prints for each attempt it spoils,
    // and the commands that end it.
    std::vector<std::string> spoilUpgrades;
    const char* spoiledAttempt;
    std::vector<std::string> stopSpoiling;
    // Sent on the first connection once its hello has arrived.
    std::vector<std::string> afterHello;
    // Whether that conversation is still usable afterwards (else it ends and the helper dials again).
    bool conversationSurvives;
};

void PrintTo(const Misbehaviour& misbehaviour, std::ostream* out) {
    *out << misbehaviour.name;
}

class MisbehavingPeerTest : public HelperProcessTest, public ::testing::WithParamInterface<Misbehaviour> {
protected:
    // Waits until the peer has printed `line` `count` times.
    bool printed(const std::string& line, std::size_t count) {
        return within([&] {
            std::size_t seen = 0;
            for (const auto& output : peer->process().outputLines())
                seen += output == line ? 1 : 0;
            return seen >= count;
        });
    }
};

TEST_P(MisbehavingPeerTest, TheHelperKeepsRunningDialsAgainAndPairsLater) {
    const Misbehaviour& misbehaviour = GetParam();
    home.simmac({"set-proxy", service, "", "off"});
    startPeer();
    for (const auto& command : misbehaviour.spoilUpgrades) {
        peer->command(command);
        ASSERT_TRUE(printed("ok " + command.substr(0, command.find(' ')), 1));
    }
    startHelper();

    if (!misbehaviour.spoilUpgrades.empty()) {
        // A second spoiled attempt shows the helper survived the first and dialled again.
        ASSERT_TRUE(printed(misbehaviour.spoiledAttempt, 2)) << "the helper stopped dialling";
        ASSERT_TRUE(helperRunning());
        for (const auto& command : misbehaviour.stopSpoiling)
            peer->command(command);
    }

    json firstHello = waitForMessage("hello", 1);
    ASSERT_EQ("hello", firstHello.value("type", ""));
    EXPECT_FALSE(firstHello.contains("token"));
    for (const auto& command : misbehaviour.afterHello)
        peer->command(command);

    int pairing = 1;
    if (!misbehaviour.conversationSurvives) {
        ASSERT_TRUE(within([&] { return peer->closed(1); }));
        pairing = 2;
        EXPECT_FALSE(waitForMessage("hello", pairing).contains("token"));
    }
    ASSERT_TRUE(helperRunning()) << helper->errorText();

    // A proper pairing still works, and nothing of the misbehaviour changed the Mac.
    ASSERT_NO_FATAL_FAILURE(pairOn(pairing));
    std::size_t requests = 0;
    for (const auto& received : peer->messages("certificateRequest"))
        requests += received.connection == pairing ? 1 : 0;
    EXPECT_EQ(1u, requests) << "something before the welcome was taken for one";
    auto system = targetWithId(waitForMessage("targets", pairing), "system-proxy");
    ASSERT_TRUE(system);
    EXPECT_EQ("inactive", system->value("state", ""));
    EXPECT_TRUE(proxyIs("", false)) << home.service(service).dump();
    EXPECT_TRUE(within(
        [&] { return home.settings().value("pairingToken." + std::to_string(peer->port()), "") == token; }));

    // And the helper comes back with its token after the Quibex app closes the conversation.
    peer->command("close");
    EXPECT_EQ(token, waitForMessage("hello", pairing + 1).value("token", ""));
    EXPECT_TRUE(helperRunning());
    EXPECT_EQ(0, stopHelper(SIGTERM));
}

const std::string binaryWelcome =
    json{{"type", "welcome"}, {"version", 1}, {"coreVersion", "1"}, {"token", "binary"}}.dump();

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0xf];
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, MisbehavingPeerTest,
    ::testing::Values(
        Misbehaviour{"GarbageText", {}, "", {}, {"send {this is not JSON"}, true},
        Misbehaviour{
            "UnknownMessageType", {}, "", {}, {R"(send {"type":"ping","message":"are you there"})"}, true},
        Misbehaviour{
            "ConfigurationMissingItsHosts",
            {},
            "",
            {},
            {R"(send {"type":"configuration","configuration":{"enabled":true,"proxyHost":"127.0.0.1","proxyPort":8899,"pacURL":"http://127.0.0.1:1/x.pac"}})"},
            true},
        Misbehaviour{"BinaryFrame", {}, "", {}, {"binary " + hex(binaryWelcome)}, true},
        Misbehaviour{"OversizedFrame", {}, "", {}, {"oversized 100000"}, false},
        Misbehaviour{"ClosesBeforeAnsweringHello", {}, "", {}, {"close"}, false},
        Misbehaviour{"DropsTheConnectionBeforeAnsweringHello", {}, "", {}, {"abort"}, false},
        Misbehaviour{"RefusesTheUpgrade", {"refuse on"}, "refused", {"refuse off"}, {}, true},
        Misbehaviour{"HangsUpDuringTheUpgrade", {"hangup on"}, "hung up", {"hangup off"}, {}, true}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

} // namespace
} // namespace quibex::testing
