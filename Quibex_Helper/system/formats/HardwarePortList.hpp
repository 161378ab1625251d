#pragma once
// The output of networksetup -listallhardwareports: blocks of "Hardware Port: <service>" and
// "Device: <interface>" lines. Pure function.

#include <optional>
#include <string>
#include <string_view>

namespace quibex::HardwarePortList {

// The hardware port whose block names `interface` in a "Device: " line. A block without its own
// Hardware Port line belongs to the last port seen. Nothing when no port uses the interface.
std::optional<std::string> serviceUsing(std::string_view interface, std::string_view listing);

} // namespace quibex::HardwarePortList
