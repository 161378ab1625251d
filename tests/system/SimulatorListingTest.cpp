/*
 * Checks how Simulators decodes the simctl JSON listing. Runtime identifiers become short labels,
 * devices from every runtime are gathered into one list sorted by name, and any malformed part
 * fails the whole decode with a dotted coding path and a message naming the Simulator list. Device
 * equality and hashing are checked across all four fields.
 */
#include "system/formats/SimulatorListing.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

namespace quibex {
namespace {

using Simulators::Device;

TEST(SimulatorListing, LabelsRuntimesByTheirLastPiece) {
    const auto check = [](const std::string& expected, const std::string& identifier) {
        EXPECT_EQ(expected, Simulators::runtimeLabel(identifier)) << identifier;
    };
    // The label is the last non-empty piece between dots, with each hyphen turned into a space.
    // "xrOS-1-2." skips its empty last piece, "..." has no piece and gives "", and "--" gives two
    // spaces.
    check("iOS 17 5", "com.apple.CoreSimulator.SimRuntime.iOS-17-5");
    check("watchOS 10 0", "watchOS-10-0");
    check("xrOS 1 2", "com.apple.CoreSimulator.SimRuntime.xrOS-1-2.");
    check("b", "a..b");
    check("", "");
    check("", "...");
    check("  ", "--");
}

TEST(SimulatorListing, ListsDevicesOfEveryRuntimeSortedByName) {
    // Members the decoder does not need (dataPath, deviceTypeIdentifier, the top-level extra) are
    // ignored, isAvailable may be missing, and an empty runtime array adds nothing.
    const std::string listing = R"({"devices":{
        "com.apple.CoreSimulator.SimRuntime.iOS-17-5":[{"name":"B","udid":"U-B","state":"Booted","isAvailable":true}],
        "com.apple.CoreSimulator.SimRuntime.watchOS-10-5":[{"name":"A","udid":"U-A","state":"Booted",
                                                            "dataPath":"\/x","deviceTypeIdentifier":"t"}],
        "com.apple.CoreSimulator.SimRuntime.tvOS-17-5":[]}, "extra":1})";
    // A comes first though it belongs to the watchOS runtime, so the order follows the device name
    // and not the runtime.
    EXPECT_EQ(
        (std::vector<Device>{{"A", "U-A", "Booted", "watchOS 10 5"}, {"B", "U-B", "Booted", "iOS 17 5"}}),
        Simulators::decodeListing(listing));
}

TEST(SimulatorListing, GivesAnEmptyListWhenNothingIsBooted) {
    EXPECT_TRUE(Simulators::decodeListing(R"({"devices":{}})").empty());
    // Runtimes with empty arrays give an empty list too, not an error.
    EXPECT_TRUE(Simulators::decodeListing(R"({"devices":{"r.iOS-17-5":[],"r.tvOS-17":[]}})").empty());
}

TEST(SimulatorListing, FailsAsAWholeOnAnyMalformedPart) {
    const auto fails = [](const std::string& listing, const std::string& codingPath) {
        try {
            Simulators::decodeListing(listing);
            ADD_FAILURE() << "decoded: " << listing;
        } catch (const Simulators::DecodingError& error) {
            EXPECT_EQ(codingPath, error.codingPath) << listing;
            EXPECT_NE(std::string(error.what()).find("Simulator list"), std::string::npos);
        }
    };
    // Text that is not JSON and a top level that is not an object report the empty path. Deeper
    // faults name the path down to the bad member, with array indexes in brackets. For example, a
    // second device without udid gives devices.r[1].udid even though the first device is valid.
    fails("xcrun: error: not JSON", "");
    fails("[]", "");
    fails(R"({"runtimes":[]})", "devices");
    fails(R"({"devices":[]})", "devices");
    fails(R"({"devices":{"r":{}}})", "devices.r");
    fails(R"({"devices":{"r":[{"name":"A","udid":"1","state":"Booted"},{"name":"B","state":"Booted"}]}})",
          "devices.r[1].udid");
    fails(R"({"devices":{"r":[{"name":7,"udid":"1","state":"Booted"}]}})", "devices.r[0].name");
    fails(R"({"devices":{"r":[{"name":"A","udid":"1"}]}})", "devices.r[0].state");
    fails(R"({"devices":{"r":["A"]}})", "devices.r[0]");
}

TEST(SimulatorListing, DevicesAreEqualAndHashAlikeExactlyWhenAllFourFieldsAre) {
    const Device device{"iPhone 15", "U", "Booted", "iOS 17 5"};
    // The duplicate collapses to one element. Each of the four others differs from device in
    // exactly one field, so each must compare unequal and land as its own element, giving 5.
    std::unordered_set<Device> devices{device, device};
    EXPECT_EQ(1U, devices.size());
    for (Device other :
         {Device{"iPhone 16", "U", "Booted", "iOS 17 5"}, Device{"iPhone 15", "V", "Booted", "iOS 17 5"},
          Device{"iPhone 15", "U", "Shutdown", "iOS 17 5"}, Device{"iPhone 15", "U", "Booted", "iOS 18"}}) {
        EXPECT_NE(device, other);
        devices.insert(other);
    }
    EXPECT_EQ(5U, devices.size());
}

} // namespace
} // namespace quibex
