#pragma once
// Which PAC addresses the helper puts into the system's proxy setting. Pure functions.

#include <string_view>

namespace quibex::PacAddress {

// An absolute http or https URL with a host, and nothing a setting or a command line could
// misread: no control characters, no white space.
bool isUsable(std::string_view address);

// Whether the URL's host is this computer in any spelling: the loopback network and the unspecified
// address however written (127.1, [::ffff:127.0.0.1], [0:0:0:0:0:0:0:1], 0.0.0.0), the loopback
// names (localhost, localhost., localhost6, *.localhost), this computer's own name, or an address of
// one of its interfaces. Where the helper points a proxy setting at all: Quibex serves its PAC file
// here, and an address elsewhere would hand the user's traffic to another computer.
bool isOnThisComputer(std::string_view address);

// Whether the URL's host is this computer (localhost, 127.0.0.0/8, ::1): where Quibex serves its
// PAC file, so a setting found pointing there without a record was most likely left by the helper.
bool pointsAtThisComputer(std::string_view address);

} // namespace quibex::PacAddress
