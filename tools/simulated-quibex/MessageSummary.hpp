#pragma once

#include <QuibxInterceptorKit/InterceptorMessage.hpp>
#include <string>
#include <string_view>

// One readable line per protocol message, for the simulated app's terminal.
namespace quibex::MessageSummary {

// E.g. "hello from Quibex Helper 1.0.0 (helper, id 1A2B3C4D…, versions 1) (token present)" or
// "targets: iPhone 15 · iOS 17.5 [active, Certificate installed]; This Mac (system proxy) [inactive]".
// Never contains a pairing token or pairing code, only whether one is present. Texts that come from
// the peer have their control characters replaced, so a message cannot forge further output lines.
std::string describe(const InterceptorMessage& message);

// The peer's text as one printable line.
std::string printable(std::string_view text);

} // namespace quibex::MessageSummary
