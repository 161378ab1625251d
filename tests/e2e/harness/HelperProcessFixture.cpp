/*
 * Builds the messages the Quibex app would send and drives a HelperProcessTest run. startPeer
 * writes the peer's port into the settings file, startHelper launches the helper, pairOn and
 * turnRoutingOn play the app's side, and TearDown stops the helper. Every wait goes through
 * within, polling what the peer logged or what the simulated Mac holds until a deadline.
 */
#include "harness/HelperProcessFixture.hpp"

#include <csignal>
#include <filesystem>
#include <thread>

namespace quibex::testing {

using nlohmann::json;

const std::string testRootPem = "-----BEGIN CERTIFICATE-----\n"
                                "MIIBkzCCATmgAwIBAgIUSg/bKg4FBQP5x5u7bLohCUAEnLQwCgYIKoZIzj0EAwIw\n"
                                "HjEcMBoGA1UEAwwTUXVpYmV4IFRlc3QgUm9vdCBDQTAgFw0yNjEyMTMwMDU3MTZa\n"
                                "GA8yMTI2MTExOTAwNTcxNlowHjEcMBoGA1UEAwwTUXVpYmV4IFRlc3QgUm9vdCBD\n"
                                "QTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABK2sdcZ1IrQWwSjFv/beS5Q1/A/c\n"
                                "KBZiwFo6bCio7PAf8T7FR1xSkzQ8UnAU5xX247SMb4c9UVZmpI/E4fo4VN+jUzBR\n"
                                "MB0GA1UdDgQWBBSQTDXdux6OQOcxtZBi3r0/rqiBiTAfBgNVHSMEGDAWgBSQTDXd\n"
                                "ux6OQOcxtZBi3r0/rqiBiTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gA\n"
                                "MEUCIAMeOOul+vG18RnEo9Wm/Rn5FBrdRojNG+1Pi8kbuT79AiEA5TTqoZ2wTCnK\n"
                                "Mh7pobB/BYTql1x1Ojg9bgqPIKUm5XQ=\n"
                                "-----END CERTIFICATE-----\n";

json awaitingApprovalMessage() {
    return {{"type", "awaitingApproval"}, {"message", "Click Allow in Quibex"}};
}

json welcomeMessage(const std::string& token) {
    return {{"type", "welcome"}, {"version", 1}, {"coreVersion", "3.1.4"}, {"token", token}};
}

json configurationMessage(bool enabled, const std::string& pacURL, const std::vector<std::string>& hosts) {
    return {{"type", "configuration"},
            {"configuration",
             {{"enabled", enabled},
              {"proxyHost", "127.0.0.1"},
              {"proxyPort", 8899},
              {"pacURL", pacURL},
              {"hosts", hosts}}}};
}

json certificateMessage(const std::string& pem) {
    return {{"type", "certificate"}, {"pem", pem}};
}

// A message without "targets" searches an empty array and a target without "id" never matches, so
// both end in nullopt.
std::optional<json> targetWithId(const json& targetsMessage, const std::string& id) {
    for (const json& target : targetsMessage.value("targets", json::array()))
        if (target.value("id", "") == id)
            return target;
    return std::nullopt;
}

bool within(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Past the deadline the condition runs once more, so one that came true during the last
        // 100 ms sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// After this the members go in reverse order (helper, peer, then home), so the wait on the tool
// lock comes last.
void HelperProcessTest::TearDown() {
    // An orderly end, so no helper or tool of the simulated Mac is left writing into the HOME as it goes.
    stopHelper(SIGTERM);
}

// The port is known only once the peer has reported listening.
void HelperProcessTest::startPeer(std::vector<std::string> arguments) {
    peer = std::make_unique<PythonPeer>(std::move(arguments));
    home.setCorePort(peer->port());
}

void HelperProcessTest::startHelper() {
    helper = home.startHelper();
}

std::optional<int> HelperProcessTest::stopHelper(int signal) {
    if (!helper)
        return std::nullopt;
    // Only a helper not yet reaped is signalled; one that dies of SIGTERM reports 128 + 15 = 143.
    if (!helper->waitForExit(std::chrono::milliseconds(0)))
        helper->signal(signal);
    std::optional<int> status = helper->waitForExit(patience);
    // On a timeout nothing is drained and nullopt returns; the ChildProcess destructor then kills
    // the helper.
    if (status)
        helper->drainOutput();
    return status;
}

bool HelperProcessTest::helperRunning() {
    return helper && !helper->waitForExit(std::chrono::milliseconds(0));
}

json HelperProcessTest::waitForMessage(const std::string& type, int connection) {
    std::optional<PythonPeer::Received> found;
    // EXPECT_TRUE records a failure without ending the test, which then gets an empty object.
    EXPECT_TRUE(within([&] { return (found = peer->firstMessage(type, connection)).has_value(); }))
        << "no " << type << " on connection " << connection << "; helper's standard error:\n"
        << (helper ? helper->errorText() : std::string());
    return found ? found->message : json::object();
}

std::optional<json> HelperProcessTest::waitForTargets(const std::function<bool(const json&)>& accepts,
                                                      std::size_t after) {
    std::optional<json> found;
    within([&] {
        const auto all = peer->messages("targets");
        // Starting at `after` ignores targets messages from before the caller's step; no failure
        // is recorded here when none qualifies.
        for (std::size_t i = after; i < all.size(); ++i)
            if (accepts(all[i].message)) {
                found = all[i].message;
                return true;
            }
        return false;
    });
    return found;
}

std::size_t HelperProcessTest::targetsCount() const {
    return peer->messages("targets").size();
}

void HelperProcessTest::waitUntilPaired() {
    auto listed =
        waitForTargets([](const json& message) { return targetWithId(message, iPhoneUdid).has_value(); });
    // The fatal assertion returns only from this function; the test goes on unless it checks for
    // fatal failures.
    ASSERT_TRUE(listed) << "no targets listing the booted iPhone";
}

void HelperProcessTest::pairOn(int connection) {
    // The peer sends on its newest connection, so `connection` has to be that one for the
    // certificate request to turn up.
    peer->send(awaitingApprovalMessage());
    peer->send(welcomeMessage(token));
    json request = waitForMessage("certificateRequest", connection);
    ASSERT_EQ("certificateRequest", request.value("type", "")) << "no certificate request after welcome";
}

std::string HelperProcessTest::pacURL(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(peer->port()) + "/" + name;
}

void HelperProcessTest::turnRoutingOn() {
    // Counting first keeps an earlier message that already showed the system target active from
    // ending the wait.
    const std::size_t before = targetsCount();
    peer->send(configurationMessage(true, pacURL(), hosts));
    ASSERT_TRUE(within([&] { return proxyIs(pacURL(), true); })) << home.service(service).dump();
    auto active = waitForTargets(
        [](const json& message) {
            auto system = targetWithId(message, "system-proxy");
            return system && system->value("state", "") == "active";
        },
        before);
    ASSERT_TRUE(active) << "the system target was never reported active";
}

bool HelperProcessTest::proxyIs(const std::string& url, bool enabled) const {
    const json current = home.service(service);
    // A missing autoProxyEnabled defaults to the opposite of `enabled`, so it never matches.
    return current.value("autoProxyURL", "") == url && current.value("autoProxyEnabled", !enabled) == enabled;
}

bool HelperProcessTest::restoreFileExists() const {
    std::error_code error;
    return std::filesystem::exists(home.restoreFile(), error);
}

} // namespace quibex::testing
