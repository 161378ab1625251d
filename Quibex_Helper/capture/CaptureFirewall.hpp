#pragma once
// The capture's firewall (nftables, in the capture's own network namespace): every outgoing TCP
// connection, IPv4 and IPv6, is redirected to the capture's listener on `listenerPort`, and every DNS
// query over UDP to the capture's responder on port 53, whichever server the program asked. Connections
// the capture itself makes inside carry `insideMark` and go where they were sent. Throws CaptureRefused.

#include <cstdint>

namespace quibex::capture {

inline constexpr std::uint32_t insideMark = 0x51554258;

void redirectEverythingTo(std::uint16_t listenerPort);

} // namespace quibex::capture
