#pragma once
// Thrown where the machine won't let the capture be made: `what()` is the one line the user reads,
// saying what to enable.

#include <stdexcept>

namespace quibex::capture {

class CaptureRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quibex::capture
