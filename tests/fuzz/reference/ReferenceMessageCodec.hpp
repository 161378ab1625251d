#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <string>
#include <string_view>

namespace quibex::reference {

// The document-based writer and reader the kit used before its streaming ones; same contracts as
// InterceptorMessage::jsonString() and InterceptorMessage::fromJsonString().
std::string jsonString(const InterceptorMessage& message);
InterceptorMessage fromJsonString(std::string_view text);

} // namespace quibex::reference
