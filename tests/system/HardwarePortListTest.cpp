/*
 * Tests HardwarePortList::serviceUsing, which scans a hardware port listing for the "Device:" line
 * naming an interface. It returns the name from the latest "Hardware Port:" line before that
 * device line, or nullopt.
 */
#include "system/formats/HardwarePortList.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

// Blocks are separated by blank lines, and a VLAN trailer naming no device follows.
const std::string twoPorts = "\nHardware Port: A\nDevice: en0\nEthernet Address: 00:00:00:00:00:01\n\n"
                             "Hardware Port: B\nDevice: en1\nEthernet Address: 00:00:00:00:00:02\n\n"
                             "VLAN Configurations\n===================\n";

TEST(HardwarePortList, FindsThePortWhoseBlockNamesTheInterface) {
    EXPECT_EQ("B", HardwarePortList::serviceUsing("en1", twoPorts));
    EXPECT_EQ("A", HardwarePortList::serviceUsing("en0", twoPorts));
}

TEST(HardwarePortList, FindsNothingForAnInterfaceNoDeviceLineNames) {
    const auto none = [](const std::string& interface, const std::string& listing) {
        EXPECT_EQ(std::nullopt, HardwarePortList::serviceUsing(interface, listing)) << interface;
    };
    none("en9", twoPorts);
    none("en", twoPorts); // a prefix of en0 is not en0
    // The device value must equal the whole interface name; en1 does not match en10.
    none("en1", "Hardware Port: A\nDevice: en10\n");
    none("en0", "Device: en0\nHardware Port: A\n");   // no port seen yet
    none("en0", "Hardware Port: A\n  Device: en0\n"); // pieces are not trimmed
    none("en0", "Hardware Port: A\nDevice: en0 \n");
    none("en0", "");
}

TEST(HardwarePortList, AttributesABlockWithoutItsOwnPortLineToTheLastPort) {
    // The blank line does not end port A, so a later device line without a port line of its own is
    // counted under the last port seen.
    EXPECT_EQ(
        "A", HardwarePortList::serviceUsing("bridge0", "Hardware Port: A\nDevice: en0\n\nDevice: bridge0\n"));
}

TEST(HardwarePortList, KeepsServiceNamesAsWritten) {
    // Everything after "Hardware Port: " to the end of the line comes back as written, with
    // quotes, slashes and $. The device line here has no trailing newline and still matches.
    EXPECT_EQ(
        "USB 10/100/1000 LAN \"Dock\" $x",
        HardwarePortList::serviceUsing("en7", "Hardware Port: USB 10/100/1000 LAN \"Dock\" $x\nDevice: en7"));
}

} // namespace
} // namespace quibex
