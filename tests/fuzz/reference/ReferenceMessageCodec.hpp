#pragma once

#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::reference {

// The document-based writer and reader the kit used before its streaming ones; same contracts as
// InterceptorMessage::jsonString() and InterceptorMessage::fromJsonString().
std::string jsonString(const InterceptorMessage& message);
InterceptorMessage fromJsonString(std::string_view text);

// What reading a text gave: the message, or the failure's coding path and description.
struct Outcome {
    std::optional<InterceptorMessage> message;
    std::vector<std::string> codingPath;
    std::string description;
    bool operator==(const Outcome&) const = default;
};
// Read by the kit as it is (InterceptorMessage::fromJsonString), and by this reference.
Outcome currentOutcome(std::string_view text);
Outcome referenceOutcome(std::string_view text);

} // namespace quibex::reference
