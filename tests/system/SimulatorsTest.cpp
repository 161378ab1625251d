/*
 * Runs Simulators against the simulated Mac: listing booted devices through xcrun simctl,
 * installing a root certificate with simctl keychain, and how each kind of failure surfaces. Each
 * test gets a fresh SimulatedMacHome, whose first-use state has the iPhone 15 below booted, and a
 * CommandRecorder that captures the command lines Simulators issues. The roots helper reads a
 * device's installed certificates straight from the machine state, not through the code under
 * test.
 */
#include "system/mac/Simulators.hpp"

#include "SimulatedMacHome.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

namespace fs = std::filesystem;
using Simulators::Device;

const std::string iPhoneUdid = "5D7A2C1E-8B3F-4A6D-9E21-7C4B0F8A3D15";
const Device iPhone{"iPhone 15", iPhoneUdid, "Booted", "iOS 17 5"};
// Only the file's path is checked below, not its content.
const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

class SimulatorsTest : public ::testing::Test {
protected:
    // Matches by name or udid and throws when nothing matches, so a wrong name fails the test
    // instead of reading as an empty set of roots.
    nlohmann::json roots(const std::string& nameOrUdid) const {
        const nlohmann::json state = mac.state();
        for (const nlohmann::json& device : state.at("simulators")) {
            if (device.at("name") == nameOrUdid || device.at("udid") == nameOrUdid)
                return device.at("roots");
        }
        throw std::runtime_error("no Simulator " + nameOrUdid);
    }

    testing::SimulatedMacHome mac;
    testing::CommandRecorder recorder;
};

TEST_F(SimulatorsTest, ListsTheBootedDevicesSortedByName) {
    EXPECT_EQ(std::vector<Device>{iPhone}, Simulators::booted(mac.locations()));
    // Adding a watch with udid W-1 and booting the iPad makes three booted devices. The expected
    // list is sorted by name, and the iPad's udid comes from the first-use state.
    mac.control(
        {"add-simulator", "Apple Watch Series 9", "com.apple.CoreSimulator.SimRuntime.watchOS-10-5", "W-1"});
    mac.control({"boot", "iPad Air 11-inch (M2)"});
    EXPECT_EQ((std::vector<Device>{
                  {"Apple Watch Series 9", "W-1", "Booted", "watchOS 10 5"},
                  {"iPad Air 11-inch (M2)", "B2E94F07-3C5A-4D81-A6F2-1E8D7C9B4A60", "Booted", "iOS 17 5"},
                  iPhone}),
              Simulators::booted(mac.locations()));
    // The first recorded line shows the exact listing command, with -j for JSON output.
    EXPECT_EQ("/usr/bin/xcrun simctl list devices booted -j", recorder.lines.at(0));
}

TEST_F(SimulatorsTest, ListsNothingWhenNoDeviceIsBooted) {
    mac.control({"shutdown", "iPhone 15"});
    EXPECT_TRUE(Simulators::booted(mac.locations()).empty());
}

TEST_F(SimulatorsTest, ThrowsTheCommandsErrorWhenTheListingFails) {
    // fail-next makes the next list run fail, which surfaces as Shell::Failure. A tool root with
    // no xcrun cannot launch at all, which is the separate LaunchError.
    mac.control({"fail-next", "list"});
    EXPECT_THROW(Simulators::booted(mac.locations()), Shell::Failure);
    Locations nowhere = mac.locations();
    nowhere.toolRoot = mac.path() / "nowhere";
    EXPECT_THROW(Simulators::booted(nowhere), Shell::LaunchError);
}

TEST_F(SimulatorsTest, AddsTheCertificateToTheDevicesTrustedRoots) {
    // The space in the folder name, the apostrophe and $HOME check that the path reaches simctl as
    // one literal argument.
    const fs::path certificate = mac.path() / "my certs" / "it's $HOME.pem";
    testing::writeFile(certificate, pem);
    Simulators::addRootCertificate(mac.locations(), iPhone, certificate.string());
    const nlohmann::json installed = roots(iPhoneUdid);
    ASSERT_EQ(1U, installed.size());
    EXPECT_EQ(certificate.string(), installed.at(0).at("path"));
    EXPECT_EQ(Shell::quote({"/usr/bin/xcrun", "simctl", "keychain", iPhoneUdid, "add-root-cert",
                            certificate.string()}),
              recorder.lines.back());
    // Inside single quotes the apostrophe is written as '\'' and $HOME stays unexpanded.
    EXPECT_NE(std::string::npos,
              recorder.lines.back().find("'" + mac.path().string() + "/my certs/it'\\''s $HOME.pem'"));
}

TEST_F(SimulatorsTest, FailsForADeviceThatHasShutDownAndChangesNothing) {
    // Shutting the device down makes the add fail inside the tool. Status 149 and the tool's
    // message pass through in Shell::Failure, and no root is recorded.
    mac.control({"shutdown", iPhoneUdid});
    const fs::path certificate = mac.path() / "ca.pem";
    testing::writeFile(certificate, pem);
    try {
        Simulators::addRootCertificate(mac.locations(), iPhone, certificate.string());
        FAIL() << "no error";
    } catch (const Shell::Failure& failure) {
        EXPECT_EQ(149, failure.status);
        EXPECT_NE(std::string::npos, failure.output.find("current state: Shutdown"));
    }
    EXPECT_TRUE(roots(iPhoneUdid).empty());
}

TEST_F(SimulatorsTest, DecodingErrorsOfTheToolsOutputPassThrough) {
    const fs::path root = mac.path() / "odd tools";
    const fs::path xcrun = root / "usr" / "bin" / "xcrun";
    Locations odd = mac.locations();
    odd.toolRoot = root;
    // Each time, a hand-written xcrun prints the output verbatim through a quoted heredoc and is
    // made executable. booted must then let the DecodingError through rather than report a command
    // failure.
    for (const std::string& output : {std::string("not json"), std::string(R"({"runtimes":{}})"),
                                      std::string(R"({"devices":{"r":[{"name":"A","state":"Booted"}]}})")}) {
        testing::writeFile(xcrun, "#!/bin/sh\ncat <<'EOF'\n" + output + "\nEOF\n");
        fs::permissions(xcrun, fs::perms::owner_all);
        EXPECT_THROW(Simulators::booted(odd), Simulators::DecodingError) << output;
    }
}

} // namespace
} // namespace quibex
