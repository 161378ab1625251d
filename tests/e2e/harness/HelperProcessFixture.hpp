#pragma once
// The fixture of the end-to-end tests: the built helper as a real process in a temporary HOME, the
// simulated Mac in that HOME, and the independent Python peer standing in for the Quibex app on a
// port of its own. Waits are bounded generously and poll; no test measures how long anything took.

#include "harness/HelperHome.hpp"
#include "harness/PythonPeer.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quibex::testing {

// The bound of every wait: long enough for a sanitizer build on a busy machine, reconnect delays included.
inline constexpr std::chrono::seconds patience{40};

// What the Quibex app sends.
nlohmann::json awaitingApprovalMessage();
nlohmann::json welcomeMessage(const std::string& token);
nlohmann::json configurationMessage(bool enabled, const std::string& pacURL,
                                    const std::vector<std::string>& hosts);
nlohmann::json certificateMessage(const std::string& pem);

// A real self-signed root certificate, as the Quibex app would send it.
extern const std::string testRootPem;

// The target with this id in a targets message, if it is there.
std::optional<nlohmann::json> targetWithId(const nlohmann::json& targetsMessage, const std::string& id);

// Polls a condition (which may run programs) every 100 ms until it holds or `limit` passes.
bool within(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience);

class HelperProcessTest : public ::testing::Test {
protected:
    static constexpr const char* token = "tok-7f3a9c51e2d84b06";
    static constexpr const char* service = "Wi-Fi";
    static constexpr const char* iPhone = "iPhone 15";
    static constexpr const char* iPhoneUdid = "5D7A2C1E-8B3F-4A6D-9E21-7C4B0F8A3D15";
    static constexpr const char* iPad = "iPad Air 11-inch (M2)";
    static constexpr const char* iPadUdid = "B2E94F07-3C5A-4D81-A6F2-1E8D7C9B4A60";

    void TearDown() override;

    // The peer on a free port of its own, written into the settings file as "core-port".
    void startPeer(std::vector<std::string> arguments = {});
    void startHelper();
    // Ends the helper with `signal` if it still runs; its exit status, with every output line read.
    std::optional<int> stopHelper(int signal);
    bool helperRunning();

    // The first message of a type on a connection, waited for; an empty object (and a failure) if none came.
    nlohmann::json waitForMessage(const std::string& type, int connection);
    // The first targets message, counted from `after` among all targets messages, that satisfies `accepts`.
    std::optional<nlohmann::json> waitForTargets(const std::function<bool(const nlohmann::json&)>& accepts,
                                                 std::size_t after = 0);
    std::size_t targetsCount() const;
    // Waits until the helper has sent targets that list the booted iPhone: pairing is done and the
    // Simulator watch has reported.
    void waitUntilPaired();
    // Answers as the Quibex app does on a connection whose hello arrived: awaitingApproval, then welcome.
    void pairOn(int connection);

    // The PAC address the tests route through, served (in name) by the peer's port.
    std::string pacURL(const std::string& name = "quibex.pac") const;
    const std::vector<std::string> hosts{"api.example.com", "cdn.example.com"};
    // Sends routing on and waits until the Mac's service points at the PAC address and the system
    // target is reported active.
    void turnRoutingOn();

    // Whether the simulated Mac's service has this automatic proxy setting.
    bool proxyIs(const std::string& url, bool enabled) const;
    bool restoreFileExists() const;

    HelperHome home;
    std::unique_ptr<PythonPeer> peer;
    std::unique_ptr<ChildProcess> helper;
};

} // namespace quibex::testing
